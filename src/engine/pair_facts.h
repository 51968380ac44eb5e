#pragma once
// Gathers what Judge needs to know of one file of the pair: its copies as the two
// listings show them (or as read afresh), the record that holds for its stamp, and the
// drive's rules. Values out; it reads the lists and what the run already holds, and
// through the drive's rules at most the size of a local file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/drive_rules.h"
#include "engine/file_list.h"
#include "engine/judge.h"
#include "engine/run_records.h"

namespace tess {

class PairFacts {
 public:
  // drive and records may be null while the trees are still being listed: then no drive
  // rule leaves a file out and the stamp rule decides. Pairs the two lists' entries once,
  // on up to threads threads: the lists must not change while this lives.
  PairFacts(const FileList& local, const FileList& removable, const DriveRules* drive,
            const RunRecords* records, int threads = 1);

  // The entry of the removable list spelled exactly as the local list's entry at
  // localIndex, or -1.
  int64_t PartnerOf(size_t localIndex) const {
    const uint32_t p = partner_[localIndex];
    return p < kTwin ? static_cast<int64_t>(p) : -1;
  }
  // True when the removable list holds the local list's entry at localIndex, in any case.
  bool RemovableHolds(size_t localIndex) const { return partner_[localIndex] != kNone; }
  // True when the local list holds the removable list's entry at removableIndex, in any
  // case.
  bool LocalHolds(size_t removableIndex) const { return localHolds_[removableIndex]; }
  // The same, spelled exactly so.
  bool LocalHoldsExactly(size_t removableIndex) const {
    return localHoldsExactly_[removableIndex];
  }

  // The file at index of the local list (localPass) or of the removable list, with its
  // stamp and the StampTextHash of the stamp's text. A file of the removable list that
  // the local list also holds is the local pass's: the caller leaves it to that pass.
  FileFacts Listed(bool localPass, size_t index, DateTime stamp, uint64_t stampHash) const;

  // rel with copies read afresh, for a new decision within its turn (its name was judged
  // at the first).
  FileFacts Fresh(const std::string& rel, DateTime stamp, uint64_t stampHash,
                  const Copies& copies) const;

 private:
  // partner_ past the removable list's positions: none, or a spelling in another case.
  static constexpr uint32_t kTwin = UINT32_MAX - 1, kNone = UINT32_MAX;

  void Complete(const std::string& rel, bool checkName, uint64_t stampHash, FileFacts& f) const;

  const FileList& local_;
  const FileList& removable_;
  const DriveRules* drive_;
  const RunRecords* records_;
  std::vector<uint32_t> partner_;  // by local position
  std::vector<bool> localHolds_, localHoldsExactly_;  // by removable position
};

}  // namespace tess
