#include "engine/file_list.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/casefold.h"

namespace tess {

size_t FileList::KeyHash(const std::string& relativePath) {
  return std::hash<std::string>()(FoldCase(relativePath));
}

int64_t FileList::Find(const std::string& relativePath, size_t hash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t at = slots_[i] - 1;
    if (hashes_[at] == hash && EqualsIgnoringCase(items_[at], relativePath)) return at;
  }
  return -1;
}

void FileList::Grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (size_t at = 0; at < items_.size(); ++at) {
    size_t i = hashes_[at] & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(at + 1);
  }
  slots_.swap(slots);
}

bool FileList::Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
                   uint32_t lastWriteNs, uint64_t size) {
  const size_t hash = keyHash;
  if (Find(relativePath, hash) >= 0) return false;
  if (items_.size() >= UINT32_MAX - 1) throw std::length_error("FileList");
  items_.push_back(std::move(relativePath));
  lastWrites_.push_back(lastWrite);
  lastWriteNs_.push_back(lastWriteNs);
  sizes_.push_back(size);
  hashes_.push_back(hash);
  if (items_.size() * 2 > slots_.size()) {
    Grow();  // places every entry, this one included
  } else {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(items_.size());
  }
  return true;
}

bool FileList::Contains(const std::string& relativePath, size_t keyHash) const {
  return Find(relativePath, keyHash) >= 0;
}

int64_t FileList::IndexOfExact(const std::string& relativePath, size_t keyHash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = keyHash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t at = slots_[i] - 1;
    if (hashes_[at] == keyHash && items_[at] == relativePath) return at;
  }
  return -1;
}

}  // namespace tess
