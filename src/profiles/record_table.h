#pragma once
// The copy records in memory (copy_records.h), packed: a record is 28 bytes where its
// times and sizes are those of everyday files, and its table at most half full of
// 4-byte positions adds 8 to 9, so that a million records take some 37 MB.
//
// A packed record keeps the local state (seconds 1970-2106, nanoseconds, a size below
// 16 GiB) and the removable one as its time's distance from the local time in
// nanoseconds (within about 2.1 seconds: FAT keeps 2, exFAT 10 ms) with the same size,
// the stamp text's hash by its place in a table of the distinct ones, and of the path
// only its two hashes, the second folded to 12 bits. A record that does not fit is kept
// whole beside.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_state.h"

namespace tess {

struct CopyRecord {
  uint64_t stampHash = 0;  // StampTextHash of the stamp written with the record
  FileState local, removable;
};

// Open addressing over the positions of an array that its caller keeps, at most half
// full so that a search for a key that is not there ends soon. Keys are hashes.
class SlotIndex {
 public:
  // The slot of the key for which same(position) holds, or the free slot where it goes.
  template <class Same>
  size_t Find(uint64_t key, const Same& same) const {
    size_t i = Home(key);
    while (slots_[i] != 0 && !same(slots_[i] - 1)) i = i + 1 == slots_.size() ? 0 : i + 1;
    return i;
  }
  bool Held(size_t slot) const { return slots_[slot] != 0; }
  uint32_t PositionAt(size_t slot) const { return slots_[slot] - 1; }
  void Place(size_t slot, uint32_t position) { slots_[slot] = position + 1; }
  size_t Size() const { return slots_.size(); }
  // Makes count positions at most half of the slots: slots for count * 2 * (1 + spare),
  // with the held positions 0 .. held - 1 placed again by keyAt(position). Before the
  // first Find, and whenever one more position would fill the table over half.
  template <class KeyAt>
  void Resize(size_t count, double spare, size_t held, const KeyAt& keyAt) {
    std::vector<uint32_t>(std::max<size_t>(16, static_cast<size_t>(count * 2 * (1 + spare))))
        .swap(slots_);
    for (size_t p = 0; p < held; ++p) {
      size_t i = Home(keyAt(p));
      while (slots_[i] != 0) i = i + 1 == slots_.size() ? 0 : i + 1;
      slots_[i] = static_cast<uint32_t>(p + 1);
    }
  }
  // True when one more position would fill more than half of the slots.
  bool Full(size_t held) const { return (held + 1) * 2 > slots_.size(); }
  void Clear() { std::vector<uint32_t>().swap(slots_); }

 private:
  // The top 32 bits of the key scaled to the table: any size, no modulo.
  size_t Home(uint64_t key) const { return static_cast<size_t>(((key >> 32) * slots_.size()) >> 32); }

  std::vector<uint32_t> slots_;  // position + 1; 0: free
};

class RecordTable {
 public:
  // Room for about this many records, so that the table is not grown as they come.
  void Expect(size_t records);
  // The record of the path whose two hashes are key and check. A later one of the path
  // replaces the earlier; when two paths share key, neither has one.
  void Put(uint64_t key, uint32_t check, const CopyRecord& record);
  std::optional<CopyRecord> Find(uint64_t key, uint32_t check) const;
  // Paths with a record (those two paths share included).
  size_t Count() const { return count_; }
  // After the last Put: the table no larger than its records need, and what only Put
  // needs let go.
  void Settle();

 private:
  struct Packed {
    uint32_t keyLow, keyHigh;
    uint32_t checkStamp;  // bits 0-11: the folded check (0: two paths); 12-31: stamp place
    uint32_t sec;         // the local seconds; a record kept whole: its place in whole_
    uint32_t nsecSize;    // bits 0-29: the local nanoseconds, or kWhole; 30-31: size bits 32-33
    uint32_t sizeLow;
    int32_t removableDelta;  // the removable time less the local time, nanoseconds
    uint64_t Key() const { return static_cast<uint64_t>(keyHigh) << 32 | keyLow; }
  };
  static_assert(sizeof(Packed) == 28);
  static constexpr size_t kChunk = 4096;  // records a block

  Packed& At(size_t position) { return chunks_[position / kChunk][position % kChunk]; }
  const Packed& At(size_t position) const { return chunks_[position / kChunk][position % kChunk]; }
  // Packs record into p (key and check set); false when it does not fit.
  bool Pack(const CopyRecord& record, Packed& p);
  CopyRecord Unpack(const Packed& p) const;
  // The place of the stamp hash in stamps_, or kNoStamp when the table is full.
  uint32_t StampPlace(uint64_t hash);
  void Keep(const CopyRecord& record, Packed& p);

  std::vector<std::unique_ptr<Packed[]>> chunks_;  // blocks: no copy as the records grow
  size_t count_ = 0;
  SlotIndex slots_;
  std::vector<CopyRecord> whole_;   // the records that do not fit
  std::vector<uint64_t> stamps_;    // the distinct stamp hashes
  SlotIndex stampSlots_;            // their index while records are put
};

}  // namespace tess
