#pragma once
// A file list: relative paths in the order added, keyed without regard to case.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_state.h"

namespace tess {

class FileList {
 public:
  // Adds relativePath with the last-write time the listing read for it (unix seconds)
  // and its KeyHash (made by the thread that listed it); false (and nothing added) when
  // an entry that differs from it in case alone, or equals it, is already in the list.
  // The path is left as it was when Add returns false. lastWriteNs and size complete the
  // file's state as the listing read it. Raises std::length_error past 2^32 - 2 entries
  // or 4 GiB of names.
  bool Add(std::string&& relativePath, int64_t lastWrite, size_t keyHash,
           uint32_t lastWriteNs = 0, uint64_t size = 0);
  // The same for the path folder + name, folder empty or ending in the separator and
  // name without one (what a listing holds), without making the whole path.
  bool Add(std::string_view folder, std::string_view name, int64_t lastWrite, size_t keyHash,
           uint32_t lastWriteNs = 0, uint64_t size = 0);

  // Look-ups take the key hash of the path (KeyHashAt of an entry of the other list), so
  // that a run over two large trees folds each path once per list.
  // True when an entry equals relativePath without regard to case.
  bool Contains(std::string_view relativePath, size_t keyHash) const;
  // Position of the entry spelled exactly as relativePath, or -1.
  int64_t IndexOfExact(std::string_view relativePath, size_t keyHash) const;
  // The same for the entry at index of other, without making its path.
  bool Contains(const FileList& other, size_t index) const {
    return Find(other.FolderAt(index), other.NameAt(index), other.KeyHashAt(index)) >= 0;
  }
  int64_t IndexOfExact(const FileList& other, size_t index) const {
    return FindExact(other.FolderAt(index), other.NameAt(index), other.KeyHashAt(index));
  }
  // 32 bits of the folded path's hash (in a size_t): what the list keeps per entry.
  static size_t KeyHash(std::string_view relativePath);

  // The relative path of the entry at index.
  std::string PathAt(size_t index) const;
  // Its folder part ("" or ending in the separator) and its name: the path is the two
  // one after the other. Views into the list, valid until the next Add.
  std::string_view FolderAt(size_t index) const { return folders_[FolderIdAt(index)]; }
  std::string_view NameAt(size_t index) const;
  int64_t LastWriteAt(size_t index) const {
    const int64_t t = states_[index].time;
    return t != kOddTime ? t >> kNsBits : odd_.at(static_cast<uint32_t>(index)).first;
  }
  FileState StateAt(size_t index) const {
    const Packed& p = states_[index];
    if (p.time == kOddTime) {
      const auto& [sec, nsec] = odd_.at(static_cast<uint32_t>(index));
      return {sec, nsec, p.size};
    }
    return {p.time >> kNsBits, static_cast<uint32_t>(p.time & ((int64_t{1} << kNsBits) - 1)),
            p.size};
  }
  size_t KeyHashAt(size_t index) const { return states_[index].hash; }
  size_t Count() const { return states_.size(); }
  // Bytes of the names held (see Reserve).
  size_t NameBytes() const { return names_.size(); }

  // Room for count entries in all, taken at once (a listing that knows how many files
  // come), so that the arrays do not double past what the list needs; nameBytes, when
  // known, is room for all their names in bytes.
  void Reserve(size_t count, size_t nameBytes = 0);

  // The listing is done: what only adding needs (the look-up of folders, room for more
  // names) is let go of. Adding again still works.
  void DoneAdding();

  // Folders (relative, ending in the separator) that the listing could not read: their
  // files are unknown, not absent, so nothing of them is judged from the other side.
  std::vector<std::string> UnreadFolders;

 private:
  // An entry: its state, key hash and where its name is. 24 bytes; a path costs its name
  // alone, as the files of one folder share the folder's one copy (see runs_).
  struct Packed {
    // The last-write time: seconds times 2^30 plus nanoseconds, which holds every time
    // from the year 1698 to 2242; any other is kOddTime, its time in odd_.
    int64_t time;
    uint64_t size;
    uint32_t hash;  // KeyHash of the entry's path
    uint32_t name;  // where the name starts in names_; it ends where the next one starts
  };
  static_assert(sizeof(Packed) == 24);
  static constexpr int kNsBits = 30;
  static constexpr int64_t kOddTime = INT64_MIN;  // seconds -2^33: itself one of the odd
  // Entries from first on, up to the next run, are in folder (in folders_): a listing adds
  // the files of a folder one after another, so a tree has about one run a folder.
  struct Run {
    uint32_t first;
    uint32_t folder;
  };

  // The entries in blocks of a fixed size: a list growing past what was reserved takes
  // one more block, never a copy of all it holds at twice its size.
  class Entries {
   public:
    static constexpr size_t kBlockBits = 12;
    static constexpr size_t kBlock = size_t{1} << kBlockBits;
    const Packed& operator[](size_t i) const { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
    size_t size() const { return size_; }
    void push_back(const Packed& p) {
      if ((size_ & (kBlock - 1)) == 0 && (size_ >> kBlockBits) == blocks_.size())
        blocks_.push_back(std::make_unique_for_overwrite<Packed[]>(kBlock));
      blocks_[size_ >> kBlockBits][size_ & (kBlock - 1)] = p;
      ++size_;
    }
    void reserve(size_t count) { blocks_.reserve((count + kBlock - 1) >> kBlockBits); }

   private:
    std::vector<std::unique_ptr<Packed[]>> blocks_;
    size_t size_ = 0;
  };

  // Position of the entry equal to folder + name without regard to case, or -1.
  int64_t Find(std::string_view folder, std::string_view name, size_t hash) const;
  int64_t FindExact(std::string_view folder, std::string_view name, size_t hash) const;
  // Both, through one walk of the slots.
  template <bool kExact>
  int64_t Probe(std::string_view folder, std::string_view name, size_t hash) const;
  uint32_t FolderId(std::string_view folder);
  uint32_t FolderIdAt(size_t index) const;
  void Place(uint32_t at, size_t hash);
  // Rebuilds the slots for at least count entries.
  void Grow(size_t count);

  std::string names_;                 // the names, one after another
  std::vector<std::string> folders_;  // each folder once
  std::unordered_map<std::string_view, uint32_t> folderIds_;  // views into folders_
  uint32_t lastFolder_ = UINT32_MAX;  // the folder last looked up
  std::vector<Run> runs_;
  std::unordered_map<uint32_t, std::pair<int64_t, uint32_t>> odd_;  // seconds, nanoseconds
  Entries states_;
  // Open addressing over positions + 1 (0: free slot), at most half full. No folded copy
  // of a path is kept and no node is allocated per entry: a list of 100,000 paths stays
  // small and its look-ups stay in a few cache lines.
  std::vector<uint32_t> slots_;
};

}  // namespace tess
