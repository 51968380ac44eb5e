#pragma once
// The listing of a run's two trees, both gathered at once, each through the pin of its
// root. A root that is not there is made and listed again; when the profile has stamps,
// only after a question that gives the count of what its empty tree would cost the
// other side. A dry run makes no folder and takes a missing root as an empty tree.

#include <optional>

#include "engine/context.h"
#include "engine/drive_check.h"
#include "engine/file_list.h"
#include "engine/run_roots.h"
#include "engine/run_tally.h"
#include "engine/sync_run.h"

namespace tess {

struct PairLists {
  FileList& local;
  FileList& removable;
};

// Lists both trees into lists, then calls drive.AfterListing. Empty when both were
// listed; otherwise how the run ends (a question declined, a folder not made). Sets
// removableChanged when it made a folder on the drive. Raises the ErrorValue for the run
// to report: a listing that failed, a root whose path no longer leads to the folder
// pinned (path not found), AfterListing's. No gathering is under way when it returns or
// raises: the profile then serves the run's thread alone.
std::optional<RunEnd> ListPair(EngineContext& ctx, RunRoots& roots, bool checkOnly,
                               PairLists lists, DriveCheck& drive, RunTally& tally,
                               bool& removableChanged);

}  // namespace tess
