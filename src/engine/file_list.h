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
  // lastWriteNs and size complete the file's state as the listing read it.
  bool Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
           uint32_t lastWriteNs = 0, uint64_t size = 0);

  // Look-ups take the key hash of the path (KeyHashAt of an entry of the other list), so
  // that a run over two large trees folds each path once per list.
  // True when an entry equals relativePath without regard to case.
  bool Contains(const std::string& relativePath, size_t keyHash) const;
  // Position of the entry spelled exactly as relativePath, or -1.
  int64_t IndexOfExact(const std::string& relativePath, size_t keyHash) const;
  static size_t KeyHash(const std::string& relativePath);

  const std::vector<std::string>& Items() const { return items_; }
  int64_t LastWriteAt(size_t index) const { return lastWrites_[index]; }
  FileState StateAt(size_t index) const {
    return {lastWrites_[index], lastWriteNs_[index], sizes_[index]};
  }
  size_t KeyHashAt(size_t index) const { return hashes_[index]; }
  size_t Count() const { return items_.size(); }

  // Folders (relative, ending in the separator) that the listing could not read: their
  // files are unknown, not absent, so nothing of them is judged from the other side.
  std::vector<std::string> UnreadFolders;

 private:
  // Position in items_ of the entry equal to relativePath without regard to case, or -1.
  int64_t Find(const std::string& relativePath, size_t hash) const;
  void Grow();

  std::vector<std::string> items_;
  std::vector<int64_t> lastWrites_;
  std::vector<uint32_t> lastWriteNs_;
  std::vector<uint64_t> sizes_;
  std::vector<size_t> hashes_;  // hash of each entry's folded path
  // Open addressing over positions + 1 (0: free slot), at most half full. No folded copy
  // of a path is kept and no node is allocated per entry: a list of 100,000 paths stays
  // small and its look-ups stay in a few cache lines.
  std::vector<uint32_t> slots_;
};

}  // namespace tess
