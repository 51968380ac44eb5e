#include "engine/loss_guard.h"

#include <algorithm>

#include "engine/judge.h"
#include "engine/stamp_book.h"
#include "profiles/copy_records.h"

namespace tess {

OneSided FilesOnOneSide(const FileList& local, const FileList& removable) {
  OneSided sided;
  for (size_t i = 0; i < local.Count(); ++i)
    if (removable.IndexOfExact(local.Items()[i], local.KeyHashAt(i)) < 0)
      sided.localOnly.push_back(i);
  for (size_t i = 0; i < removable.Count(); ++i)
    if (local.IndexOfExact(removable.Items()[i], removable.KeyHashAt(i)) < 0)
      sided.removableOnly.push_back(i);
  return sided;
}

Loss CountLoss(ProfileStore& profile, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom) {
  const FileList& side = sideIsLocal ? local : removable;
  const FileList& other = sideIsLocal ? removable : local;
  Loss loss;
  std::vector<std::string> batch;
  for (size_t i = 0; i < side.Count(); ++i) {
    const size_t at = i % kStampReadBatch;
    if (at == 0)
      profile.ReadStampTextsInto(&side.Items()[i], std::min(kStampReadBatch, side.Count() - i),
                                 batch);
    const std::string& rel = side.Items()[i];
    DateTime stamp = 0.0;
    if (batch[at].empty() || !ParseDateTime(batch[at], stamp)) continue;
    if (stamp == 0.0 || stamp == kPassOverStamp) continue;
    ++loss.stamped;
    // Held on both sides (or as a case twin there): no deletion, whatever the verdict.
    if (other.Contains(rel, side.KeyHashAt(i))) continue;
    if (movedFrom.count(rel)) continue;
    const Verdict v = Judge(rel, facts.Listed(sideIsLocal, i, stamp, StampTextHash(batch[at])));
    loss.deleted += v.kind == Verdict::Kind::Decided && IsDeletion(v.decision);
  }
  return loss;
}

}  // namespace tess
