#pragma once
// Renames and moves seen as such: a file gone on one side since its record, and a new
// file there that is what the gone one was (the same size and last-write time), while
// the other side's copy of the gone file is unchanged since its record. The other
// side's copy is then renamed to the new path instead of being copied anew and deleted:
// the trees end as the copy and the deletion would leave them (same names, bytes and
// times; folders stay, as deletions leave them), at the cost of one rename.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/file_list.h"
#include "profiles/copy_records.h"

namespace tess {

struct PlannedRename {
  bool onRemovable = false;  // the rename is made on the drive (the file moved locally)
  std::string from, to;      // relative paths: the gone file and the new one
  FileState fromState;       // the copy to rename, as recorded (and listed)
  FileState toState;         // the new file on the side where it moved, as listed
};

// What the plan asks of the run about a path.
struct RenameFacts {
  // The record that holds for rel's stamp, or none (no stamp, or none that holds).
  std::function<std::optional<CopyRecord>(const std::string& rel)> recordOf;
  // rel has no stamp.
  std::function<bool(const std::string& rel)> unstamped;
  // The new file to (locally when movedLocally, else on the drive) holds the bytes of
  // the other side's copy of from.
  std::function<bool(bool movedLocally, const std::string& to, const std::string& from)> sameBytes;
};

// The renames of one run, from the two listings; localOnly and removableOnly: the
// positions of the files of each list that the other does not hold as spelled. A gone file and a new one are paired
// when they are the only two of their size and time, or, among a few alike, by their
// bytes; a name that differs from the old one in case alone is left to the rules for
// case twins. Never raises what the callbacks do not raise.
std::vector<PlannedRename> PlanRenames(const FileList& local, const FileList& removable,
                                       const std::vector<size_t>& localOnly,
                                       const std::vector<size_t>& removableOnly,
                                       const RenameFacts& facts);

// Renames the copy of r.from beneath to (the side where the rename is made) to r.to,
// making its folders, when the copies are still as planned: the new file beneath from
// unchanged, the old copy unchanged and, where the file system keeps no sub-second
// times, holding the new file's bytes. Never replaces a file. True when renamed, with
// the renamed copy's state in moved; false when anything differs or fails: nothing was
// renamed, and the run copies and deletes as usual. Raises nothing.
bool CarryOutRename(FileSystem& fs, const FolderPin& from, const FolderPin& to,
                    const PlannedRename& r, FileState& moved) noexcept;

}  // namespace tess
