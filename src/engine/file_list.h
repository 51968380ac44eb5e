#pragma once
// A file list: relative paths in the order added, keyed without regard to case.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tess {

class FileList {
 public:
  // Adds relativePath with the last-write time the listing read for it (unix seconds,
  // -1 when none was read); false (and nothing added) when an entry that differs from it
  // in case alone, or equals it, is already in the list.
  bool Add(const std::string& relativePath, int64_t lastWrite = -1);
  bool Contains(const std::string& relativePath) const;
  // Position of the entry spelled exactly as relativePath, or -1.
  int64_t IndexOfExact(const std::string& relativePath) const;
  const std::vector<std::string>& Items() const { return items_; }
  int64_t LastWriteAt(size_t index) const { return lastWrites_[index]; }
  size_t Count() const { return items_.size(); }

 private:
  // Position in items_ of the entry equal to relativePath without regard to case, or -1.
  int64_t Find(const std::string& relativePath, size_t hash) const;

  std::vector<std::string> items_;
  std::vector<int64_t> lastWrites_;
  // Hash of the folded path -> position in items_. No folded copy of each path is kept,
  // which makes a list of 100,000 paths about half the size.
  std::unordered_multimap<size_t, uint32_t> keys_;
};

}  // namespace tess
