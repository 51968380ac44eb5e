#include "engine/file_list.h"

#include <functional>
#include <stdexcept>

#include "platform/casefold.h"

namespace tess {

namespace {

size_t FoldedHash(const std::string& path) { return std::hash<std::string>()(FoldCase(path)); }

}  // namespace

int64_t FileList::Find(const std::string& relativePath, size_t hash) const {
  auto [it, end] = keys_.equal_range(hash);
  for (; it != end; ++it) {
    if (EqualsIgnoringCase(items_[it->second], relativePath)) return it->second;
  }
  return -1;
}

bool FileList::Add(const std::string& relativePath, int64_t lastWrite) {
  const size_t hash = FoldedHash(relativePath);
  if (Find(relativePath, hash) >= 0) return false;
  if (items_.size() >= UINT32_MAX) throw std::length_error("FileList");
  items_.push_back(relativePath);
  lastWrites_.push_back(lastWrite);
  keys_.emplace(hash, static_cast<uint32_t>(items_.size() - 1));
  return true;
}

int64_t FileList::IndexOfExact(const std::string& relativePath) const {
  auto [it, end] = keys_.equal_range(FoldedHash(relativePath));
  for (; it != end; ++it) {
    if (items_[it->second] == relativePath) return it->second;
  }
  return -1;
}

bool FileList::Contains(const std::string& relativePath) const {
  return Find(relativePath, FoldedHash(relativePath)) >= 0;
}

}  // namespace tess
