#pragma once
// A file list: relative paths in the order added, keyed without regard to case.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace tess {

class FileList {
 public:
  // Adds relativePath; false (and nothing added) when an entry that differs from it
  // in case alone, or equals it, is already in the list.
  bool Add(const std::string& relativePath);
  bool Contains(const std::string& relativePath) const;
  const std::vector<std::string>& Items() const { return items_; }
  size_t Count() const { return items_.size(); }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> keys_;  // folded
};

}  // namespace tess
