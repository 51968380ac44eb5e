#include "engine/pair_facts.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace tess {

namespace {

// Lists this long are paired on several threads: two hash look-ups an entry, each a few
// cache misses away in a large list.
constexpr size_t kPairedAlone = 32768;

// Calls each(from, to) over [0, count) in about threads slices, on as many threads.
template <class Each>
void InSlices(size_t count, int threads, const Each& each) {
  const size_t slices = count < kPairedAlone ? 1 : static_cast<size_t>(std::max(threads, 1));
  const size_t step = (count + slices - 1) / std::max<size_t>(slices, 1);
  std::vector<std::future<void>> running;
  for (size_t from = step; from < count; from += step) {
    try {
      running.push_back(std::async(std::launch::async, each, from, std::min(count, from + step)));
    } catch (const std::system_error&) {
      each(from, std::min(count, from + step));  // no thread to be had: this one does it
    }
  }
  each(size_t{0}, std::min(count, step));
  for (std::future<void>& f : running) f.get();
}

}  // namespace

PairFacts::PairFacts(const FileList& local, const FileList& removable, const DriveRules* drive,
                     const RunRecords* records, int threads)
    : local_(local),
      removable_(removable),
      drive_(drive),
      records_(records),
      partner_(local.Count(), kNone),
      localHolds_(removable.Count(), false),
      localHoldsExactly_(removable.Count(), false) {
  InSlices(local.Count(), threads, [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const int64_t r = removable_.IndexOfExact(local_, i);
      if (r >= 0) partner_[i] = static_cast<uint32_t>(r);
      else if (removable_.Contains(local_, i)) partner_[i] = kTwin;
    }
  });
  // vector<bool> packs bits: one thread writes them all.
  for (uint32_t p : partner_)
    if (p < kTwin) localHolds_[p] = localHoldsExactly_[p] = true;
  for (size_t j = 0; j < removable.Count(); ++j)
    if (!localHolds_[j]) localHolds_[j] = local_.Contains(removable_, j);
}

FileFacts PairFacts::Listed(bool localPass, size_t index, DateTime stamp, uint64_t stampHash) const {
  FileFacts f;
  f.stamp = stamp;
  Copies& c = f.copies;
  const FileList& list = localPass ? local_ : removable_;
  const std::string rel = list.PathAt(index);
  if (localPass) {
    c.local = local_.LastWriteAt(index);
    c.localState = local_.StateAt(index);
    const int64_t r = PartnerOf(index);
    if (r >= 0) {
      c.removable = removable_.LastWriteAt(static_cast<size_t>(r));
      c.removableState = removable_.StateAt(static_cast<size_t>(r));
    } else {
      // Stamps ignore case but the local file system does not: acting on either
      // spelling could copy a twin and then delete the other copy as deleted since its
      // stamp.
      f.caseTwin = partner_[index] == kTwin;
    }
  } else {
    c.removable = removable_.LastWriteAt(index);
    c.removableState = removable_.StateAt(index);
  }
  Complete(rel, localPass, stampHash, f);
  return f;
}

FileFacts PairFacts::Fresh(const std::string& rel, DateTime stamp, uint64_t stampHash,
                           const Copies& copies) const {
  FileFacts f;
  f.stamp = stamp;
  f.copies = copies;
  Complete(rel, false, stampHash, f);
  return f;
}

void PairFacts::Complete(const std::string& rel, bool checkName, uint64_t stampHash,
                         FileFacts& f) const {
  if (f.stamp == kPassOverStamp) return;
  if (drive_) {
    const Copies& c = f.copies;
    try {
      f.driveLine = drive_->LeaveOutLine(rel, checkName, c.local ? &*c.local : nullptr,
                                         c.removable ? &*c.removable : nullptr);
    } catch (...) {
      // The size of the local copy cannot be read, or no memory for the line: the file
      // is left out all the same, with its path alone.
      f.driveLine = rel;
    }
  }
  if (records_ && f.stamp != 0.0) {
    f.record = records_->For(rel, stampHash);
    f.removableShift = records_->Shift();
  }
}

}  // namespace tess
