#pragma once
// A removable drive that is full: the run stops copying to it, and since what it deleted
// there went to the drive's own Trash (which frees nothing), it says how much that Trash
// holds of this tree's files and offers to empty those entries.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/context.h"

namespace tess {

// One entry of a drive's trash: its info file and its file, by full path.
struct DriveTrashEntry {
  std::string info, file;
  uint64_t size = 0;
};

// The entries of the trash on the drive that holds removableRoot whose original path lies
// in removableRoot: what runs of this pair put there (the trash at the drive's top folder,
// $topdir/.Trash/$uid or $topdir/.Trash-$uid). Empty when there is none. Never raises.
std::vector<DriveTrashEntry> OwnDriveTrashEntries(EngineContext& ctx,
                                                  const std::string& removableRoot) noexcept;

// After copies to a full drive were stopped: a log line with what the drive's trash holds
// of this tree and, when it holds anything, the question whether to empty those entries
// (はい / いいえ, いいえ the default). Yes deletes them for good. Never raises.
void OfferToEmptyDriveTrash(EngineContext& ctx, const std::string& removableRoot) noexcept;

// "12.3 MB" and the like, for the messages.
std::string SizeText(uint64_t bytes);

}  // namespace tess
