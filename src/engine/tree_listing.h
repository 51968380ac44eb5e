#pragma once
// Listing a tree with several threads. The folders of a tree are read by a small pool
// (each thread takes the next folder from a shared stack, so the reading runs roughly
// depth-first), and the result is handed over on the caller's thread in exactly the
// order, with exactly the log lines and the error, that one depth-first walk gives:
// every folder's subtrees in readdir order before its own files. Only the gathering is
// parallel; the list, the log pane and the error report see one thread.

#include <memory>
#include <mutex>
#include <string>

#include "engine/context.h"
#include "engine/file_list.h"

namespace tess {

// Most threads that read the folders of one tree.
inline constexpr int kMaxListThreads = 8;

// Threads that read one tree: ctx.ListThreads when set, else the environment variable
// TESS_LIST_THREADS when it holds a number, else the machine's hardware threads (those
// the process may run on); always 1 to kMaxListThreads. 1 reads every folder on the caller's thread, in walk order, one
// tree after the other, as a plain recursive listing does.
int ListThreadsFor(const EngineContext& ctx);

class TreeGathering;

// The two listings of a sync run. With more than one thread both trees are gathered at
// once from the construction on (they usually sit on different devices), and List hands
// over a gathered tree. After a List that raised, every gathering still under way is
// stopped and waited for, and later calls list afresh, so that what follows a failure
// (a question, a folder made, the listing again) sees the trees as a plain run does.
class RunListings {
 public:
  RunListings(EngineContext& ctx, const std::string& localRoot,
              const std::string& removableRoot);
  ~RunListings();
  RunListings(const RunListings&) = delete;
  RunListings& operator=(const RunListings&) = delete;

  // What GetFileList(ctx, list, root, "") does, for one of the two roots (any other
  // root is listed afresh). pin is the run's pin of root, taken before this call: a tree
  // gathered ahead is handed over only when root named the pinned folder as its
  // gathering began, and is listed afresh otherwise. Raises as GetFileList does. No
  // other thread of the run uses the profile or the file system's listing members once
  // it has returned or raised, unless the other tree is still to be handed over.
  void List(FileList& list, const std::string& root, const FolderPin& pin);

  // Stops every gathering still under way and waits for it; later List calls list
  // afresh. For a failure met outside List (the pin of a root that is missing).
  void Stop() { StopAll(); }

 private:
  struct Ahead;
  void StopAll();

  EngineContext& ctx_;
  const int threads_;
  std::mutex profileLock_;  // the profile store serves one thread at a time
  std::unique_ptr<Ahead> local_, removable_;
};

// The listing behind GetFileList (file_ops.h), with threads readers.
void ListTreeInto(EngineContext& ctx, FileList& list, const std::string& root,
                  const std::string& relFolder, int threads);

}  // namespace tess
