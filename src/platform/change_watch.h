#pragma once
// A cheap answer to "can this file have changed since I last looked at it?", for a caller
// that keeps a parsed copy of a file and would otherwise look up its identity by path on
// every call (the profile store during a run: one stamp read per file of the tree).
//
// One inotify instance watches the folder of each file asked about, and the file itself
// (so that a write through another hard link is seen too). The kernel queues an event
// before the call that changed the file returns, so a file whose queue holds nothing for
// it since the caller's last look is unchanged. Where inotify cannot see a change — an
// ancestor folder renamed or a mount put over it (the path then names another file), a
// write through a shared memory map — a look is forced at least every kRecheckEvery calls
// of a caller. Only local file systems where every change passes through this kernel are
// watched; everything that fails answers "not known", never a wrong "unchanged".

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/filesystem.h"

namespace tess {

class ChangeWatch {
 public:
  // At most this many answers "unchanged" in a row for one caller and path.
  static constexpr uint32_t kRecheckEvery = 256;
  // Paths watched at once; further paths are answered "not known".
  static constexpr size_t kMaxPaths = 256;

  ChangeWatch() = default;
  ~ChangeWatch();
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // FileSystem::SurelyUnchanged for the real file system. The first call for a path
  // places the watches and answers false; they are in place before the caller looks.
  // Never raises.
  bool SurelyUnchanged(const std::string& path, FileSystem::ChangeTicket& ticket);

  // True for the statfs f_type values of the file systems watched: local ones whose
  // every change goes through this kernel (ext2/3/4, btrfs, xfs, tmpfs, f2fs).
  static bool WatchesFsMagic(long fsMagic);

 private:
  struct Entry {
    std::string path, folder, name;
    int folderWd = -1, fileWd = -1;  // -1: none (the file is absent, or not armed)
    bool armed = false;
    bool replaced = false;  // the path may name another file since the file was watched
    uint64_t generation = 0;  // a new value at every change seen
    uint32_t retryIn = 0;     // calls until the next try after a failed arming
  };

  void Drain();
  // Places (or moves) the watches for e, the folder's only when folderToo or when it has
  // none; false when e cannot be watched (the caller then disarms it).
  bool Arm(Entry& e, bool folderToo);
  void Disarm(Entry& e);
  void SetWatch(Entry& e, int& slot, int wd);
  void Bump(Entry& e) { e.generation = ++lastGeneration_; }
  // Forgets every watch after the queue failed; every path is "not known" until armed again.
  void Reset();

  std::mutex mutex_;
  int fd_ = -1;
  uint64_t lastGeneration_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
  std::unordered_map<int, std::vector<Entry*>> byWatch_;
};

}  // namespace tess
