#pragma once
// One file, one failure: what goes wrong with one file leaves that file out with a log
// line that names it, its side and the cause, and the run goes on with the next file.
// Only what belongs to the run (a root gone, the profile, a full or pulled drive) ends
// it. The texts of those lines and of the reports that name a file live here.

#include <string>

#include "engine/file_list.h"
#include "engine/ports.h"
#include "engine/run_tally.h"
#include "platform/error.h"

namespace tess {

inline constexpr const char* kSideLocal = "ローカル";
inline constexpr const char* kSideRemovable = "リムーバブル";

inline const char* SideName(bool local) { return local ? kSideLocal : kSideRemovable; }

// What the run was doing with the file when it failed.
enum class FileAct { Copy, Delete };

// The file a step of the run is about, for what a failure of that step says.
struct FileStep {
  const std::string& rel;
  FileAct act;
  bool fromLocal;         // a copy's source, or the side a deletion removes from, is local
  bool leftOut = false;   // set when the step failed and the file was left out
};

// True for an error that belongs to the one file in hand: it cannot be read or written,
// it vanished, its name is taken by a folder or refused, it kept changing. A full disk,
// a device error and a missing folder belong to the run (or to the folder retry).
bool BelongsToOneFile(const ErrorValue& e) noexcept;

// For a copy that failed with e: true when the failure is the source's (it cannot be
// read, it vanished, it kept changing), false when it is the target's.
bool FailedAtSource(const ErrorValue& e) noexcept;

// The side that the failure e of step is about: a copy's source or target (FailedAtSource),
// a deletion's own side.
bool FailureOnLocalSide(const FileStep& step, const ErrorValue& e) noexcept;

// The log line of a file left out after e: rel, what could not be done, the side and
// the cause in words, then "[number] description", as
//   "a/b.txt  コピーできませんでした（ローカルのファイルを読み込めません）。次回の同期で再び試します  [70] 読み込みできません。"
std::string LeftOutLine(const std::string& rel, FileAct act, bool localSide, const ErrorValue& e);

// What a report adds after "[number] description" about the file it concerns:
// "  ローカル： a/b.txt"; empty for an empty rel.
std::string FileNamed(const std::string& rel, bool localSide);

// The line that stays in the pane after the report of a failure that ended the run:
// "a/b.txt  コピーに失敗したため同期を中止しました  [61] ...  リムーバブル： a/b.txt", or
// without a file "エラーのため同期を中止しました  [n] description".
std::string RunFailedLine(const std::string& rel, FileAct act, const ErrorValue& e,
                          const std::string& about);

// One line for each folder of list (the local tree's when local) that the listing could
// not read, each counted as left out.
void LogUnreadFolders(LogPane& pane, RunTally& tally, const FileList& list, bool local);

// True when rel lies in a folder that the other side's listing could not read: whether
// it is there is unknown, so it is neither copied nor deleted.
bool InUnreadFolder(const FileList& other, const std::string& rel);

// Error 13 for a stamp text that is no date-time, its description followed by the
// profile file and the key, so that the user can mend that line.
ErrorValue StampMismatch(const std::string& profilePath, const std::string& key);

}  // namespace tess
