/*
 * Keeps a large set of relative paths compactly and finds them again by a case-blind hash. Add
 * first probes for an equal path, then appends the state, extends the folder runs, appends the
 * name and enters the position in the slots. Look-ups walk those slots and rebuild each
 * candidate's folder and name from the shared arrays. Entries are not removed or reordered here,
 * so a position stays valid and the name offsets and run starts only rise, which NameAt and
 * FolderIdAt depend on.
 */
#include "engine/file_list.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "platform/casefold.h"
#include "platform/paths.h"

namespace tess {

namespace {

// A path's folder part (up to and including its last separator) and its name.
std::pair<std::string_view, std::string_view> Split(std::string_view path) {
  const std::string_view folder = FolderPartOf(path);
  return {folder, path.substr(folder.size())};
}

}  // namespace

size_t FileList::KeyHash(std::string_view relativePath) {
  const uint64_t h = std::hash<std::string>()(FoldCase(relativePath));
  // Both halves folded in: the table's mask takes the low bits.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t FileList::FolderIdAt(size_t index) const {
  // Finds the first run starting after index; the one before it holds the entry. With runs
  // starting at 0, 3 and 7, index 5 stops at 7 and steps back to 3. The index must be below
  // Count(), since an empty list has no run to step back to.
  const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                      [](size_t i, const Run& r) { return i < r.first; });
  return std::prev(after)->folder;
}

std::string_view FileList::NameAt(size_t index) const {
  const size_t from = states_[index].name;
  const size_t to = index + 1 < states_.size() ? states_[index + 1].name : names_.size();
  return std::string_view(names_).substr(from, to - from);
}

std::string FileList::PathAt(size_t index) const {
  const std::string_view folder = FolderAt(index), name = NameAt(index);
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

// Folding is by character and a separator folds to itself alone, so two paths are equal
// without regard to case exactly when their folders and their names are.
template <bool kExact>
int64_t FileList::Probe(std::string_view folder, std::string_view name, size_t hash) const {
  // Without slots the mask below would wrap around to all ones.
  if (slots_.empty()) return -1;
  auto same = [](std::string_view a, std::string_view b) {
    return kExact ? a == b : EqualsIgnoringCase(a, b);
  };
  const size_t mask = slots_.size() - 1;
  // The walk ends at a free slot, which exists because the table is at most half full.
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const uint32_t at = slots_[i] - 1;
    // Cheapest test first: the folder comes last because FolderAt needs a binary search over the
    // runs.
    if (states_[at].hash == hash && same(NameAt(at), name) && same(FolderAt(at), folder))
      return at;
  }
  return -1;
}

int64_t FileList::Find(std::string_view folder, std::string_view name, size_t hash) const {
  return Probe<false>(folder, name, hash);
}

// The hash must still be that of the folded path, as entries are placed by it whatever their
// spelling.
int64_t FileList::FindExact(std::string_view folder, std::string_view name, size_t hash) const {
  return Probe<true>(folder, name, hash);
}

void FileList::Place(uint32_t at, size_t hash) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = at + 1;
}

void FileList::Grow(size_t count) {
  // Doubling from 1024 keeps the size a power of two, as the masks require: 513 entries need 1026
  // slots and get 2048.
  size_t size = slots_.empty() ? 1024 : slots_.size();
  while (count * 2 > size) size *= 2;
  slots_.assign(size, 0);
  for (size_t at = 0; at < states_.size(); ++at)
    Place(static_cast<uint32_t>(at), states_[at].hash);
}

void FileList::Reserve(size_t count, size_t nameBytes) {
  if (nameBytes > names_.size()) names_.reserve(nameBytes);
  if (count <= states_.size()) return;
  states_.reserve(count);
  if (count * 2 > slots_.size()) Grow(count);
}

void FileList::DoneAdding() {
  // The swap gives back the buckets too, which clear() may keep.
  std::unordered_map<std::string_view, uint32_t>().swap(folderIds_);
  names_.shrink_to_fit();
  runs_.shrink_to_fit();
}

uint32_t FileList::FolderId(std::string_view folder) {
  // A listing adds the files of one folder one after another.
  if (lastFolder_ != UINT32_MAX && folders_[lastFolder_] == folder) return lastFolder_;
  if (folderIds_.empty())  // after DoneAdding
    for (uint32_t id = 0; id < folders_.size(); ++id) folderIds_.emplace(folders_[id], id);
  const auto it = folderIds_.find(folder);
  if (it != folderIds_.end()) return lastFolder_ = it->second;
  if (folders_.size() >= UINT32_MAX - 1) throw std::length_error("FileList");
  // The views in folderIds_ must outlive a growth of folders_: rebuild them when it moves.
  const bool moves = folders_.size() == folders_.capacity();
  folders_.emplace_back(folder);
  lastFolder_ = static_cast<uint32_t>(folders_.size() - 1);
  // A short string keeps its characters inside the string object, so moving the objects would
  // leave the old views dangling.
  if (moves) {
    folderIds_.clear();
    for (uint32_t id = 0; id < folders_.size(); ++id) folderIds_.emplace(folders_[id], id);
  } else {
    folderIds_.emplace(folders_.back(), lastFolder_);
  }
  return lastFolder_;
}

bool FileList::Add(std::string_view folder, std::string_view name, int64_t lastWrite,
                   size_t keyHash, uint32_t lastWriteNs, uint64_t size) {
  // Probe compares the whole size_t with the 32 bits stored, so higher bits would prevent every
  // match.
  const size_t hash = static_cast<uint32_t>(keyHash);
  if (Find(folder, name, hash) >= 0) return false;
  if (states_.size() >= UINT32_MAX - 1 || names_.size() + name.size() > UINT32_MAX)
    throw std::length_error("FileList");
  const uint32_t folderId = FolderId(folder);
  const auto at = static_cast<uint32_t>(states_.size());
  constexpr int64_t kMost = int64_t{1} << (63 - kNsBits);  // seconds that fit beside ns
  // The lower bound is exclusive because -2^33 seconds shifted by 30 bits is INT64_MIN, the
  // kOddTime mark itself.
  const bool fits = lastWrite > -kMost && lastWrite < kMost && lastWriteNs < (1u << kNsBits);
  if (!fits) odd_.emplace(at, std::make_pair(lastWrite, lastWriteNs));
  // Shifting a negative number left is defined in C++20.
  const int64_t time = fits ? (lastWrite << kNsBits) | lastWriteNs : kOddTime;
  states_.push_back({time, size, static_cast<uint32_t>(hash), static_cast<uint32_t>(names_.size())});
  // Files added as A, A, B, A give runs at 0, 2 and 3; the last reuses A's folder id.
  if (runs_.empty() || runs_.back().folder != folderId) runs_.push_back({at, folderId});
  names_.append(name);
  if (states_.size() * 2 > slots_.size()) {
    Grow(states_.size());  // places every entry, this one included
  } else {
    Place(at, hash);
  }
  return true;
}

bool FileList::Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
                   uint32_t lastWriteNs, uint64_t size) {
  const auto [folder, name] = Split(relativePath);
  return Add(folder, name, lastWrite, keyHash, lastWriteNs, size);
}

bool FileList::Contains(std::string_view relativePath, size_t keyHash) const {
  const auto [folder, name] = Split(relativePath);
  return Find(folder, name, keyHash) >= 0;
}

int64_t FileList::IndexOfExact(std::string_view relativePath, size_t keyHash) const {
  const auto [folder, name] = Split(relativePath);
  return FindExact(folder, name, keyHash);
}

}  // namespace tess
