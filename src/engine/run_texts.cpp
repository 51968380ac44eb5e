/*
 * Joins fixed Japanese wording with paths, counts and times into the texts a run asks or logs. The
 * functions keep no state and choose nothing but which side to name and which note goes with it.
 * Parts are set apart by a bare CR, except for the one kCrLf in WhichWinsQuestion.
 */
#include "engine/run_texts.h"

#include "platform/datetime.h"
#include "engine/report.h"
#include "platform/paths.h"

namespace tess {
namespace {

constexpr const char* kCr = "\r";

std::string Counts(size_t stamped, size_t deleted) {
  // The total comes first in Japanese: Counts(120, 110) reads as 110 out of 120.
  return std::to_string(stamped) + " 個のうち " + std::to_string(deleted) + " 個";
}

}  // namespace

// doomed counts files on the side opposite the missing root. A missing local root warns of
// deletions from the drive outright, while a missing removable root says each local deletion will
// be confirmed.
std::string NewRootQuestion(const std::string& root, bool isLocal, size_t doomed) {
  const std::string count = std::to_string(doomed);
  return isLocal ? std::string("ローカルのフォルダーが見つかりません。") + kCr + root + kCr +
                       "作成して同期を続けますか？" + kCr + "（記録のあるファイル " + count +
                       " 個が、リムーバブルから削除されます）"
                 : std::string("リムーバブルのフォルダーが見つかりません。") + kCr + root + kCr +
                       "作成して同期を続けますか？" + kCr + "（記録のあるファイル " + count +
                       " 個について、ローカルのファイルを削除するか確認します）";
}

std::string BigLossLine(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                        size_t deleted) {
  const std::string losing = sideIsLocal ? "ローカル" : "リムーバブル";
  return emptyRoot + "  記録のあるファイルのほとんどがこのフォルダーにありません（" + losing +
         "の記録のあるファイル " + Counts(stamped, deleted) + "が削除の対象）";
}

std::string BigLossQuestion(const std::string& emptyRoot, bool sideIsLocal, size_t stamped,
                            size_t deleted) {
  // The folder that lacks the files is the suspect: the other side's.
  const char* emptySide = sideIsLocal ? "リムーバブル" : "ローカル";
  const std::string losing = sideIsLocal ? "ローカル" : "リムーバブル";
  // Only when the local side is losing does the text promise a question for each file.
  return std::string(emptySide) + "のフォルダーに、記録のあるファイルのほとんどがありません。" +
         kCr + emptyRoot + kCr + "このまま同期すると、" + losing + "の記録のあるファイル " +
         Counts(stamped, deleted) + "が削除されます" +
         (sideIsLocal ? "（ファイルごとに確認します）。" : "。") + kCr +
         "フォルダーが違うか、接続されていない可能性があります。" + kCr + "同期を続けますか？";
}

std::string WhichWinsQuestion(const char* firstPart, const std::string& rel, int64_t localTime,
                              int64_t removableTime) {
  // Yes stands for the local copy winning and No for the drive's; code that acts on the answer
  // must keep to this pairing.
  return std::string(firstPart) + kCrLf + "どちらを優先しますか？" + kCr + rel + kCr +
         "はい： ローカル -> リムーバブル　" + FormatDateTime(DateFromUnix(localTime)) + kCr +
         "いいえ： リムーバブル -> ローカル" + FormatDateTime(DateFromUnix(removableTime));
}

std::string LocalDeletionQuestion(const std::string& rel) {
  return std::string("リムーバブルで削除されています。") + kCr + "ローカルファイルを削除しますか？" +
         kCr + rel;
}

std::string RemovableDeletionQuestion(const std::string& rel, int64_t removableTime) {
  // No is more than a refusal here: the text offers to copy the drive's newer file back to the
  // local side, so its time is shown.
  return std::string("ローカルで削除されています。") + kCr +
         "リムーバブルのファイルは前回のコピーの後に更新されています。" + kCr +
         "リムーバブルのファイルを削除しますか？" + kCr + rel + kCr +
         "いいえ： リムーバブル -> ローカル" + FormatDateTime(DateFromUnix(removableTime));
}

}  // namespace tess
