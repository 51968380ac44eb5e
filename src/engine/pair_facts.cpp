#include "engine/pair_facts.h"

namespace tess {

FileFacts PairFacts::Listed(bool localPass, size_t index, DateTime stamp, uint64_t stampHash) const {
  FileFacts f;
  f.stamp = stamp;
  Copies& c = f.copies;
  const FileList& list = localPass ? local_ : removable_;
  const std::string rel = list.PathAt(index);
  if (localPass) {
    c.local = local_.LastWriteAt(index);
    c.localState = local_.StateAt(index);
    const size_t hash = local_.KeyHashAt(index);
    const int64_t r = removable_.IndexOfExact(rel, hash);
    if (r >= 0) {
      c.removable = removable_.LastWriteAt(static_cast<size_t>(r));
      c.removableState = removable_.StateAt(static_cast<size_t>(r));
    } else {
      // Stamps ignore case but the local file system does not: acting on either
      // spelling could copy a twin and then delete the other copy as deleted since its
      // stamp.
      f.caseTwin = removable_.Contains(rel, hash);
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
