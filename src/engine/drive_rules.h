#pragma once
// What a run does with files that a removable drive cannot take as they are: names its
// file system cannot hold, last-write times that no stamp can settle, and sources that
// another program keeps writing. Each is left out with a log line and the run goes on.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/context.h"
#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/fs_kind.h"

namespace tess {

// Why the name rules of a file system of kind refuse the relative path rel (any of its
// folder or file names), as the text of the log line; empty when they take it. FAT,
// exFAT and NTFS refuse the characters " * : < > ? \ |, control characters, names that
// are not UTF-8, names of more than 255 UTF-16 units and names that end in "." or a
// blank (Windows drops those, so the name would come back as another file); fusefat
// refuses every name outside ASCII too (and loses the file that it was to rename).
std::string DriveNameProblem(const std::string& rel, FsKind kind);

// The largest file, in bytes, that a file system of kind can hold: 4 GiB - 1 on FAT,
// no limit (the largest value) elsewhere. The one place for a drive's size limit.
uint64_t DriveFileSizeLimit(FsKind kind);

class DriveRules {
 public:
  // The removable root must exist (it has been listed). runStartUnix: the start of the
  // run, unix seconds. localRoot: where the sizes of local files are looked up for the
  // drive's size limit (none looked up when empty).
  DriveRules(EngineContext& ctx, const std::string& removableRoot, int64_t runStartUnix,
             const std::string& localRoot = {});

  // Notes the folders of the local tree, for the case rules of a drive whose names ignore
  // case (FAT, exFAT): there, a file whose name is a folder's in another case, and a
  // folder spelled in two cases, cannot be held as they are. Nothing on other drives.
  void NoteLocalFolders(const FileList& local);

  // The log line when the run leaves rel out, or empty when it takes rel; nothing logged:
  // with checkName, the drive cannot hold its name, or (a local copy there) the local
  // file is larger than the drive can hold; or the last-write time of a copy that is
  // there (a non-null time, unix seconds) lies more than a day after the run's start.
  // Raises what the size look-up of a local file raises.
  std::string LeaveOutLine(const std::string& rel, bool checkName, const int64_t* localTime,
                           const int64_t* removableTime) const;

  // Logs line (one of LeaveOutLine's) and counts the file as left out. Never raises.
  void LeftOutWith(const std::string& line) noexcept;

  // TransferFile of rel from one pinned root to the other. False (after its log line)
  // when the file is left for the next run: the target's file system refused the name
  // (52), or the source kept changing while it was copied (55). Raises as that
  // TransferFile for everything else, LinkOnTheWay included.
  bool Transfer(const std::string& rel, const FolderPin& from, const FolderPin& to,
                Towards direction);

  // True after the line for an error that leaves rel for the next run (52, 55; direction
  // as TransferFile's, it names the side that refused a name).
  bool LeftForNextRun(const std::string& rel, const ErrorValue& e, Towards direction);

 private:
  void CountLeftOut() noexcept;  // one more file left out with its line

  EngineContext& ctx_;
  FsKind kind_;
  int64_t futureLimit_;
  std::string localRoot_;
  uint64_t sizeLimit_;
  // Folded local folder path (no trailing separator) -> its first spelling in the list.
  std::unordered_map<std::string, std::string> localFolders_;
};

}  // namespace tess
