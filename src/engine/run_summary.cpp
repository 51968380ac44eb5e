/*
 * Turns a run's tally and closing facts into the Japanese lines shown at its end. RunSummaryLines
 * picks one of two shapes: a dry run tells what a sync would do, a real run what was done. In
 * both, a run that did not complete says first why and how far it got, and a run with nothing to
 * report stops after a short text. The small formatters for counts, bytes and durations depend
 * only on their arguments, so they can be called on their own.
 */
#include "engine/run_summary.h"

#include <cstdio>

namespace tess {

std::string GroupedCount(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three.
    // For 12345 that is i = 2, with three left: 12,345. The i > 0 test keeps 123 from starting
    // with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string ByteText(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so a huge value grows in TB instead of running past the table. 1536
  // bytes never enter the loop and give 1.5 KB.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);  // "." whatever the locale
  return text;
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%lld秒", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld分%02lld秒", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    // Leftover seconds are dropped, not rounded: 3725 gives 1時間02分.
    std::snprintf(text, sizeof text, "%lld時間%02lld分", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  }
  return text;
}

namespace {

// Renames and equal files merely recorded count as changes too. LeftOut, Failed and Questions do
// not, so callers test those they care about beside this sum.
size_t Changes(const RunTally& t) {
  return t.CopiedToRemovable + t.CopiedToLocal + t.UpdatedRemovable + t.UpdatedLocal +
         t.DeletedRemovable + t.DeletedLocal + t.Renamed + t.EqualRecorded;
}

// "リムーバブル: コピー 3、更新 2、削除 1　ローカル: コピー 1、更新 0、削除 0"
std::string SidesText(const RunTally& t) {
  auto side = [](const char* name, size_t copied, size_t updated, size_t deleted) {
    return std::string(name) + ": コピー " + GroupedCount(copied) + "、更新 " +
           GroupedCount(updated) + "、削除 " + GroupedCount(deleted);
  };
  std::string text = side("リムーバブル", t.CopiedToRemovable, t.UpdatedRemovable, t.DeletedRemovable) +
                     "　" + side("ローカル", t.CopiedToLocal, t.UpdatedLocal, t.DeletedLocal);
  // Renames in place of copies, and equal copies recorded without one.
  if (t.Renamed > 0) text += "　名前の変更 " + GroupedCount(t.Renamed);
  if (t.EqualRecorded > 0) text += "　同じ内容 " + GroupedCount(t.EqualRecorded);
  return text;
}

std::string FilesText(const RunSummaryFacts& f) {
  return "確認したファイル " + GroupedCount(f.FilesOfPair) + " 個、所要時間 " +
         DurationText(f.Seconds);
}

// How a run that did not complete ended, and how far it got.
std::string EarlyEndText(const RunTally& t, const RunSummaryFacts& f) {
  // Stopped is tested before End, so a user's stop is named as such whatever End holds. An End not
  // named here reads as an error.
  const char* why = f.Stopped                              ? "中止したため"
                    : f.End == RunEnd::Cancelled           ? "キャンセルしたため"
                    : f.End == RunEnd::FolderNotCreated    ? "フォルダーを作成できなかったため"
                                                           : "エラーのため";
  // With nothing listed and nothing looked at, "so many of 0 files" would tell the reader nothing.
  if (f.FilesOfPair == 0 && t.FilesLookedAt == 0)
    return std::string("  ") + why + "、ファイルを確認する前に終了しました（所要時間 " +
           DurationText(f.Seconds) + "）";
  return std::string("  ") + why + "、ファイル " + GroupedCount(f.FilesOfPair) + " 個のうち " +
         GroupedCount(t.FilesLookedAt) + " 個まで確認して終了しました（所要時間 " +
         DurationText(f.Seconds) + "）";
}

}  // namespace

std::vector<std::string> RunSummaryLines(const RunTally& t, const RunSummaryFacts& f) {
  std::vector<std::string> lines;
  const bool completed = f.End == RunEnd::Completed;
  if (f.CheckOnly) {
    lines.push_back(completed ? "  確認のみのため、ファイルは何も変更していません（" + FilesText(f) + "）"
                              : EarlyEndText(t, f) + "。確認のみのため、ファイルは何も変更していません");
    // An open question is worth reporting even with no change counted, since its answer may lead
    // to one.
    if (Changes(t) == 0 && t.Questions == 0 && t.LeftOut == 0) {
      // Said only of a completed check: one that ended early cannot speak for the files it did not
      // reach.
      if (completed) lines.push_back("  同期しても変更はありません");
      return lines;
    }
    std::string would = "  同期すると　" + SidesText(t);
    if (t.Questions > 0)
      would += "　質問 " + GroupedCount(t.Questions) + " 件（「" + kQuestionMark + "」の行）";
    if (t.LeftOut > 0) would += "　対象外 " + GroupedCount(t.LeftOut);
    lines.push_back(would);
    return lines;
  }
  if (!completed) lines.push_back(EarlyEndText(t, f));
  // A failure or a file left out keeps the full lines, even when nothing was changed.
  if (Changes(t) == 0 && t.LeftOut == 0 && t.Failed == 0) {
    lines.push_back(completed ? "  変更はありませんでした（" + FilesText(f) + "）"
                              : "  ファイルは何も変更していません");
    return lines;
  }
  lines.push_back("  " + SidesText(t));
  std::string rest = "  対象外 " + GroupedCount(t.LeftOut) + "、失敗 " + GroupedCount(t.Failed) +
                     "、書き込み " + ByteText(t.BytesWritten);
  // A run that ended early has already given its file count and time in its first line.
  if (completed) rest += "、" + FilesText(f);
  lines.push_back(rest);
  if (t.Trashed > 0 && !f.TrashFolders.empty()) {
    std::string where;
    for (const std::string& folder : f.TrashFolders) where += (where.empty() ? "" : "、") + folder;
    lines.push_back("  削除・上書きしたファイル " + GroupedCount(t.Trashed) +
                    " 個はゴミ箱に移しました（元に戻せます）: " + where);
  }
  return lines;
}

}  // namespace tess
