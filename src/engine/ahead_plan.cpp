#include "engine/ahead_plan.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "platform/paths.h"
#include "profiles/copy_records.h"

namespace tess {

namespace {

// Copies ahead stop being looked for after this many files in a row that would not be
// copied (a run that copies here and there), until the next copy.
constexpr size_t kQuietFiles = 256;

// How long one look at a folder and its root serves the copies placed into it: as long
// as the profile holds a batch of stamps.
constexpr std::chrono::seconds kLookLasts{1};

}  // namespace

AheadPlan::AheadPlan(FileSystem& fs, const RunRoots& roots, int threads, const FileList& local,
                     const FileList& removable, const PairFacts& facts, StampBook& stamps,
                     const RunRenames& renames)
    : fs_(fs),
      local_(local),
      removable_(removable),
      facts_(facts),
      stamps_(stamps),
      renames_(renames),
      pool_(fs, roots.PinOf(true), roots.PinOf(false), threads) {}

void AheadPlan::TurnOf(size_t turn) {
  turn_ = turn;
  if (!active_) return;
  if (!foldersKnown_) {
    for (size_t i = 0; i < local_.Count(); ++i) KnowFolderOf(local_.FolderAt(i), false);
    for (size_t i = 0; i < removable_.Count(); ++i) KnowFolderOf(removable_.FolderAt(i), true);
    foldersKnown_ = true;
  }
  planned_ = std::max(planned_, turn + 1);
  const size_t end = local_.Count() + removable_.Count();
  size_t quiet = 0;
  while (planned_ < end && pool_.HasRoom()) {
    switch (OfferTurn(planned_)) {
      case Offer::Offered:
        quiet = 0;
        break;
      case Offer::NotACopy:
        if (++quiet == kQuietFiles) {
          active_ = false;
          return;
        }
        break;
      case Offer::FolderMissing:
        return;  // looked at again until its own turn has made the folder
    }
    ++planned_;
  }
}

AheadPlan::Offer AheadPlan::OfferTurn(size_t turn) {
  const bool localPass = turn < local_.Count();
  const FileList& list = localPass ? local_ : removable_;
  const size_t i = localPass ? turn : turn - local_.Count();
  const std::string rel = list.PathAt(i);
  if (renames_.Settled(rel)) return Offer::NotACopy;
  // The local pass settles every path of the local list.
  if (!localPass && local_.Contains(rel, list.KeyHashAt(i))) return Offer::NotACopy;
  // A profile without file stamps when the passes began holds only those of earlier
  // turns (a first run): nothing to read. Elsewhere the stamp as it stands now.
  ListedStamp s = StampSnapshot::FromText("");
  if (stamps_.HadStamps()) {
    stamps_.Peek(localPass, i, 1, peeked_);
    s = peeked_[0];
    if (s.kind == ListedStamp::Kind::NoDate) return Offer::NotACopy;
  }
  const Verdict v = Judge(rel, facts_.Listed(localPass, i, s.stamp, s.hash));
  if (v.kind != Verdict::Kind::Decided) return Offer::NotACopy;
  bool toRemovable;
  switch (v.decision) {
    case Decision::CopyToRemovable:
    case Decision::UpdateRemovable:
      toRemovable = true;
      break;
    case Decision::CopyToLocal:
    case Decision::UpdateLocal:
      toRemovable = false;
      break;
    default:
      return Offer::NotACopy;
  }
  // An update without a record sets the replaced copy aside first, in its turn.
  const bool update =
      v.decision == Decision::UpdateRemovable || v.decision == Decision::UpdateLocal;
  if (update && !v.byRecord) return Offer::NotACopy;
  // The first copy into a folder that is not there makes it, in its turn.
  const std::string_view folder = FolderPartOf(rel);
  if (!folder.empty() && knownFolders_[toRemovable].count(std::string(folder)) == 0)
    return Offer::FolderMissing;
  pool_.Offer(turn, rel, toRemovable ? Towards::Removable : Towards::Local);
  return Offer::Offered;
}

void AheadPlan::KnowFolderOf(std::string_view rel, bool removableSide) {
  std::unordered_set<std::string>& known = knownFolders_[removableSide];
  for (size_t p = rel.rfind(kSep); p != std::string::npos && p > 0; p = rel.rfind(kSep, p - 1)) {
    if (!known.emplace(rel.substr(0, p + 1)).second) break;  // and so are its parents
  }
}

bool AheadPlan::Placed(bool toRemovable, const std::string& rel, const Copies& copies,
                       RunRoots& roots, std::optional<FileState>& placed) {
  active_ = true;  // a run that copies: the next copies are looked for
  CopyAhead::Taken taken = pool_.Take(turn_, toRemovable ? Towards::Removable : Towards::Local);
  if (taken.failed) {
    // The copy made now meets the error again; the copies after it go first, so that it
    // meets the trees as a run that copies one file after the other.
    Forget();
    return false;
  }
  if (!taken.copy || taken.copy->targetLastWrite != (toRemovable ? copies.removable : copies.local))
    return false;
  SeenFolder& seen = seen_[toRemovable];
  const auto now = std::chrono::steady_clock::now();
  if (!seen.folder.known || seen.folder.rel != FolderPartOf(rel) || seen.places >= kPlacesPerLook ||
      now - seen.since >= kLookLasts) {
    seen.folder.known = false;  // the folder is resolved again as well
    if (!roots.StillThereFor(!toRemovable)) return false;
    seen.places = 0;
    seen.since = now;
  }
  if (!fs_.PlacePreparedCopy(*taken.copy, roots.PinOf(!toRemovable), rel, &seen.folder)) {
    LookAgain();  // and so do the threads that copy, for the copies after this one
    return false;
  }
  ++seen.places;
  placed = taken.copy->placed;
  return true;
}

bool AheadPlan::Forget() {
  LookAgain();
  planned_ = turn_ + 1;
  return pool_.DiscardAll();
}

}  // namespace tess
