#pragma once
// What one run did, counted as it goes: the end-of-run summary, the CLI's exit status
// and the run log read it. The run's thread alone writes it; a front end reads it after
// the run returned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tess {

struct RunTally {
  size_t CopiedToRemovable = 0;   // new on the drive
  size_t CopiedToLocal = 0;       // new on the local side
  size_t UpdatedRemovable = 0;    // replaced on the drive
  size_t UpdatedLocal = 0;        // replaced on the local side
  size_t DeletedRemovable = 0;    // removed from the drive (to its Trash or for good)
  size_t DeletedLocal = 0;        // removed from the local side
  size_t Trashed = 0;             // of the removals and replaced copies, the ones in a Trash
  size_t Renamed = 0;             // renamed on one side because they moved on the other
  size_t EqualRecorded = 0;       // equal on both sides: recorded without a copy or question
  size_t LeftOut = 0;             // left out with a line naming the file (tried next run)
  size_t Failed = 0;              // a copy or removal that failed (its line says so)
  size_t Questions = 0;           // the questions the run asked (or, in a dry run, would ask)
  uint64_t BytesWritten = 0;      // content bytes of the copies made
  size_t FilesLookedAt = 0;       // files of the pair looked at (each relative path once)
  std::vector<std::string> TrashFolders;  // the trash folders that took the Trashed files
};

}  // namespace tess
