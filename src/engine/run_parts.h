#pragma once
// What a run holds while it works, shared by the run (its phases) and its acts on each
// file (file_acts.h): the owners beneath it, the two lists and what the run has come to.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "engine/ahead_plan.h"
#include "engine/context.h"
#include "engine/drive_rules.h"
#include "engine/file_list.h"
#include "engine/pair_facts.h"
#include "engine/removal.h"
#include "engine/run_questions.h"
#include "engine/run_records.h"
#include "engine/run_renames.h"
#include "engine/run_roots.h"
#include "engine/run_tally.h"
#include "engine/stamp_book.h"
#include "engine/sync_run.h"
#include "platform/error.h"
#include "platform/paths.h"

namespace tess {

using Step = std::optional<RunEnd>;  // empty: go on; otherwise how the run ends

// What the run has come to, beyond its owners.
struct RunState {
  int64_t start = 0;              // unix seconds when the run began
  size_t pairFiles = 0;           // files of the pair, once both trees are listed
  bool stopped = false;           // the user stopped the run between two files
  bool removableChanged = false;  // set after a change there: flush the drive
  bool driveFull = false;         // a copy found the drive full: no more copies
  bool dropReported = false;      // a failed drop of stamps was reported
  std::optional<ErrorValue> heldStampsLost;  // a write of held stamps failed before a question
  std::unordered_set<std::string> decidedInTheWay;  // files decided as in a folder's way
};

struct RunParts {
  RunParts(EngineContext& c, const SyncInputs& in)
      : ctx(c),
        checkOnly(in.CheckOnly),
        tally(c.Tally ? *c.Tally : ownTally),
        roots(c.FileSys, WithSep(in.LocalRoot), WithSep(in.RemovableRoot)),
        stamps(c.Profile, local, removable),
        questions(c, tally) {
    tally = RunTally();
  }
  RunParts(const RunParts&) = delete;
  RunParts& operator=(const RunParts&) = delete;

  EngineContext& ctx;
  const bool checkOnly;
  RunTally ownTally;  // where the run counts when nobody reads the count
  RunTally& tally;    // what the run did so far
  RunRoots roots;
  FileList local, removable;
  StampBook stamps;
  RunQuestions questions;
  RunRenames renames;                 // planned before the guard, made before the passes
  std::optional<Removal> removal;     // made when the run starts
  std::optional<DriveRules> drive;    // made once the removable root is listed
  std::optional<RunRecords> records;  // made once both trees are listed
  std::optional<PairFacts> facts;     // from then on
  std::optional<AheadPlan> ahead;     // after the pins: it copies beneath them
  RunState state;
};

}  // namespace tess
