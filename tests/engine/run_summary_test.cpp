// The summary a run writes at its end, and the run log file: texts from counts, the log's
// order and bound.

#include "engine/run_summary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/run_log.h"
#include "engine/run_texts.h"
#include "support/engine_fixture.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::TempDir;

// A tally with the given counts and two fixed values the rows rely on: 1,234 files looked at, and
// 3 * 1024 * 1024 / 2 = 1,572,864 bytes, which reads as 1.5 MB.
RunTally Did(size_t toRemovable, size_t toLocal, size_t updated, size_t deletedRemovable) {
  RunTally t;
  t.CopiedToRemovable = toRemovable;
  t.CopiedToLocal = toLocal;
  t.UpdatedRemovable = updated;
  t.DeletedRemovable = deletedRemovable;
  t.FilesLookedAt = 1234;
  t.BytesWritten = 3 * 1024 * 1024 / 2;
  return t;
}

TEST(RunSummaryTest, EachEndSaysWhatWasDoneOrWouldBe) {
  RunTally questions = Did(2, 0, 0, 0);
  questions.Questions = 3;
  questions.BytesWritten = 0;
  // One update and two deletions make the three files the trash line counts.
  RunTally trashed = Did(0, 0, 1, 2);
  trashed.Trashed = 3;
  RunTally failed = Did(1, 0, 0, 0);
  failed.Failed = 1;
  failed.LeftOut = 2;
  failed.FilesLookedAt = 40;
  // No file counts, yet the bytes written are still 1.5 MB: the rows that use it show that "no
  // change" is decided by the counts of actions, not by the bytes.
  const RunTally nothing = Did(0, 0, 0, 0);
  RunTally none;  // nothing looked at
  RunTally moved = Did(0, 0, 0, 0);
  moved.Renamed = 1000;
  moved.EqualRecorded = 2;
  const std::string sides = "  リムーバブル: コピー 2、更新 0、削除 0　ローカル: コピー 1、更新 0、削除 0";
  // The facts hold, in order, the run's end, check only, stopped (中止 instead of キャンセル), the
  // seconds, the number of files, and the trash folders. A completed run prints the number from
  // the facts, so the first row says 50,000 although its tally looked at 1,234; a run that ended
  // early sets the tally's number against it, as in 40 of 100. Renames, equal copies, questions
  // and the trash line appear just in the rows that have them.
  const struct {
    const char* name;
    RunTally tally;
    RunSummaryFacts facts;
    std::vector<std::string> lines;
  } rows[] = {
      {"completed", Did(2, 1, 0, 0), {RunEnd::Completed, false, false, 75, 50000, {}},
       {sides, "  対象外 0、失敗 0、書き込み 1.5 MB、確認したファイル 50,000 個、所要時間 1分15秒"}},
      {"renames and equal copies", moved, {RunEnd::Completed, false, false, 1, 1234, {}},
       {"  リムーバブル: コピー 0、更新 0、削除 0　ローカル: コピー 0、更新 0、削除 0"
        "　名前の変更 1,000　同じ内容 2",
        "  対象外 0、失敗 0、書き込み 1.5 MB、確認したファイル 1,234 個、所要時間 1秒"}},
      {"no change", nothing, {RunEnd::Completed, false, false, 3, 1234, {}},
       {"  変更はありませんでした（確認したファイル 1,234 個、所要時間 3秒）"}},
      {"trash", trashed, {RunEnd::Completed, false, false, 0, 9, {"/h/.local/share/Trash", "/m/.Trash-1000"}},
       {"  リムーバブル: コピー 0、更新 1、削除 2　ローカル: コピー 0、更新 0、削除 0",
        "  対象外 0、失敗 0、書き込み 1.5 MB、確認したファイル 9 個、所要時間 0秒",
        "  削除・上書きしたファイル 3 個はゴミ箱に移しました（元に戻せます）: "
        "/h/.local/share/Trash、/m/.Trash-1000"}},
      {"check only", questions, {RunEnd::Completed, true, false, 0, 1234, {}},
       {"  確認のみのため、ファイルは何も変更していません（確認したファイル 1,234 個、所要時間 0秒）",
        "  同期すると　リムーバブル: コピー 2、更新 0、削除 0　ローカル: コピー 0、更新 0、削除 0"
        "　質問 3 件（「質問:」の行）"}},
      {"check only, nothing to do", nothing, {RunEnd::Completed, true, false, 0, 1234, {}},
       {"  確認のみのため、ファイルは何も変更していません（確認したファイル 1,234 個、所要時間 0秒）",
        "  同期しても変更はありません"}},
      {"stopped", failed, {RunEnd::Cancelled, false, true, 3725, 100, {}},
       {"  中止したため、ファイル 100 個のうち 40 個まで確認して終了しました（所要時間 1時間02分）",
        "  リムーバブル: コピー 1、更新 0、削除 0　ローカル: コピー 0、更新 0、削除 0",
        "  対象外 2、失敗 1、書き込み 1.5 MB"}},
      {"cancelled before a change", nothing, {RunEnd::Cancelled, false, false, 0, 1234, {}},
       {"  キャンセルしたため、ファイル 1,234 個のうち 1,234 個まで確認して終了しました（所要時間 0秒）",
        "  ファイルは何も変更していません"}},
      {"failed while listing", none, {RunEnd::Failed, false, false, 0, 0, {}},
       {"  エラーのため、ファイルを確認する前に終了しました（所要時間 0秒）",
        "  ファイルは何も変更していません"}},
      {"check only, ended early", nothing, {RunEnd::FolderNotCreated, true, false, 0, 2000, {}},
       {"  フォルダーを作成できなかったため、ファイル 2,000 個のうち 1,234 個まで確認して終了しました"
        "（所要時間 0秒）。確認のみのため、ファイルは何も変更していません"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RunSummaryLines(r.tally, r.facts), r.lines);
  }
}

// Whole bytes carry no decimals, larger units carry one, and TB is the largest unit, so 3 << 50
// bytes read 3072.0 TB. A negative duration counts as zero. From one hour on the seconds are
// dropped and hours do not turn into days: 90061 s is 25 h 1 min 1 s and reads 25時間01分.
TEST(RunSummaryTest, CountsBytesAndDurationsReadTheSameInEveryLocale) {
  EXPECT_EQ(GroupedCount(0), "0");
  EXPECT_EQ(GroupedCount(999), "999");
  EXPECT_EQ(GroupedCount(1000), "1,000");
  EXPECT_EQ(GroupedCount(1234567), "1,234,567");
  EXPECT_EQ(ByteText(0), "0 B");
  EXPECT_EQ(ByteText(1023), "1023 B");
  EXPECT_EQ(ByteText(1536), "1.5 KB");
  // The operand is widened first, because shifting a 32-bit int by 40 is undefined.
  EXPECT_EQ(ByteText(uint64_t{5} << 40), "5.0 TB");
  EXPECT_EQ(ByteText(uint64_t{3} << 50), "3072.0 TB");
  EXPECT_EQ(DurationText(-5), "0秒");
  EXPECT_EQ(DurationText(59), "59秒");
  EXPECT_EQ(DurationText(60), "1分00秒");
  EXPECT_EQ(DurationText(3599), "59分59秒");
  EXPECT_EQ(DurationText(90061), "25時間01分");
}

// ---- the run log ----

TEST(RunLogTest, EntryHasTheHeaderThenThePaneOldestFirst) {
  // The pane has its newest line on top, so the entry turns the order round and ends lines with a
  // bare \n. A lone \r inside a line becomes a space, which keeps one pane line one log line.
  const std::string done = kCompletion + std::string("x");
  EXPECT_EQ(RunLogEntry("2026/01/01 09:00:00  P", done + "\r\nb.txt  削除\r\na\rb.txt  ローカルへコピー\r\n"),
            "=== 2026/01/01 09:00:00  P\na b.txt  ローカルへコピー\nb.txt  削除\n" + done + "\n");
  // The summary lines below the completion line keep their own order behind it; reversing them
  // singly would put s2, s1 before it.
  EXPECT_EQ(RunLogEntry("h", done + "\r\n  s1\r\n  s2\r\nb\r\na\r\n"),
            "=== h\na\nb\n" + done + "\n  s1\n  s2\n");
  EXPECT_EQ(RunLogEntry("h", ""), "=== h\n");
}

// The runs take 10, 8 and 10 bytes, 28 together. A bound of 27 drops the first run whole, leaving
// 18, and a bound of 12 leaves just the third.
TEST(RunLogTest, BoundDropsTheOldestRunsWhole) {
  const std::string one = "=== 1\na\nb\n", two = "=== 2\nc\n", three = "=== 3\nd\ne\n";
  const std::string log = one + two + three;
  EXPECT_EQ(BoundedRunLog(log, log.size()), log);
  EXPECT_EQ(BoundedRunLog(log, log.size() - 1), two + three);
  EXPECT_EQ(BoundedRunLog(log, (two + three).size()), two + three);
  EXPECT_EQ(BoundedRunLog(log, three.size() + 2), three);
  // A run longer than the bound keeps its last lines.
  EXPECT_EQ(BoundedRunLog(log, 4), "d\ne\n");
  // Three bytes would reach into "d\n", so that line goes whole; with one byte not even "e\n"
  // fits, and nothing is left.
  EXPECT_EQ(BoundedRunLog(log, 3), "e\n");
  EXPECT_EQ(BoundedRunLog(log, 1), "");
}

// Each entry has 8 bytes: two make 16 and fit the bound of 20, the third would make 24, so the
// oldest goes. Neither state nor tessarine exists beforehand; the first append creates them.
TEST(RunLogTest, AppendMakesThePrivateFolderAndStaysBounded) {
  TempDir home;
  const std::string folder = home.Path() + "/state/tessarine";
  const std::string path = RunLogPathFor(folder, "work");
  EXPECT_EQ(path, folder + "/work.log");
  FileSystem& fs = test::RealFileSystem();
  AppendRunLog(fs, path, "=== 1\nx\n", 20);
  AppendRunLog(fs, path, "=== 2\ny\n", 20);
  EXPECT_EQ(ReadFile(path), "=== 1\nx\n=== 2\ny\n");
  AppendRunLog(fs, path, "=== 3\nz\n", 20);
  EXPECT_EQ(ReadFile(path), "=== 2\ny\n=== 3\nz\n");
  EntryInfo info;
  ASSERT_TRUE(fs.InspectEntry(folder, info));
  EXPECT_EQ(info.mode & 0777, 0700u);
  // Without a folder there is no path, rather than a file name in the working directory.
  EXPECT_EQ(RunLogPathFor("", "work"), "");
}

// An absolute XDG_STATE_HOME wins, a relative one is passed over for HOME, a trailing slash is not
// doubled, and with neither variable the folder is empty.
TEST(RunLogTest, FolderFollowsTheStateVariableOrHome) {
  const char* oldState = getenv("XDG_STATE_HOME");
  const char* oldHome = getenv("HOME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned;
  // afterwards the old pointers serve just to tell unset from set.
  const std::string keepState = oldState ? oldState : "", keepHome = oldHome ? oldHome : "";
  const struct {
    const char *state, *home, *folder;
  } rows[] = {
      {"/s/", "/h", "/s/tessarine"},
      {"relative", "/h/", "/h/.local/state/tessarine"},
      {nullptr, "/h", "/h/.local/state/tessarine"},
      {nullptr, nullptr, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder);
    r.state ? setenv("XDG_STATE_HOME", r.state, 1) : unsetenv("XDG_STATE_HOME");
    r.home ? setenv("HOME", r.home, 1) : unsetenv("HOME");
    EXPECT_EQ(RunLogFolder(), r.folder);
  }
  // The rows use EXPECT, which does not leave the test on a failure, so the process environment is
  // restored for later tests either way.
  oldState ? setenv("XDG_STATE_HOME", keepState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
  oldHome ? setenv("HOME", keepHome.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
}  // namespace tess
