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

DateTime StampBook::Read(const std::string& rel, bool count) {
  profile_.ReadStampTextInto(rel, text_);
  return Parse(text_, count, rel);
}

DateTime StampBook::Parse(const std::string& text, bool count, const std::string& rel) {
  lastHash_ = StampTextHash(text);
  if (text.empty()) return 0.0;
  if (count) ++seen_;
  DateTime stamp = 0.0;
  if (!ParseDateTime(text, stamp)) throw StampMismatch(profile_.ProfilePath(), rel);
  return stamp;
}

DateTime StampBook::ReadListed(const FileList& list, size_t index) {
  if (!fresh_ || index < batchFrom_ || index - batchFrom_ >= batch_.size()) {
    const size_t most = fresh_ ? std::min(2 * batch_.size(), kStampReadBatch) : 1;
    const size_t n = std::min(most, list.Count() - index);
    keys_.resize(n);
    for (size_t i = 0; i < n; ++i) keys_[i] = list.PathAt(index + i);
    profile_.ReadStampTextsInto(keys_.data(), n, batch_);
    batchFrom_ = index;
    fresh_ = true;
  }
  return Parse(batch_[index - batchFrom_], true, keys_[index - batchFrom_]);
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
  lastDrop_ = now;
  return true;
}

void StampBook::DropNow() {
  if (pending_.empty()) return;
  fresh_ = false;
  profile_.DeleteProfileValues(kStampSection, pending_);
  pending_.clear();
}

void StampBook::CollectStale(const FileList& local, const FileList& removable) {
  if (!hadStamps_) return;  // every stamp is one this run wrote for a listed file
  const size_t droppedDone = dropped_ - pending_.size();
  if (profile_.FileStampCount() + droppedDone <= seen_ + added_) return;
  for (const std::string& key : profile_.FileStampKeys()) {
    const size_t hash = FileList::KeyHash(key);
    if (local.Contains(key, hash) || removable.Contains(key, hash)) continue;
    DateTime stamp = 0.0;
    if (ParseDateTime(profile_.ReadStampText(key), stamp) && stamp == kPassOverStamp) continue;
    if (UnderExcludedFolder(key)) continue;
    pending_.push_back(key);
  }
}

bool StampBook::UnderExcludedFolder(const std::string& key) {
  for (size_t p = key.find(kSep); p != std::string::npos; p = key.find(kSep, p + 1)) {
    if (profile_.ReadProfileValue(kStampSection, key.substr(0, p + 1), "0") == "1") return true;
  }
  return false;
}

}  // namespace tess
