#pragma once
// Gathers what Judge needs to know of one file of the pair: its copies as the two
// listings show them (or as read afresh), the record that holds for its stamp, and the
// drive's rules. Values out; it reads the lists and what the run already holds, and
// through the drive's rules at most the size of a local file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/drive_rules.h"
#include "engine/file_list.h"
#include "engine/judge.h"
#include "engine/run_records.h"

namespace tess {

class PairFacts {
 public:
  // drive and records may be null while the trees are still being listed: then no drive
  // rule leaves a file out and the stamp rule decides.
  PairFacts(const FileList& local, const FileList& removable, const DriveRules* drive,
            const RunRecords* records)
      : local_(local), removable_(removable), drive_(drive), records_(records) {}

  // The file at index of the local list (localPass) or of the removable list, with its
  // stamp and the StampTextHash of the stamp's text. A file of the removable list that
  // the local list also holds is the local pass's: the caller leaves it to that pass.
  FileFacts Listed(bool localPass, size_t index, DateTime stamp, uint64_t stampHash) const;

  // rel with copies read afresh, for a new decision within its turn (its name was judged
  // at the first).
  FileFacts Fresh(const std::string& rel, DateTime stamp, uint64_t stampHash,
                  const Copies& copies) const;

 private:
  void Complete(const std::string& rel, bool checkName, uint64_t stampHash, FileFacts& f) const;

  const FileList& local_;
  const FileList& removable_;
  const DriveRules* drive_;
  const RunRecords* records_;
};

}  // namespace tess
