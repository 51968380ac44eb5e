#pragma once
// The deletion guard's count: before the first change, what the passes would delete of a
// side's stamped files, decided as they decide (Judge). When that is more than half of
// them, and more than a few, the other side's folder is most likely the wrong one or not
// mounted, and the run asks first.

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/file_list.h"
#include "engine/pair_facts.h"
#include "engine/stamp_book.h"
#include "profiles/profile_store.h"

namespace tess {

// A side is asked about before it loses more than half of its stamped files, and more
// than this many.
inline constexpr size_t kBigDeletionFloor = 10;

struct Loss {
  size_t stamped = 0;  // files of the side with a stamp (pass-over stamps apart)
  size_t deleted = 0;  // of them, the ones the run would delete
};

// The positions of the files of each list that the other does not hold as spelled.
struct OneSided {
  std::vector<size_t> localOnly, removableOnly;
};
OneSided FilesOnOneSide(const FileList& local, const FileList& removable,
                        const PairFacts& facts);

// What the passes would delete of the side's files (sideIsLocal: the local list). A
// stamp that does not read counts as none here; the pass reports it when it comes to it.
// movedFrom: old paths of planned renames, which lose nothing. The stamps are read in
// batches: nothing changes the profile before the first change; a run's book (stamps)
// gives them from its snapshot while that holds. Raises as the drive's rules' size
// look-up.
Loss CountLoss(StampBook& stamps, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom);
// The same with the stamps read from the profile.
Loss CountLoss(ProfileStore& profile, const PairFacts& facts, const FileList& local,
               const FileList& removable, bool sideIsLocal,
               const std::unordered_set<std::string>& movedFrom);

inline bool IsBigLoss(const Loss& loss) {
  return loss.deleted > kBigDeletionFloor && loss.deleted * 2 > loss.stamped;
}

}  // namespace tess
