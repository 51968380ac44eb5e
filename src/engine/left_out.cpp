/*
 * Sorts a failure by its error number and turns it into the wording of a log line. FailedAtSource
 * feeds FailureOnLocalSide, whose answer fits the localSide argument of LeftOutLine. Errors are
 * read or returned as values here, so throwing the result of StampMismatch is up to the caller.
 */
#include "engine/left_out.h"

#include <string>

#include "engine/report.h"

namespace tess {

namespace {

// The cause in words, after the side and "の".
std::string CauseOf(const ErrorValue& e, FileAct act) {
  // Asked before the switch because a read refusal can carry the permission number, whose case
  // below speaks of writing or deleting.
  if (IsReadRefusal(e)) return "ファイルを読み込めません";
  switch (e.Number()) {
    case kErrFileNotFound:
      return "ファイルが同期中になくなりました";
    case kErrFileInUse:
      return "ファイルがコピー中に変更され続けました";
    case kErrBadFileName:
      return "ファイルシステムがこの名前を受け付けません";
    case kErrPathFileAccess:
      return "同じ名前のフォルダーがあるか、この名前のファイルを置けません";
    case kErrPermissionDenied:
      return act == FileAct::Copy ? "ファイルに書き込めません" : "ファイルを削除できません";
    default:
      return "ファイルを扱えません";
  }
}

}  // namespace

bool BelongsToOneFile(const ErrorValue& e) noexcept {
  switch (e.Number()) {
    case kErrBadFileName:
    case kErrFileNotFound:
    case kErrFileInUse:
    case kErrPermissionDenied:
    case kErrPathFileAccess:
      return true;
    default:
      return false;
  }
}

bool FailedAtSource(const ErrorValue& e) noexcept {
  return IsReadRefusal(e) || e.Number() == kErrFileNotFound || e.Number() == kErrFileInUse;
}

std::string LeftOutLine(const std::string& rel, FileAct act, bool localSide, const ErrorValue& e) {
  return rel + "  " + (act == FileAct::Copy ? "コピー" : "削除") + "できませんでした（" +
         SideName(localSide) + "の" + CauseOf(e, act) + "）。次回の同期で再び試します  [" +
         std::to_string(e.Number()) + "] " + e.Description();
}

bool FailureOnLocalSide(const FileStep& step, const ErrorValue& e) noexcept {
  // A copy's target is the side opposite its source: with fromLocal true, kErrPathFileAccess gives
  // false (removable), while kErrFileInUse gives true (local). A deletion skips this line, as it
  // has one side.
  if (step.act == FileAct::Copy && !FailedAtSource(e)) return !step.fromLocal;
  return step.fromLocal;
}

std::string RunFailedLine(const std::string& rel, FileAct act, const ErrorValue& e,
                          const std::string& about) {
  // about is appended as it comes, so it must bring its own leading spaces, as the text from
  // FileNamed does.
  const std::string detail =
      "  [" + std::to_string(e.Number()) + "] " + e.Description() + about;
  if (rel.empty()) return "エラーのため同期を中止しました" + detail;
  return rel + "  " + (act == FileAct::Copy ? "コピー" : "削除") +
         "に失敗したため同期を中止しました" + detail;
}

ErrorValue StampMismatch(const std::string& profilePath, const std::string& key) {
  return ErrorValue(kErrTypeMismatch, kProductName,
                    DescriptionOf(kErrTypeMismatch) + "  プロファイル： " + profilePath +
                        "  キー： " + key);
}

void LogUnreadFolders(LogPane& pane, RunTally& tally, const FileList& list, bool local) {
  for (const std::string& folder : list.UnreadFolders) {
    ++tally.LeftOut;
    AddLogLine(pane, folder + "  " + SideName(local) +
                         "のフォルダーを読み込めないため、中のファイルは同期しません  [" +
                         std::to_string(kErrPermissionDenied) + "] " + kReadRefusedText);
  }
}

bool InUnreadFolder(const FileList& other, const std::string& rel) {
  // A plain, case-sensitive prefix test: a folder must end in its separator, or "a/b" would also
  // match "a/bc.txt". An empty entry matches every path.
  for (const std::string& folder : other.UnreadFolders)
    if (rel.starts_with(folder)) return true;
  return false;
}

std::string FileNamed(const std::string& rel, bool localSide) {
  if (rel.empty()) return {};
  return std::string("  ") + SideName(localSide) + "： " + rel;
}

}  // namespace tess
