#pragma once
// What copies learn about the file system beneath one pinned folder, kept with the pin
// for as long as it lives: its kind (fstatfs, and the mount table for FUSE, which costs
// a round trip to the FUSE process each time), and the copy methods that it refused
// (copy_file_range, O_TMPFILE, a rename that replaces nothing), so that a run asks the kind once and tries a refused
// method once, not once a file. Only the pin's own device is remembered: the open pin
// keeps that file system mounted, so its device number cannot come to name another one
// meanwhile; a file system mounted inside the tree is asked every time, as a copy by
// path is. A new pin (the next run) learns afresh. Safe to use from several copies at
// once. Internal to src/platform.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/fs_kind.h"

namespace tess {

class PinFacts {
 public:
  explicit PinFacts(uint64_t device) : device_(device) {}
  PinFacts(const PinFacts&) = delete;
  PinFacts& operator=(const PinFacts&) = delete;

  // The kind of the file system of the open fd whose fstat is st. Never raises.
  FsKind KindOf(int fd, const struct stat& st);

  // True when a file without a name (O_TMPFILE) was refused in a folder on the pin's
  // device.
  bool UnnamedRefused() const { return unnamedRefused_.load(std::memory_order_relaxed); }
  // A refusal of O_TMPFILE in a folder on folderDevice; kept when that is the pin's own.
  void NoteUnnamedRefused(uint64_t folderDevice);

  // True when a rename that replaces nothing (RENAME_NOREPLACE) was refused in a folder
  // on folderDevice, and that is the pin's own device.
  bool NoReplaceRefusedOn(uint64_t folderDevice) const {
    return folderDevice == device_ && noReplaceRefused_.load(std::memory_order_relaxed);
  }
  // A refusal of that rename in a folder on folderDevice; kept when that is the pin's own.
  void NoteNoReplaceRefused(uint64_t folderDevice);

  // True when copy_file_range from a file on sourceDevice into the pin's device was
  // refused.
  bool RangeRefusedFrom(uint64_t sourceDevice) const;
  // A refusal of copy_file_range from sourceDevice into targetDevice; kept when the
  // target is the pin's own device.
  void NoteRangeRefused(uint64_t sourceDevice, uint64_t targetDevice);

 private:
  static constexpr int kUnknown = -1;
  const uint64_t device_;
  std::atomic<int> kind_{kUnknown};
  std::atomic<bool> unnamedRefused_{false};
  std::atomic<bool> noReplaceRefused_{false};
  mutable std::mutex mutex_;
  std::vector<uint64_t> rangeRefusedFrom_;  // source devices; a run has one or two
};

// The kind of fd's file system (st its fstat), through facts when there are any.
inline FsKind KindThrough(PinFacts* facts, int fd, const struct stat& st) {
  return facts ? facts->KindOf(fd, st) : FsKindOfFd(fd, st);
}

// True for the answers of a file system that does not offer a copy method at all (as
// against a failure of this one call): the method is then not tried again there.
inline bool MethodRefused(int err) {
  return err == EXDEV || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL ||
         err == ENOSYS || err == EISDIR;
}

}  // namespace tess
