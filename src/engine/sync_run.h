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
  Cancelled,         // Cancel in a prompt (or No/Cancel in a question before the first
                     // change: a new empty root, a side about to lose most of its files),
                     // or stopped between two files through ctx.Progress (stop line written)
  Failed,            // reported through ReportError
  FolderNotCreated,  // MakeFolderPath returned false after a path-not-found failure
  Refused,           // the roots are unusable (message shown, nothing changed)
  DriveNotConnected, // the paired drive is not mounted, or the removable root's drive
                     // is not there (message shown, nothing written)
};

// The lock file that keeps a second run off a profile: a hidden file beside the profile,
// so that the profile list never shows it.
std::string RunLockPathFor(const std::string& programFolder, const std::string& profileName);

// Shown when another run (window or CLI) holds the profile's lock.
inline constexpr const char* kMsgProfileBusy =
    "このプロファイルは別の同期処理で使用中です。\r終わってから、もう一度実行してください。";

// One run over the two trees of ctx.Profile's current profile. Catches and reports its
// own failures; only a failure inside that handling passes on to the caller.
RunEnd SyncFolders(EngineContext& ctx, const SyncInputs& inputs);

}  // namespace tess
