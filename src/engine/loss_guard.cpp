/*
 * Works out, before anything is changed, which files sit on one side alone and how many stamped
 * files a side would lose. CountLoss drops entries by cheap tests first and builds a path and asks
 * Judge for the remainder.
 */
#include "engine/loss_guard.h"

#include <algorithm>

#include "engine/judge.h"
#include "engine/stamp_book.h"
#include "profiles/copy_records.h"

namespace tess {

OneSided FilesOnOneSide(const FileList& local, const FileList& removable,
                        const PairFacts& facts) {
  OneSided sided;
  for (size_t i = 0; i < local.Count(); ++i)
    if (facts.PartnerOf(i) < 0) sided.localOnly.push_back(i);
  // The exact test makes a case twin one-sided in both lists, matching PartnerOf, which gives -1
  // for a twin.
  for (size_t i = 0; i < removable.Count(); ++i)
    if (!facts.LocalHoldsExactly(i)) sided.removableOnly.push_back(i);
  return sided;
}

Loss CountLoss(StampBook& stamps, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom) {
  const FileList& side = sideIsLocal ? local : removable;
  Loss loss;
  std::vector<ListedStamp> batch;
  for (size_t i = 0; i < side.Count(); ++i) {
    const size_t at = i % kStampReadBatch;
    // Refilled each time at wraps to 0, so batch[at] belongs to entry i; the last request shrinks
    // to what is left.
    if (at == 0) stamps.Peek(sideIsLocal, i, std::min(kStampReadBatch, side.Count() - i), batch);
    const ListedStamp& s = batch[at];
    if (s.kind != ListedStamp::Kind::Date) continue;
    if (s.stamp == 0.0 || s.stamp == kPassOverStamp) continue;
    // Counted ahead of the skips below, so kept and renamed files still weigh in IsBigLoss: of 30
    // stamped, 16 deletions are big (32 > 30), 15 are not.
    ++loss.stamped;
    // Held on both sides (or as a case twin there): no deletion, whatever the verdict.
    if (sideIsLocal ? facts.RemovableHolds(i) : facts.LocalHolds(i)) continue;
    const std::string rel = side.PathAt(i);
    if (movedFrom.count(rel)) continue;
    const Verdict v = Judge(rel, facts.Listed(sideIsLocal, i, s.stamp, s.hash));
    loss.deleted += v.kind == Verdict::Kind::Decided && IsDeletion(v.decision);
  }
  return loss;
}

Loss CountLoss(ProfileStore& profile, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom) {
  StampBook stamps(profile, local, removable);
  return CountLoss(stamps, facts, local, removable, sideIsLocal, movedFrom);
}

}  // namespace tess
