#pragma once
// Copies made ahead of their turn. A run that copies many small files spends most of its
// time in the file system's calls for each one; while the run's thread decides, logs and
// stamps one file, a small pool copies the next files that the tables will copy into
// hidden temporary files beside their targets. The run's thread takes each copy when the
// file's turn comes and puts it in place itself, in its own order, after the same checks
// as ever, so that log lines, stamps, questions and errors come as from a run that copies
// one file after the other. A copy that is not taken is thrown away with its temporary
// file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.h"
#include "engine/file_ops.h"
#include "platform/filesystem.h"

namespace tess {

// Most threads that copy ahead.
inline constexpr int kMaxCopyThreads = 8;
// Most that the machine's count gives: the copies into one folder wait for each other in
// the file system (and for this thread's renames), and more than two threads made a first
// run over 100,000 small files slower, not faster, on ext4.
inline constexpr int kMachineCopyThreads = 2;

// Threads that copy ahead: ctx.CopyThreads when set, else the environment variable
// TESS_COPY_THREADS when it holds a number, else the machine's hardware threads up to
// kMachineCopyThreads; 1 to kMaxCopyThreads. 1: nothing is copied ahead.
int CopyThreadsFor(const EngineContext& ctx);

class CopyAhead {
 public:
  // Files larger than this are copied when their turn comes: the pool is for the many
  // small files, and what waits must not hold much space on a drive nearly full.
  static constexpr uint64_t kMaxBytes = 1 << 20;

  // local and removable outlive the pool.
  CopyAhead(FileSystem& fs, const FolderPin& local, const FolderPin& removable, int threads);
  // Stops the pool; every copy not taken is thrown away.
  ~CopyAhead();
  CopyAhead(const CopyAhead&) = delete;
  CopyAhead& operator=(const CopyAhead&) = delete;

  // True while fewer copies than the pool may hold wait to be taken.
  bool HasRoom();
  // Copies rel towards one side ahead; seq: the file's turn, rising from call to call.
  void Offer(size_t seq, const std::string& rel, Towards towards);

  struct Taken {
    std::unique_ptr<PreparedCopy> copy;  // empty: none was made
    bool failed = false;                 // the copy ahead met an error
  };
  // The copy of turn seq towards that side, after it is complete; copies of earlier
  // turns that were never taken are thrown away. A copy not yet begun is not made: the
  // caller copies at once.
  Taken Take(size_t seq, Towards towards);

  // From now on Take waits for a copy not yet begun instead of returning none (tests).
  void AwaitEach() {
    std::lock_guard<std::mutex> lock(mutex_);
    awaitEach_ = true;
  }

  // Throws every copy away that was not taken. True when there was one.
  bool DiscardAll();

  // Each thread resolves the folders of its next copy afresh (as it does once a second
  // in any case), instead of taking the ones it resolved last.
  void LookAgain() { looks_.fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Job {
    size_t seq = 0;
    std::string rel;
    Towards towards = Towards::Removable;
    enum class State { Waiting, Copying, Done } state = State::Waiting;
    bool abandoned = false;  // thrown away while it was being copied
    Taken result;
  };

  void Work();

  FileSystem& fs_;
  const FolderPin& local_;
  const FolderPin& removable_;
  const size_t window_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job to copy, or the end
  std::condition_variable done_;  // a job finished
  std::deque<std::shared_ptr<Job>> jobs_;  // in turn order, not yet taken
  bool stopping_ = false;
  bool awaitEach_ = false;  // see AwaitEach
  int idle_ = 0;  // workers waiting for a job
  std::atomic<uint64_t> looks_{0};  // LookAgain calls
  std::vector<std::thread> workers_;
};

}  // namespace tess
