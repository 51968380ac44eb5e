#pragma once
// Which files are copied ahead of their turn (copy_ahead.h): the next ones that Judge,
// as the listings and the stamps stand now, copies into a folder that is there. It reads
// the profile and the lists, never the trees: what its turn decides is what counts, and a
// copy made ahead that its turn does not take is thrown away.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/copy_ahead.h"
#include "engine/file_list.h"
#include "engine/judge.h"
#include "engine/pair_facts.h"
#include "engine/run_renames.h"
#include "engine/run_roots.h"
#include "engine/stamp_book.h"

namespace tess {

class AheadPlan {
 public:
  // Everything named outlives the plan; roots are pinned.
  AheadPlan(FileSystem& fs, const RunRoots& roots, int threads, const FileList& local,
            const FileList& removable, const PairFacts& facts, StampBook& stamps,
            const RunRenames& renames);

  // The file whose turn it is (its place in the two passes: the local list's, then the
  // removable list's), and the next files to copy ahead while it is dealt with.
  void TurnOf(size_t turn);

  // See CopyAhead::AwaitEach.
  void AwaitEachCopy() { pool_.AwaitEach(); }

  // The folders of rel (on the removable side or the local one) are there.
  void KnowFolderOf(std::string_view rel, bool removableSide);
  // The turn in hand has just made the folders of rel: the next copies into them are
  // made while it copies its own file.
  void FolderMade(const std::string& rel, bool removableSide) {
    KnowFolderOf(rel, removableSide);
    TurnOf(turn_);
  }

  // Puts the copy of rel made ahead for this turn in place. False when there is none, or
  // when its target, as the copy found it, is not what the decision saw (copies), or
  // when it cannot be placed (the source or the target changed since, a folder moved, the
  // root gone): the file then takes the usual way, with its fresh look at the target.
  // Placing checks that the target is still the file the copy found, so it stands in for
  // that fresh look. placed: the copy's state as placed, where the file system kept it
  // as written (else empty: look). Raises as PlacePreparedCopy.
  //
  // The target's root is looked at, and its folder resolved beneath the pin, for the
  // first copy placed into each folder, and again after kPlacesPerLook copies into it,
  // after a second, and after LookAgain; in between, each copy goes through the folder
  // so found, which the pin holds (no path is followed), and is placed only while its
  // source and its target are as the copy found them.
  bool Placed(bool toRemovable, const std::string& rel, const Copies& copies, RunRoots& roots,
              std::optional<FileState>& placed);

  // The run copies now (in its turn, which takes as long as it takes): from here on the
  // next copies are looked for again, and the folders are looked at afresh.
  void Copying() {
    active_ = true;
    LookAgain();
  }

  // Time passed that the run does not control (a question): the next copy placed on
  // either side looks at its root and resolves its folder again.
  void LookAgain() {
    seen_[0].folder.known = seen_[1].folder.known = false;
    pool_.LookAgain();
  }

  // Throws away every copy made ahead and looks for them again from the next turn on.
  // True when there was one.
  bool Forget();

  // Most copies placed into one folder on one look at it and its root; as many as the
  // stamps that one batch of the profile holds.
  static constexpr size_t kPlacesPerLook = 64;

 private:
  enum class Offer { Offered, NotACopy, FolderMissing };

  // The folder that one side's copies were last placed in, and that look's use.
  struct SeenFolder {
    PlacedFolder folder;
    size_t places = 0;
    std::chrono::steady_clock::time_point since;
  };
  Offer OfferTurn(size_t turn);

  FileSystem& fs_;
  const FileList& local_;
  const FileList& removable_;
  const PairFacts& facts_;
  StampBook& stamps_;
  const RunRenames& renames_;
  CopyAhead pool_;
  size_t turn_ = 0;      // the file in hand
  size_t planned_ = 0;   // the next turn to look at
  bool active_ = false;  // the run copies: look for copies ahead
  bool foldersKnown_ = false;
  std::unordered_set<std::string> knownFolders_[2];  // there locally [0], on the drive [1]
  std::vector<ListedStamp> peeked_;  // the stamp of the turn looked at
  SeenFolder seen_[2];   // locally [0], on the drive [1]
};

}  // namespace tess
