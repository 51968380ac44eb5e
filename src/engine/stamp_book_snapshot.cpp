#include "engine/stamp_book_snapshot.h"

#include <bit>
#include <climits>
#include <unordered_map>

#include "platform/casefold.h"
#include "platform/paths.h"
#include "profiles/copy_records.h"

namespace tess {

namespace {

// Marks in a slot's stamp: NaNs that no parsed stamp is.
constexpr uint64_t kMarkBase = 0x7FF8'0000'0000'5100ull;
enum Mark : uint64_t { kAbsent = 1, kEmpty = 2, kNoDate = 3 };

DateTime Marked(Mark m) { return std::bit_cast<DateTime>(kMarkBase + m); }
bool IsMark(DateTime d, Mark m) { return std::bit_cast<uint64_t>(d) == kMarkBase + m; }

bool HasBlankEnd(const std::string& s) {
  return !s.empty() && (grammar::IsBlank(s.front()) || grammar::IsBlank(s.back()));
}

}  // namespace

ListedStamp StampSnapshot::FromText(std::string_view text) {
  ListedStamp out;
  out.hash = StampTextHash(text);
  if (text.empty()) return out;
  out.kind = ParseDateTime(text, out.stamp) ? ListedStamp::Kind::Date : ListedStamp::Kind::NoDate;
  if (out.kind == ListedStamp::Kind::NoDate) out.stamp = 0.0;
  return out;
}

StampSnapshot::Slot StampSnapshot::SlotOf(std::string_view value) {
  const ListedStamp s = FromText(value);
  switch (s.kind) {
    case ListedStamp::Kind::None:
      return {Marked(kEmpty), s.hash};
    case ListedStamp::Kind::NoDate:
      return {Marked(kNoDate), s.hash};
    case ListedStamp::Kind::Date:
      break;
  }
  return {s.stamp, s.hash};
}

ListedStamp StampSnapshot::FromSlot(const Slot& s) {
  ListedStamp out;
  out.hash = s.hash;
  if (IsMark(s.stamp, kAbsent) || IsMark(s.stamp, kEmpty)) return out;
  if (IsMark(s.stamp, kNoDate)) {
    out.kind = ListedStamp::Kind::NoDate;
    return out;
  }
  out.kind = ListedStamp::Kind::Date;
  out.stamp = s.stamp;
  return out;
}

void StampSnapshot::Clear() {
  taken_ = false;
  hadStamps_ = false;
  unlisted_ = 0;
  std::vector<Slot>().swap(distinct_);
  std::vector<uint32_t>().swap(localSlots_);
  std::vector<uint32_t>().swap(removableSlots_);
}

bool StampSnapshot::Take(ProfileStore& profile, const FileList& local, const FileList& removable,
                         size_t pieceBytes) {
  Clear();
  const size_t nl = local.Count(), nr = removable.Count();
  if (nl + nr >= UINT32_MAX / 2) return false;
  local_ = &local;
  removable_ = &removable;
  distinct_.push_back({Marked(kAbsent), StampTextHash("")});  // place 0: none met
  localSlots_.assign(nl, 0);
  std::unordered_map<uint64_t, uint32_t> places;  // by text hash; the slot is checked too
  auto placeOf = [&](const Slot& s) {
    const auto [it, fresh] = places.try_emplace(s.hash, static_cast<uint32_t>(distinct_.size()));
    const Slot& known = distinct_[it->second];
    if (!fresh && std::bit_cast<uint64_t>(known.stamp) == std::bit_cast<uint64_t>(s.stamp))
      return it->second;
    if (fresh) {
      distinct_.push_back(s);
      return it->second;
    }
    distinct_.push_back(s);  // another text of the same hash: its own place, unlooked-up
    return static_cast<uint32_t>(distinct_.size() - 1);
  };
  // A key is nearly always spelled as its file's path, which the lists find at once. For
  // one spelled otherwise: the entries of both lists by key hash (local ones first, the
  // removable ones after them), open addressing, at most half full, made at the first
  // such key and let go after the scan.
  std::vector<uint32_t> table;
  auto findFolded = [&](bool inLocal, const std::string& key, size_t hash, std::string& path) {
    if (table.empty()) {
      table.resize(std::bit_ceil(std::max<size_t>(16, 2 * (nl + nr))));
      const size_t mask = table.size() - 1;
      auto put = [&](uint32_t code, size_t h) {
        size_t i = h & mask;
        while (table[i] != 0) i = (i + 1) & mask;
        table[i] = code;
      };
      for (size_t i = 0; i < nl; ++i) put(static_cast<uint32_t>(i + 1), local.KeyHashAt(i));
      for (size_t j = 0; j < nr; ++j) put(static_cast<uint32_t>(nl + j + 1), removable.KeyHashAt(j));
    }
    const size_t mask = table.size() - 1;
    const FileList& list = inLocal ? local : removable;
    for (size_t i = hash & mask; table[i] != 0; i = (i + 1) & mask) {
      const size_t code = table[i] - 1;
      if ((code < nl) != inLocal) continue;
      const size_t at = inLocal ? code : code - nl;
      if (list.KeyHashAt(at) != hash) continue;
      path = list.PathAt(at);
      if (EqualsIgnoringCase(path, key)) return static_cast<int64_t>(at);
    }
    return int64_t{-1};
  };

  std::string key, localPath, removablePath;
  auto visit = [&](std::string_view k, std::string_view value) {
    if (EndsWithSep(k)) return;  // a folder's flag
    if (!value.empty()) hadStamps_ = true;
    key.assign(k);
    const size_t hash = FileList::KeyHash(key);
    // Each list holds a key once, in one spelling.
    int64_t li = local.IndexOfExact(key, hash), rj = removable.IndexOfExact(key, hash);
    const bool localExact = li >= 0, removableExact = rj >= 0;
    if (!localExact && local.Contains(key, hash)) li = findFolded(true, key, hash, localPath);
    if (!removableExact && removable.Contains(key, hash))
      rj = findFolded(false, key, hash, removablePath);
    const bool sameSpelling =
        li >= 0 && rj >= 0 &&
        ((localExact && removableExact) ||
         (!localExact && !removableExact && localPath == removablePath));
    if (li < 0 && rj < 0) {
      DateTime stamp = 0.0;
      if (!value.empty() && !(ParseDateTime(value, stamp) && stamp == kPassOverStamp)) ++unlisted_;
      return;
    }
    const uint32_t s = placeOf(SlotOf(value));
    // The first line of a key counts.
    if (li >= 0 && localSlots_[li] == 0) localSlots_[li] = s;
    // A removable entry spelled as its local twin is read through the twin.
    if (rj >= 0 && !sameSpelling) {
      if (removableSlots_.empty()) removableSlots_.assign(nr, 0);
      if (removableSlots_[rj] == 0) removableSlots_[rj] = s;
    }
  };
  if (!profile.ScanStamps(visit, scan_, pieceBytes)) {
    Clear();
    return false;
  }
  taken_ = true;
  return true;
}

bool StampSnapshot::Holds(ProfileStore& profile) {
  if (!taken_) return false;
  if (profile.StillAsScanned(scan_)) return true;
  Clear();
  return false;
}

std::optional<ListedStamp> StampSnapshot::Of(bool local, size_t index) const {
  uint32_t s = 0;
  if (local) {
    s = localSlots_[index];
  } else {
    const int64_t twin = local_->IndexOfExact(*removable_, index);
    if (twin >= 0)
      s = localSlots_[static_cast<size_t>(twin)];
    else if (!removableSlots_.empty())
      s = removableSlots_[index];
  }
  if (s != 0) return FromSlot(distinct_[s]);
  // No key of the profile has blanks at its ends: such a path is looked up trimmed,
  // which the store does.
  if (HasBlankEnd((local ? local_ : removable_)->PathAt(index))) return std::nullopt;
  return ListedStamp{ListedStamp::Kind::None, 0.0, StampTextHash("")};
}

std::optional<ListedStamp> StampSnapshot::OfPath(const std::string& rel) const {
  const size_t hash = FileList::KeyHash(rel);
  if (const int64_t i = local_->IndexOfExact(rel, hash); i >= 0)
    return Of(true, static_cast<size_t>(i));
  if (const int64_t j = removable_->IndexOfExact(rel, hash); j >= 0)
    return Of(false, static_cast<size_t>(j));
  return std::nullopt;
}

}  // namespace tess
