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
  for (size_t i = 0; i < removable.Count(); ++i)
    if (!facts.LocalHoldsExactly(i)) sided.removableOnly.push_back(i);
  return sided;
}

Loss CountLoss(ProfileStore& profile, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom) {
  const FileList& side = sideIsLocal ? local : removable;
  const FileList& other = sideIsLocal ? removable : local;
  Loss loss;
  std::vector<std::string> keys, batch;
  for (size_t i = 0; i < side.Count(); ++i) {
    const size_t at = i % kStampReadBatch;
    if (at == 0) {
      keys.resize(std::min(kStampReadBatch, side.Count() - i));
      for (size_t k = 0; k < keys.size(); ++k) keys[k] = side.PathAt(i + k);
      profile.ReadStampTextsInto(keys.data(), keys.size(), batch);
    }
    const std::string& rel = keys[at];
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
