/*
 * Reads the run's file stamps from the snapshot while it holds and from the profile store
 * otherwise, and both ways end in Parse. Counters kept along the way let CollectStale judge at the
 * end whether stale stamps can exist at all. Stamps to remove gather in pending_ until DropNow
 * deletes them together. BeginPasses has to run before the passes, since it sets the snapshot and
 * hadStamps_.
 */
#include "engine/stamp_book.h"

#include <algorithm>

#include "engine/left_out.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "profiles/copy_records.h"

namespace tess {

namespace {

constexpr std::chrono::seconds kDropInterval{1};

}  // namespace

template <class Rel>
DateTime StampBook::Parse(const ListedStamp& s, bool count, Rel&& rel) {
  // Set before any return or throw, so LastHash fits even a text that is no date-time.
  lastHash_ = s.hash;
  if (s.kind == ListedStamp::Kind::None) return 0.0;
  if (count) ++seen_;
  if (s.kind == ListedStamp::Kind::NoDate) throw StampMismatch(profile_.ProfilePath(), rel());
  return s.stamp;
}

void StampBook::BeginPasses() {
  // The copies go first: the snapshot is what stays of them.
  profile_.LetGoOfCopies();
  // Without lists, or when the snapshot cannot be taken, reads go to the store.
  if (local_ && snapshot_.Take(profile_, *local_, *removable_)) {
    hadStamps_ = snapshot_.HadStamps();
    return;
  }
  hadStamps_ = profile_.HasFileStamps();
}

DateTime StampBook::Read(const std::string& rel, bool count) {
  if (snapshot_.Holds(profile_)) {
    // A path that neither list holds in this spelling is looked up in the store.
    if (const std::optional<ListedStamp> s = snapshot_.OfPath(rel))
      return Parse(*s, count, [&] { return rel; });
  }
  profile_.ReadStampTextInto(rel, text_);
  return Parse(StampSnapshot::FromText(text_), count, [&] { return rel; });
}

void StampBook::ReadTexts(const FileList& list, size_t index, size_t count,
                          std::vector<std::string>& out) {
  keys_.resize(count);
  for (size_t k = 0; k < count; ++k) keys_[k] = list.PathAt(index + k);
  profile_.ReadStampTextsInto(keys_.data(), count, out);
}

DateTime StampBook::ReadListed(const FileList& list, size_t index) {
  if (!fresh_ || index < batchFrom_ || index - batchFrom_ >= batchSize_) {
    // The window doubles while nothing changes: after 4 stamps from index 10, index 14 reads 8, up
    // to index 21. After Changed it starts again at 1. index must be below list.Count(), or the
    // subtraction below wraps.
    const size_t most = fresh_ ? std::min(2 * batchSize_, kStampReadBatch) : 1;
    const size_t n = std::min(most, list.Count() - index);
    // Snapshot places are indexes into the local list, so another list must go to the store. The
    // profile file is checked here once per window, not once per stamp.
    fromSnapshot_ = &list == local_ && snapshot_.Holds(profile_);
    if (!fromSnapshot_) ReadTexts(list, index, n, batch_);
    batchFrom_ = index;
    batchSize_ = n;
    fresh_ = true;
  }
  auto rel = [&] { return list.PathAt(index); };
  if (!fromSnapshot_) return Parse(StampSnapshot::FromText(batch_[index - batchFrom_]), true, rel);
  return Parse(SnapshotOrStore(true, index), true, rel);
}

ListedStamp StampBook::SnapshotOrStore(bool local, size_t index) {
  if (std::optional<ListedStamp> s = snapshot_.Of(local, index)) return *s;
  profile_.ReadStampTextInto((local ? *local_ : *removable_).PathAt(index), text_);
  return StampSnapshot::FromText(text_);
}

void StampBook::Peek(bool local, size_t index, size_t count, std::vector<ListedStamp>& out) {
  out.resize(count);
  if (snapshot_.Holds(profile_)) {
    for (size_t k = 0; k < count; ++k) out[k] = SnapshotOrStore(local, index + k);
    return;
  }
  ReadTexts(local ? *local_ : *removable_, index, count, peeked_);
  for (size_t k = 0; k < count; ++k) out[k] = StampSnapshot::FromText(peeked_[k]);
}

void StampBook::Write(const std::string& rel, const std::string& text) {
  profile_.WriteProfileValue(kStampSection, rel, text);
}

void StampBook::Drop(const std::string& rel) {
  pending_.push_back(rel);
  ++dropped_;
}

bool StampBook::DropDue() {
  if (pending_.empty()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (lastDrop_ && now - *lastDrop_ < kDropInterval) return false;
  // Noted when a drop falls due, not when it succeeds, so a failing rewrite is not due again at
  // every file.
  lastDrop_ = now;
  return true;
}

void StampBook::DropNow() {
  if (pending_.empty()) return;
  // The deletion changes the profile, so the next ReadListed must not use its old window.
  fresh_ = false;
  profile_.DeleteProfileValues(kStampSection, pending_);
  pending_.clear();
}

void StampBook::CollectStale(const FileList& local, const FileList& removable) {
  if (!hadStamps_) return;  // every stamp is one this run wrote for a listed file
  // Untouched since the snapshot, the profile holds no stamp that the snapshot did not
  // find a listed file for.
  if (snapshot_.Holds(profile_) && snapshot_.Unlisted() == 0) return;
  // Stamps already deleted are added back to the store's count. With 10 stamps read, 3 dropped and
  // 1 of those pending, the store holds 8, and 8 + 2 <= 10 ends the search; one stale stamp makes
  // it 9 + 2 and the keys are gone through.
  const size_t droppedDone = dropped_ - pending_.size();
  if (profile_.FileStampCount() + droppedDone <= seen_ + added_) return;
  for (const std::string& key : profile_.FileStampKeys()) {
    const size_t hash = FileList::KeyHash(key);
    if (local.Contains(key, hash) || removable.Contains(key, hash)) continue;
    DateTime stamp = 0.0;
    if (ParseDateTime(profile_.ReadStampText(key), stamp) && stamp == kPassOverStamp) continue;
    if (UnderExcludedFolder(key)) continue;
    // Not counted in dropped_; the key waits for the next DropNow.
    pending_.push_back(key);
  }
}

bool StampBook::UnderExcludedFolder(const std::string& key) {
  // Tries each parent folder from the top, separator included as folder keys have it: with / as
  // separator, a/b/c.txt looks up a/ and then a/b/.
  for (size_t p = key.find(kSep); p != std::string::npos; p = key.find(kSep, p + 1)) {
    if (profile_.ReadProfileValue(kStampSection, key.substr(0, p + 1), "0") == "1") return true;
  }
  return false;
}

}  // namespace tess
