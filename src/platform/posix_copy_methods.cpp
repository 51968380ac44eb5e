/*
 * Remembers, for one device, what copies running side by side found out: the file-system kind is
 * looked up on first demand, and refusals only accumulate, since nothing here clears them. Notes
 * about another device are dropped, so callers may report a refusal without comparing devices
 * first.
 */
#include "platform/posix_copy_methods.h"

#include <algorithm>

namespace tess {

FsKind PinFacts::KindOf(int fd, const struct stat& st) {
  if (static_cast<uint64_t>(st.st_dev) != device_) return FsKindOfFd(fd, st);
  const int known = kind_.load(std::memory_order_acquire);
  if (known != kUnknown) return static_cast<FsKind>(known);
  // Two copies that ask at once both look: the answer is the same.
  const FsKind kind = FsKindOfFd(fd, st);
  kind_.store(static_cast<int>(kind), std::memory_order_release);
  return kind;
}

void PinFacts::NoteUnnamedRefused(uint64_t folderDevice) {
  if (folderDevice == device_) unnamedRefused_.store(true, std::memory_order_relaxed);
}

void PinFacts::NoteNoReplaceRefused(uint64_t folderDevice) {
  if (folderDevice == device_) noReplaceRefused_.store(true, std::memory_order_relaxed);
}

bool PinFacts::RangeRefusedFrom(uint64_t sourceDevice) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(rangeRefusedFrom_.begin(), rangeRefusedFrom_.end(), sourceDevice) !=
         rangeRefusedFrom_.end();
}

void PinFacts::NoteRangeRefused(uint64_t sourceDevice, uint64_t targetDevice) {
  if (targetDevice != device_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The search and the push share one hold of the lock; otherwise two copies refused at once could
  // both add the device.
  if (std::find(rangeRefusedFrom_.begin(), rangeRefusedFrom_.end(), sourceDevice) ==
      rangeRefusedFrom_.end())
    rangeRefusedFrom_.push_back(sourceDevice);
}

}  // namespace tess
