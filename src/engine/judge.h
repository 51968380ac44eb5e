#pragma once
// One verdict per file: what the run does with a relative path, from all that is known of
// it. The count before the first change, the copies made ahead and the two passes all ask
// here and nowhere else, so that the count predicts what the passes do and a copy made
// ahead is one that its turn takes.
//
// Pure: the caller gathers the facts (the stamp, its record, the listed copies, the
// drive's rules); nothing here reads a file or the profile.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/decision.h"
#include "platform/file_state.h"
#include "profiles/copy_records.h"

namespace tess {

// The last-write times (unix seconds) of a file's two copies, and their whole states;
// empty: no copy there.
struct Copies {
  std::optional<int64_t> local, removable;
  std::optional<FileState> localState, removableState;
};

struct FileFacts {
  DateTime stamp = 0.0;                // 0: none; kPassOverStamp: the file is passed over
  std::optional<CopyRecord> record;    // the record written with that stamp, if one is
  int64_t removableShift = 0;          // the drive's clock against its records, seconds
  Copies copies;
  bool caseTwin = false;  // the other side holds the name only in another case
  std::string driveLine;  // the drive's rules leave the file out with this line
};

struct Verdict {
  enum class Kind {
    Decided,     // decision says what to do
    PassedOver,  // a pass-over stamp: nothing, and no line
    LeftOut,     // nothing, with line
  };
  Kind kind = Kind::Decided;
  Decision decision = Decision::Nothing;
  bool byRecord = false;  // the record decided (an unchanged copy is proven so)
  bool driveRule = false; // LeftOut by the drive's rules (counted as left out)
  std::string line;
};

// In this order: a pass-over stamp; the drive's rules; a case twin; then the record
// where one holds for the stamp and both copies' states are known, else the stamp rule.
Verdict Judge(const std::string& rel, const FileFacts& facts);

}  // namespace tess
