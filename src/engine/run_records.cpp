#include "engine/run_records.h"

#include <cstdlib>
#include <map>

#include "engine/decision.h"

namespace tess {
namespace {

constexpr int64_t kQuarterHour = 15 * 60;
constexpr int64_t kLongestShift = 26 * 60 * 60;  // zones reach from -12:00 to +14:00
// Fewer shifted copies than this are taken as edits.
constexpr size_t kShiftFloor = 2;
// A shift moves most recorded copies: when none of the first this many moved, there is
// none, and the rest of a large drive need not be looked up.
constexpr size_t kShiftSample = 64;

std::string ShiftText(int64_t seconds) {
  const int64_t minutes = std::llabs(seconds) / 60;
  std::string mm = std::to_string(minutes % 60);
  if (mm.size() < 2) mm = "0" + mm;
  return std::string(seconds < 0 ? "-" : "+") + std::to_string(minutes / 60) + ":" + mm;
}

}  // namespace

RunRecords::RunRecords(FileSystem& fs, const std::string& path, const std::string& localRoot,
                       const std::string& removableRoot)
    : book_(fs, path, localRoot + "\n" + removableRoot) {
  book_.Load();
}

std::optional<CopyRecord> RunRecords::For(const std::string& rel, uint64_t stampHash) const {
  std::optional<CopyRecord> record = book_.Find(rel);
  if (record && record->stampHash != stampHash) record.reset();
  return record;
}

std::string RunRecords::FindShift(const FileList& removable) {
  shift_ = 0;
  if (book_.Count() == 0) return {};
  size_t recorded = 0;
  std::map<int64_t, size_t> moves;
  for (size_t i = 0; i < removable.Count(); ++i) {
    const std::optional<CopyRecord> record = book_.Find(removable.PathAt(i));
    if (!record) continue;
    ++recorded;
    const FileState now = removable.StateAt(i);
    const FileState& was = record->removable;
    const int64_t d = now.sec - was.sec;
    if (d != 0 && d % kQuarterHour == 0 && std::llabs(d) <= kLongestShift &&
        now.size == was.size && now.nsec == was.nsec)
      ++moves[d];
    if (recorded == kShiftSample && moves.empty()) return {};
  }
  size_t most = 0;
  for (const auto& [d, n] : moves) {
    if (n > most) {
      most = n;
      shift_ = d;
    }
  }
  if (most < kShiftFloor || most * 2 <= recorded) {
    shift_ = 0;
    return {};
  }
  return "  リムーバブルのファイル " + std::to_string(most) + " 個の時刻が一律に " +
         ShiftText(shift_) + " ずれています。ドライブの時刻のずれとして扱い、コピーしません";
}

bool RunRecords::OnlyShifted(const CopyRecord& record, const FileState& removableNow) const {
  return shift_ != 0 && removableNow != record.removable &&
         !DiffersFromRecord(removableNow, record.removable, shift_);
}

void RunRecords::Put(const std::string& rel, const std::string& stampText, const FileState& local,
                     const FileState& removable) {
  book_.Put(rel, stampText, local, removable);
}

void RunRecords::Compact(const FileList& local, const FileList& removable, size_t removed) {
  // A few records of removed files cost little and go with a later rewrite.
  const bool many = removed * 8 > book_.Count();
  book_.Compact([&](std::string_view rel) {
    const std::string key(rel);
    const size_t hash = FileList::KeyHash(key);
    return local.IndexOfExact(key, hash) >= 0 || removable.IndexOfExact(key, hash) >= 0;
  }, many);
}

}  // namespace tess
