#include "engine/file_list.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/casefold.h"

namespace tess {

size_t FileList::KeyHash(const std::string& relativePath) {
  const uint64_t h = std::hash<std::string>()(FoldCase(relativePath));
  // Both halves folded in: the table's mask takes the low bits.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

int64_t FileList::Find(const std::string& relativePath, size_t hash) const {
  if (slots_.empty()) return -1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t at = slots_[i] - 1;
    if (states_[at].hash == hash && EqualsIgnoringCase(items_[at], relativePath)) return at;
  }
  return -1;
}

void FileList::Grow(size_t count) {
  size_t size = slots_.empty() ? 1024 : slots_.size();
  while (count * 2 > size) size *= 2;
  std::vector<uint32_t> slots(size, 0);
  const size_t mask = slots.size() - 1;
  for (size_t at = 0; at < items_.size(); ++at) {
    size_t i = states_[at].hash & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = static_cast<uint32_t>(at + 1);
  }
  slots_.swap(slots);
}

void FileList::Reserve(size_t count) {
  if (count <= items_.size()) return;
  items_.reserve(count);
  states_.reserve(count);
  if (count * 2 > slots_.size()) Grow(count);
}


bool FileList::Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
                   uint32_t lastWriteNs, uint64_t size) {
  const size_t hash = keyHash;
  if (Find(relativePath, hash) >= 0) return false;
  if (items_.size() >= UINT32_MAX - 1) throw std::length_error("FileList");
  items_.push_back(std::move(relativePath));
  states_.push_back({lastWrite, size, lastWriteNs, static_cast<uint32_t>(hash)});
  if (items_.size() * 2 > slots_.size()) {
    Grow(items_.size());  // places every entry, this one included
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
    if (states_[at].hash == keyHash && items_[at] == relativePath) return at;
  }
  return -1;
}

}  // namespace tess
