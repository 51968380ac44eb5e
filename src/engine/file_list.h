#pragma once
// A file list: relative paths in the order added, keyed without regard to case.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_state.h"

namespace tess {

class FileList {
 public:
  // Adds relativePath with the last-write time the listing read for it (unix seconds)
  // and its KeyHash (made by the thread that listed it); false (and nothing added) when
  // an entry that differs from it in case alone, or equals it, is already in the list.
  // The path is moved into the list, and left as it was when Add returns false.
  // lastWriteNs and size complete the file's state as the listing read it. Raises
  // std::length_error past 2^32 - 2 entries.
  bool Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
           uint32_t lastWriteNs = 0, uint64_t size = 0);

  // Look-ups take the key hash of the path (KeyHashAt of an entry of the other list), so
  // that a run over two large trees folds each path once per list.
  // True when an entry equals relativePath without regard to case.
  bool Contains(const std::string& relativePath, size_t keyHash) const;
  // Position of the entry spelled exactly as relativePath, or -1.
  int64_t IndexOfExact(const std::string& relativePath, size_t keyHash) const;
  // 32 bits of the folded path's hash (in a size_t): what the list keeps per entry.
  static size_t KeyHash(const std::string& relativePath);

  const std::vector<std::string>& Items() const { return items_; }
  // The relative path of the entry at index.
  std::string PathAt(size_t index) const { return items_[index]; }
  int64_t LastWriteAt(size_t index) const { return states_[index].sec; }
  FileState StateAt(size_t index) const {
    const Packed& p = states_[index];
    return {p.sec, p.nsec, p.size};
  }
  size_t KeyHashAt(size_t index) const { return states_[index].hash; }
  size_t Count() const { return items_.size(); }

  // Room for count entries in all, taken at once (a listing that knows how many files
  // come), so that the arrays do not double past what the list needs.
  void Reserve(size_t count);

  // Folders (relative, ending in the separator) that the listing could not read: their
  // files are unknown, not absent, so nothing of them is judged from the other side.
  std::vector<std::string> UnreadFolders;

 private:
  // An entry's state and key hash side by side: 24 bytes, one cache line away from
  // nothing else a pass reads about it.
  struct Packed {
    int64_t sec;
    uint64_t size;
    uint32_t nsec;
    uint32_t hash;  // KeyHash of the entry's path
  };

  // Position in items_ of the entry equal to relativePath without regard to case, or -1.
  int64_t Find(const std::string& relativePath, size_t hash) const;
  // Rebuilds the slots for at least count entries.
  void Grow(size_t count);

  std::vector<std::string> items_;
  std::vector<Packed> states_;
  // Open addressing over positions + 1 (0: free slot), at most half full. No folded copy
  // of a path is kept and no node is allocated per entry: a list of 100,000 paths stays
  // small and its look-ups stay in a few cache lines.
  std::vector<uint32_t> slots_;
};

}  // namespace tess
