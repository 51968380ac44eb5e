#pragma once
// Which files are copied ahead of their turn (copy_ahead.h): the next ones that Judge,
// as the listings and the stamps stand now, copies into a folder that is there. It reads
// the profile and the lists, never the trees: what its turn decides is what counts, and a
// copy made ahead that its turn does not take is thrown away.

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

  // The folders of rel (on the removable side or the local one) are there.
  void KnowFolderOf(std::string_view rel, bool removableSide);

  // Puts the copy of rel made ahead for this turn in place. False when there is none, or
  // when its target, as the copy found it, is not what the decision saw (copies), or
  // when it cannot be placed (the source or the target changed since, a folder moved, the
  // root gone): the file then takes the usual way, with its fresh look at the target.
  // Placing checks that the target is still the file the copy found, so it stands in for
  // that fresh look. Raises as PlacePreparedCopy.
  bool Placed(bool toRemovable, const std::string& rel, const Copies& copies, RunRoots& roots);

  // The run copies now: from here on the next copies are looked for again.
  void Copying() { active_ = true; }

  // Throws away every copy made ahead and looks for them again from the next turn on.
  // True when there was one.
  bool Forget();

 private:
  enum class Offer { Offered, NotACopy, FolderMissing };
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
};

}  // namespace tess
