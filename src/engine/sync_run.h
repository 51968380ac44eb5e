#pragma once
// The two-way reconciliation run.

#include <string>

#include "engine/context.h"

namespace tess {

struct SyncInputs {
  std::string LocalRoot;      // absolute, ends in the separator
  std::string RemovableRoot;  // absolute, ends in the separator
  bool CheckOnly = false;     // log the decisions, change nothing
};

// How a run ended.
enum class RunEnd {
  Completed,         // both passes done, completion line written
  Cancelled,         // Cancel in a prompt (or No/Cancel before using a new empty root)
  Failed,            // reported through ReportError
  FolderNotCreated,  // MakeFolderPath returned false after a path-not-found failure
  Refused,           // the roots are unusable (message shown, nothing changed)
};

// One run over the two trees of ctx.Profile's current profile. Catches and reports its
// own failures; only a failure inside that handling passes on to the caller.
RunEnd SyncFolders(EngineContext& ctx, const SyncInputs& inputs);

}  // namespace tess
