/*
 * Stores records in fixed blocks and finds them through an index of their positions. Put makes
 * room in the index, searches it, then tries Pack; a record that Pack refuses goes to Keep. Find
 * searches the same index, and Unpack rebuilds the record from either form. The indexes hold no
 * keys and read them back from the stored entries, so an entry keeps its position for good.
 */
#include "profiles/record_table.h"

#include <algorithm>

namespace tess {
namespace {

constexpr uint32_t kCheckBits = 12;
constexpr uint32_t kCheckMask = (1u << kCheckBits) - 1;
constexpr uint32_t kNoStamp = ~0u >> kCheckBits;  // the last place: none
constexpr uint32_t kNsecMask = (1u << 30) - 1;
constexpr uint32_t kWhole = kNsecMask;  // above any nanoseconds: the record is kept whole
constexpr int64_t kBillion = 1000000000;
// The table is made this much larger than the records expected, for an estimate's error.
constexpr double kSpare = 0.1;

// 1 .. 4095: 0 marks a key that two paths share.
uint32_t Folded(uint32_t check) { return check % kCheckMask + 1; }

// a / b rounded down (b > 0).
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

// Resizing here places no held positions again, so it is done only while there are no records.
void RecordTable::Expect(size_t records) {
  if (count_ == 0) slots_.Resize(records, kSpare, 0, [](size_t) { return uint64_t{0}; });
}

uint32_t RecordTable::StampPlace(uint64_t hash) {
  if (stampSlots_.Size() == 0 || stampSlots_.Full(stamps_.size()))
    stampSlots_.Resize(std::max<size_t>(8, stamps_.size() * 2), 0, stamps_.size(),
                       [&](size_t p) { return stamps_[p]; });
  // The growth comes before this search, which needs a free slot to end at and whose result a
  // resize would make stale.
  const size_t slot = stampSlots_.Find(hash, [&](uint32_t p) { return stamps_[p] == hash; });
  if (stampSlots_.Held(slot)) return stampSlots_.PositionAt(slot);
  // Tested after the search, so that a full table still gives the places of known hashes.
  if (stamps_.size() >= kNoStamp) return kNoStamp;
  stampSlots_.Place(slot, static_cast<uint32_t>(stamps_.size()));
  stamps_.push_back(hash);
  return static_cast<uint32_t>(stamps_.size() - 1);
}

bool RecordTable::Pack(const CopyRecord& record, Packed& p) {
  const FileState& l = record.local;
  const FileState& r = record.removable;
  if (l.sec < 0 || l.sec > UINT32_MAX || l.nsec >= kBillion || l.size >> 34 != 0 ||
      r.size != l.size || r.nsec >= kBillion || r.sec < l.sec - 3 || r.sec > l.sec + 3)
    return false;
  // Local 100 s 200000000 ns and removable 99 s 500000000 ns give -700000000. The seconds are
  // within 3 of each other by now, so the product cannot overflow.
  const int64_t delta = (r.sec - l.sec) * kBillion + r.nsec - static_cast<int64_t>(l.nsec);
  if (delta < INT32_MIN || delta > INT32_MAX) return false;
  // Asked last, so that a record refused for its times or sizes adds no stamp. p is untouched
  // until all tests have passed.
  const uint32_t stamp = StampPlace(record.stampHash);
  if (stamp == kNoStamp) return false;
  p.checkStamp = (p.checkStamp & kCheckMask) | stamp << kCheckBits;
  p.sec = static_cast<uint32_t>(l.sec);
  p.nsecSize = l.nsec | static_cast<uint32_t>(l.size >> 32) << 30;
  p.sizeLow = static_cast<uint32_t>(l.size);
  p.removableDelta = static_cast<int32_t>(delta);
  return true;
}

// Kept whole, in the place of the record it replaces when that was kept whole too.
void RecordTable::Keep(const CopyRecord& record, Packed& p) {
  if ((p.nsecSize & kNsecMask) == kWhole) {
    whole_[p.sec] = record;
    return;
  }
  p.sec = static_cast<uint32_t>(whole_.size());
  p.nsecSize = kWhole;
  whole_.push_back(record);
}

CopyRecord RecordTable::Unpack(const Packed& p) const {
  if ((p.nsecSize & kNsecMask) == kWhole) return whole_[p.sec];
  CopyRecord r;
  r.stampHash = stamps_[p.checkStamp >> kCheckBits];
  r.local.sec = p.sec;
  r.local.nsec = p.nsecSize & kNsecMask;
  r.local.size = static_cast<uint64_t>(p.nsecSize >> 30) << 32 | p.sizeLow;
  // For 200000000 ns and a delta of -700000000, t is -500000000: rounding down gives -1 s and
  // leaves 500000000 ns, where plain division would leave negative nanoseconds.
  const int64_t t = static_cast<int64_t>(r.local.nsec) + p.removableDelta;
  r.removable.sec = r.local.sec + FloorDiv(t, kBillion);
  r.removable.nsec = static_cast<uint32_t>(t - FloorDiv(t, kBillion) * kBillion);
  r.removable.size = r.local.size;
  return r;
}

void RecordTable::Put(uint64_t key, uint32_t check, const CopyRecord& record) {
  const uint32_t folded = Folded(check);
  if (slots_.Size() == 0 || slots_.Full(count_))
    slots_.Resize(std::max<size_t>(64, count_ * 2), 0, count_,
                  [&](size_t p) { return At(p).Key(); });
  const size_t slot = slots_.Find(key, [&](uint32_t p) { return At(p).Key() == key; });
  if (slots_.Held(slot)) {
    Packed& known = At(slots_.PositionAt(slot));
    // A later line of the path replaces the earlier; two paths of one key: neither holds.
    if ((known.checkStamp & kCheckMask) != folded) {
      // No folded check is 0, so later records of either path end here too.
      known.checkStamp &= ~kCheckMask;
      return;
    }
    Packed next = known;
    if (Pack(record, next)) known = next;
    else Keep(record, known);
    return;
  }
  if (count_ % kChunk == 0) chunks_.push_back(std::make_unique<Packed[]>(kChunk));
  Packed& p = At(count_);
  // Zeroed first, or Keep could take the entry for one already kept whole.
  p = Packed{};
  p.keyLow = static_cast<uint32_t>(key);
  p.keyHigh = static_cast<uint32_t>(key >> 32);
  p.checkStamp = folded;
  if (!Pack(record, p)) Keep(record, p);
  slots_.Place(slot, static_cast<uint32_t>(count_));
  ++count_;
}

std::optional<CopyRecord> RecordTable::Find(uint64_t key, uint32_t check) const {
  // Without records the index may have no slots, and a search would read outside it.
  if (count_ == 0) return std::nullopt;
  const size_t slot = slots_.Find(key, [&](uint32_t p) { return At(p).Key() == key; });
  if (!slots_.Held(slot)) return std::nullopt;
  const Packed& p = At(slots_.PositionAt(slot));
  if ((p.checkStamp & kCheckMask) != Folded(check)) return std::nullopt;
  return Unpack(p);
}

void RecordTable::Settle() {
  // The hashes stay, since Unpack reads them; a later Put builds this index again.
  stampSlots_.Clear();
  stamps_.shrink_to_fit();
  whole_.shrink_to_fit();
  // For 1000 records the limit is about 2439 slots: 2200 stay, 4400 shrink to 2000.
  if (slots_.Size() > (count_ * 2 + 16) * (1 + kSpare) * 1.1)
    slots_.Resize(count_, 0, count_, [&](size_t p) { return At(p).Key(); });
}

}  // namespace tess
