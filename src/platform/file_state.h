#pragma once
// What a copy of a file is at one moment, as its file system returns it: the last-write
// time to the file system's own step (FAT keeps 2 seconds, exFAT 10 ms, ext4 a
// nanosecond) and the size. Two equal states mean a copy that nobody wrote to since.

#include <cstdint>

namespace tess {

struct FileState {
  int64_t sec = 0;    // last-write time, unix seconds
  uint32_t nsec = 0;  // and nanoseconds within that second
  uint64_t size = 0;
  bool operator==(const FileState&) const = default;
};

}  // namespace tess
