/*
 * Runs whole syncs between a local and a removable folder and checks what they leave behind: both
 * trees, the stored stamps, the text pane, the event log and the message boxes. A test writes a
 * profile and files with chosen times, queues answers for the questions it expects, starts the
 * run, then reads the results back. The clock, the prompts and the file system come from the
 * fixture, so times, answers and failing calls are under the test's control. Answers and faults
 * must be set before the run, which takes them while it works. Two tables carry the per-file
 * decisions and the failing calls; separate tests cover prompts, missing or refused roots, dropped
 * stamps and flushing.
 */
#include "engine/sync_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/error.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kT;
using test::MakeDirs;
using test::Snapshot;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

// TwoTrees brings the two folders, the profile, the clock and the helpers that start a run; this
// class adds the reading of stamps. Tests that need other roots make their own folders and pass
// them to SyncOn.
class SyncRunTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  // "none", "new" (written by this run) or the stored text.
  std::string StampOf(const std::string& key) {
    // An empty text is reported as "none", so a caller cannot tell a missing key from whatever
    // else reads as empty.
    const std::string text = f.profile.ReadStampText(key);
    if (text.empty()) return "none";
    // "new" is recognised by its time alone. A profile that stores StampAt(clock.at) beforehand
    // would therefore make a stamp the run never touched look new, so stored stamps must differ
    // from the run's clock.
    return text == StampAt(clock.at) ? "new" : text;
  }
};

// ---- the decision tables, row by row ----

enum class Stamp { None, Empty, PassOver, AtT };

// One row of a decision table: how a.txt starts out, the answers to give, and the state expected
// afterwards. The rows use designated initializers, which must follow the order of the members
// here, so moving a member means reordering the rows too.
struct RowCase {
  const char* name;
  Stamp stamp;
  // An offset of 0 is a real file dated exactly at the stamp's time, which is why "no file" needs
  // a negative value.
  int local;      // mtime kT + local; -1: no local file
  int removable;  // mtime kT + removable; -1: no removable file
  bool checkOnly;
  // Doubles as the expected number of questions: an empty list says the run must ask nothing.
  std::vector<MsgResult> answers;
  std::string lines;  // the pane without the completion line; "(not completed)" + text
  // Trees in the form Snapshot gives, such as "a.txt=L\n"; an empty string is an empty tree.
  std::string localAfter, removableAfter;
  std::string stampAfter;  // "none", "new", "kept"
  // The Cancel rows are the ones that override this.
  RunEnd end = RunEnd::Completed;
};

// A class of its own, because TEST_P needs a fixture that knows its parameter type while the
// TEST_F cases stay on plain SyncRunTest.
class DecisionRows : public SyncRunTest, public ::testing::WithParamInterface<RowCase> {};

// Sets up one file from the row, runs once and compares everything the run can have touched. The
// checks are EXPECT, so a wrong decision shows its effect on the pane, both trees and the stamp in
// one failure report.
TEST_P(DecisionRows, DecideAsTheTablesSay) {
  const RowCase& c = GetParam();
  // The pass-over date is also the value for None and Empty rows, where nothing is stored. That
  // does no harm: StampOf gives "none" or "new" there, neither of which equals this date, so
  // "kept" cannot be reported by mistake.
  const std::string stored = c.stamp == Stamp::AtT ? StampAt(kT) : "1899/12/31";
  // Three different starting points: no line for the file, a line with nothing after the equals
  // sign, and a line with a date. The second must behave like the first, as R7 and R7EmptyStamp
  // show with the same expected result.
  Profile(c.stamp == Stamp::None    ? ""
          : c.stamp == Stamp::Empty ? "a.txt=\r\n"
                                    : "a.txt=" + stored + "\r\n");
  // The contents differ by side, so the trees afterwards tell which copy won. With equal contents
  // the run would ask no question and the rows for two new files would test something else.
  if (c.local >= 0) WriteFile(localDir.Path(), "a.txt", "L", kT + c.local);
  if (c.removable >= 0) WriteFile(removableDir.Path(), "a.txt", "R", kT + c.removable);
  for (MsgResult a : c.answers) f.prompt.Answer(a);

  EXPECT_EQ(Sync(c.checkOnly), c.end);
  EXPECT_EQ(PaneText(), c.lines);
  EXPECT_EQ(LocalTree(), c.localAfter);
  EXPECT_EQ(RemovableTree(), c.removableAfter);
  // Turns the stored text back into the row's words. In R2No the run leaves StampAt(kT), which
  // equals stored and becomes "kept"; in R3Yes StampOf already gives "new"; in R2Yes it gives
  // "none".
  const std::string stamp = StampOf("a.txt");
  EXPECT_EQ(stamp == stored ? std::string("kept") : stamp, c.stampAfter);
  // Catches both errors: a question the row did not foresee, and a queued answer that was never
  // used.
  EXPECT_EQ(f.prompt.calls.size(), c.answers.size());
  // No row here is a failure, and neither a skipped file nor a cancelled run belongs in the event
  // log.
  EXPECT_TRUE(f.events.entries.empty());
}

using MR = MsgResult;
// Named after the content, not the place: localAfter = kR means that the removable copy has
// replaced the local one.
const std::string kL = "a.txt=L\n", kR = "a.txt=R\n";
// Stands in front of the pane text when the completion line is absent. A cancelled deletion still
// has its own line after it (R2Cancel), while a cancelled choice between two copies leaves nothing
// more (R3Cancel, R8Cancel).
const std::string kNotDone = "(not completed)";

// Rows in which a local file exists. A copy counts as changed when it is more than 2 s later than
// its stamp: with the stamp at kT, kT + 2 is unchanged and kT + 3 is changed, and rows 3 to 6 go
// through the four combinations. Most decisions have a Check twin, which must give the pane line
// but leave both trees and the stamp alone. For two differing copies, that line names the
// conflict, since nobody has been asked for a direction.
INSTANTIATE_TEST_SUITE_P(
    LocalPass, DecisionRows,
    ::testing::Values(
        // Row 1: a pass-over stamp leaves the file alone, whatever its copies look like.
        RowCase{.name = "R1PassOver", .stamp = Stamp::PassOver, .local = 100, .removable = 200,
                .checkOnly = false, .answers = {}, .lines = "", .localAfter = kL,
                .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R1PassOverCheck", .stamp = Stamp::PassOver, .local = 100, .removable = 200,
                .checkOnly = true, .answers = {}, .lines = "", .localAfter = kL,
                .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R1PassOverRemovableGone", .stamp = Stamp::PassOver, .local = 100,
                .removable = -1, .checkOnly = false, .answers = {}, .lines = "", .localAfter = kL,
                .removableAfter = "", .stampAfter = "kept"},
        // Row 2: the removable copy is gone; a local change is not looked at.
        RowCase{.name = "R2Check", .stamp = Stamp::AtT, .local = 100, .removable = -1,
                .checkOnly = true, .answers = {}, .lines = "a.txt  削除\r\n", .localAfter = kL,
                .removableAfter = "", .stampAfter = "kept"},
        RowCase{.name = "R2Yes", .stamp = Stamp::AtT, .local = 100, .removable = -1,
                .checkOnly = false, .answers = {MR::Yes}, .lines = "a.txt  削除\r\n",
                .localAfter = "", .removableAfter = "", .stampAfter = "none"},
        RowCase{.name = "R2No", .stamp = Stamp::AtT, .local = 100, .removable = -1,
                .checkOnly = false, .answers = {MR::No}, .lines = "スキップ:a.txt  削除\r\n",
                .localAfter = kL, .removableAfter = "", .stampAfter = "kept"},
        RowCase{.name = "R2Cancel", .stamp = Stamp::AtT, .local = 100, .removable = -1,
                .checkOnly = false, .answers = {MR::Cancel}, .lines = kNotDone + "a.txt  削除\r\n",
                .localAfter = kL, .removableAfter = "", .stampAfter = "kept",
                .end = RunEnd::Cancelled},
        // Row 3: both changed (3 s after the stamp counts as changed).
        RowCase{.name = "R3Check", .stamp = Stamp::AtT, .local = 3, .removable = 3,
                .checkOnly = true, .answers = {}, .lines = "a.txt  両方更新\r\n", .localAfter = kL,
                .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R3Yes", .stamp = Stamp::AtT, .local = 3, .removable = 3,
                .checkOnly = false, .answers = {MR::Yes}, .lines = "a.txt  リムーバブルへ更新\r\n",
                .localAfter = kL, .removableAfter = kL, .stampAfter = "new"},
        RowCase{.name = "R3No", .stamp = Stamp::AtT, .local = 3, .removable = 3, .checkOnly = false,
                .answers = {MR::No}, .lines = "a.txt  ローカルへ更新\r\n", .localAfter = kR,
                .removableAfter = kR, .stampAfter = "new"},
        RowCase{.name = "R3Cancel", .stamp = Stamp::AtT, .local = 3, .removable = 3,
                .checkOnly = false, .answers = {MR::Cancel}, .lines = kNotDone, .localAfter = kL,
                .removableAfter = kR, .stampAfter = "kept", .end = RunEnd::Cancelled},
        // Rows 4 to 6: 2 s after the stamp is still unchanged.
        RowCase{.name = "R4", .stamp = Stamp::AtT, .local = 3, .removable = 2, .checkOnly = false,
                .answers = {}, .lines = "a.txt  リムーバブルへ更新\r\n", .localAfter = kL,
                .removableAfter = kL, .stampAfter = "new"},
        RowCase{.name = "R4Check", .stamp = Stamp::AtT, .local = 3, .removable = 2,
                .checkOnly = true, .answers = {}, .lines = "a.txt  リムーバブルへ更新\r\n",
                .localAfter = kL, .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R5", .stamp = Stamp::AtT, .local = 2, .removable = 3, .checkOnly = false,
                .answers = {}, .lines = "a.txt  ローカルへ更新\r\n", .localAfter = kR,
                .removableAfter = kR, .stampAfter = "new"},
        RowCase{.name = "R5Check", .stamp = Stamp::AtT, .local = 2, .removable = 3,
                .checkOnly = true, .answers = {}, .lines = "a.txt  ローカルへ更新\r\n",
                .localAfter = kL, .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R6", .stamp = Stamp::AtT, .local = 2, .removable = 2, .checkOnly = false,
                .answers = {}, .lines = "", .localAfter = kL, .removableAfter = kR,
                .stampAfter = "kept"},
        RowCase{.name = "R6Check", .stamp = Stamp::AtT, .local = 2, .removable = 2,
                .checkOnly = true, .answers = {}, .lines = "", .localAfter = kL,
                .removableAfter = kR, .stampAfter = "kept"},
        // Row 7: new on the local side (an empty stamp value is no stamp).
        RowCase{.name = "R7", .stamp = Stamp::None, .local = 0, .removable = -1, .checkOnly = false,
                .answers = {}, .lines = "a.txt  リムーバブルへコピー\r\n", .localAfter = kL,
                .removableAfter = kL, .stampAfter = "new"},
        RowCase{.name = "R7EmptyStamp", .stamp = Stamp::Empty, .local = 0, .removable = -1,
                .checkOnly = false, .answers = {}, .lines = "a.txt  リムーバブルへコピー\r\n",
                .localAfter = kL, .removableAfter = kL, .stampAfter = "new"},
        RowCase{.name = "R7Check", .stamp = Stamp::None, .local = 0, .removable = -1,
                .checkOnly = true, .answers = {}, .lines = "a.txt  リムーバブルへコピー\r\n",
                .localAfter = kL, .removableAfter = "", .stampAfter = "none"},
        // Row 8: new on both sides.
        RowCase{.name = "R8Check", .stamp = Stamp::None, .local = 0, .removable = 5,
                .checkOnly = true, .answers = {}, .lines = "a.txt  両方で新規に作成\r\n",
                .localAfter = kL, .removableAfter = kR, .stampAfter = "none"},
        RowCase{.name = "R8Yes", .stamp = Stamp::None, .local = 0, .removable = 5,
                .checkOnly = false, .answers = {MR::Yes}, .lines = "a.txt  リムーバブルへ更新\r\n",
                .localAfter = kL, .removableAfter = kL, .stampAfter = "new"},
        RowCase{.name = "R8No", .stamp = Stamp::None, .local = 0, .removable = 5,
                .checkOnly = false, .answers = {MR::No}, .lines = "a.txt  ローカルへ更新\r\n",
                .localAfter = kR, .removableAfter = kR, .stampAfter = "new"},
        RowCase{.name = "R8Cancel", .stamp = Stamp::None, .local = 0, .removable = 5,
                .checkOnly = false, .answers = {MR::Cancel}, .lines = kNotDone, .localAfter = kL,
                .removableAfter = kR, .stampAfter = "none", .end = RunEnd::Cancelled}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows in which the file exists on the removable side alone. The same 2 s limit decides here
// whether a deletion is asked about: kT + 2 is deleted silently, kT + 3 is not. Row names may
// repeat those of LocalPass, because the instantiation's prefix keeps the full test names apart.
// In R2ChangedNo the copy's line stands above the skipped deletion, since newer lines go to the
// top of the pane.
INSTANTIATE_TEST_SUITE_P(
    RemovablePass, DecisionRows,
    ::testing::Values(
        RowCase{.name = "R1PassOver", .stamp = Stamp::PassOver, .local = -1, .removable = 0,
                .checkOnly = false, .answers = {}, .lines = "", .localAfter = "",
                .removableAfter = kR, .stampAfter = "kept"},
        // Row 2: the local copy is gone: an unchanged removable copy goes without a
        // question, and so does the stamp, since no copy is left.
        RowCase{.name = "R2", .stamp = Stamp::AtT, .local = -1, .removable = 2, .checkOnly = false,
                .answers = {}, .lines = "a.txt  リムーバブル削除\r\n", .localAfter = "",
                .removableAfter = "", .stampAfter = "none"},
        RowCase{.name = "R2Check", .stamp = Stamp::AtT, .local = -1, .removable = 2,
                .checkOnly = true, .answers = {}, .lines = "a.txt  リムーバブル削除\r\n",
                .localAfter = "", .removableAfter = kR, .stampAfter = "kept"},
        // ... but a removable copy edited after its stamp is asked about: Yes deletes it,
        // No copies it back, Cancel ends the run.
        RowCase{.name = "R2ChangedCheck", .stamp = Stamp::AtT, .local = -1, .removable = 3,
                .checkOnly = true, .answers = {}, .lines = "a.txt  リムーバブル削除\r\n",
                .localAfter = "", .removableAfter = kR, .stampAfter = "kept"},
        RowCase{.name = "R2ChangedYes", .stamp = Stamp::AtT, .local = -1, .removable = 3,
                .checkOnly = false, .answers = {MR::Yes}, .lines = "a.txt  リムーバブル削除\r\n",
                .localAfter = "", .removableAfter = "", .stampAfter = "none"},
        RowCase{.name = "R2ChangedNo", .stamp = Stamp::AtT, .local = -1, .removable = 3,
                .checkOnly = false, .answers = {MR::No},
                .lines = "a.txt  ローカルへコピー\r\nスキップ:a.txt  リムーバブル削除\r\n",
                .localAfter = kR, .removableAfter = kR, .stampAfter = "new"},
        RowCase{.name = "R2ChangedCancel", .stamp = Stamp::AtT, .local = -1, .removable = 100,
                .checkOnly = false, .answers = {MR::Cancel},
                .lines = kNotDone + "a.txt  リムーバブル削除\r\n", .localAfter = "",
                .removableAfter = kR, .stampAfter = "kept", .end = RunEnd::Cancelled},
        RowCase{.name = "R3", .stamp = Stamp::None, .local = -1, .removable = 0, .checkOnly = false,
                .answers = {}, .lines = "a.txt  ローカルへコピー\r\n", .localAfter = kR,
                .removableAfter = kR, .stampAfter = "new"},
        RowCase{.name = "R3Check", .stamp = Stamp::None, .local = -1, .removable = 0,
                .checkOnly = true, .answers = {}, .lines = "a.txt  ローカルへコピー\r\n",
                .localAfter = "", .removableAfter = kR, .stampAfter = "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the prompts ----

// A deletion's question about one file: its text, and いいえ as the answer to Enter.
void ExpectDeletionQuestion(const test::PromptCall& c, const std::string& text) {
  // Compared whole, including the bare \r line breaks, so a change to the wording or the breaks
  // has to be made here as well.
  EXPECT_EQ(c.text, text);
  EXPECT_EQ(c.title, "Tessarine");
  EXPECT_EQ(c.icon, MsgIcon::Information);
  EXPECT_EQ(c.buttons, MsgButtons::YesNoCancel);
  // Buttons are counted from 0, so 1 is the second of the three.
  EXPECT_EQ(c.defaultButton, 1);  // いいえ: Enter keeps the file
  EXPECT_TRUE(c.perFile);
}

// The file is gone from the drive but its folder is still there, and the stamp shows that it was
// once synced. The question must name the path relative to the root, not just the file name.
TEST_F(SyncRunTest, DeletionPromptText) {
  Profile("sub/a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "sub/a.txt", "L", kT);
  MakeDirs(removableDir / "sub");
  f.prompt.Answer(MsgResult::No);
  Sync();
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  ExpectDeletionQuestion(f.prompt.calls[0],
                         "リムーバブルで削除されています。\rローカルファイルを削除しますか？\rsub/a.txt");
}

// The mirror case: the local copy is gone and the drive's copy is 60 s later than the stamp, well
// over the 2 s limit, so it may hold work that exists nowhere else. The text therefore also says
// what いいえ does, with the time of the copy that would be brought back.
TEST_F(SyncRunTest, DeletionOfAnEditedDriveCopyPromptText) {
  Profile("sub/a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "sub/a.txt", "R", kT + 60);
  MakeDirs(localDir / "sub");
  f.prompt.Answer(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  ExpectDeletionQuestion(
      f.prompt.calls[0],
      "ローカルで削除されています。\rリムーバブルのファイルは前回のコピーの後に更新されています。\r"
      "リムーバブルのファイルを削除しますか？\rsub/a.txt\rいいえ： リムーバブル -> ローカル" +
          StampAt(kT + 60));
}

// Covers both forms of the question: a stamped file changed on both sides, and a file without a
// stamp that is new on both. The times differ by side, so swapped times in the text would fail the
// comparison.
TEST_F(SyncRunTest, WhichWinsPromptTexts) {
  Profile("s/both.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/both.txt", "L", kT + 3);
  WriteFile(removableDir.Path(), "s/both.txt", "R", kT + 4);
  WriteFile(localDir.Path(), "new.txt", "L", kT + 10);
  WriteFile(removableDir.Path(), "new.txt", "R", kT + 20);
  // One answer for each of the two runs below.
  f.prompt.Answer(MsgResult::Cancel);
  f.prompt.Answer(MsgResult::Cancel);
  // s/both.txt comes first (subfolders before a folder's files); Cancel ends the run, so
  // run twice to see the second prompt.
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  // The pass-over date takes s/both.txt out of the second run, which would otherwise stop at the
  // same question again and never reach new.txt.
  f.profile.WriteProfileValue("Tessarine", "s/both.txt", "1899/12/31");
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  // The はい line must carry the local time and the いいえ line the removable one, as each names the
  // copy that would overwrite the other.
  EXPECT_EQ(f.prompt.calls[0].text,
            "両方更新されているファイルです。\r\nどちらを優先しますか？\rs/both.txt\r"
            "はい： ローカル -> リムーバブル　" + StampAt(kT + 3) +
                "\rいいえ： リムーバブル -> ローカル" + StampAt(kT + 4));
  EXPECT_EQ(f.prompt.calls[1].text,
            "両方で新規に作成されているファイルです。\r\nどちらを優先しますか？\rnew.txt\r"
            "はい： ローカル -> リムーバブル　" + StampAt(kT + 10) +
                "\rいいえ： リムーバブル -> ローカル" + StampAt(kT + 20));
  for (const auto& c : f.prompt.calls) {
    EXPECT_EQ(c.title, "Tessarine");
    EXPECT_EQ(c.icon, MsgIcon::Information);
    EXPECT_EQ(c.buttons, MsgButtons::YesNoCancel);
    // Index 0 is はい, unlike in the deletion question, where Enter must not lose a file.
    EXPECT_EQ(c.defaultButton, 0);  // either answer keeps both versions (the loser in the trash)
    EXPECT_TRUE(c.perFile);
  }
}

// Whichever side won, equal copies would stay as they are: no question, a stamp.
TEST_F(SyncRunTest, IdenticalNewCopiesAreStampedWithoutAQuestion) {
  // There is no stamp and the times are 7 s apart, so it has to be the equal contents that settle
  // the matter. No answer is queued, as none may be needed.
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "same", kT);
  WriteFile(removableDir.Path(), "a.txt", "same", kT + 7);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_EQ(PaneText(), "a.txt  両方とも同じ内容\r\n");
  EXPECT_EQ(StampOf("a.txt"), "new");
}

// ---- whole runs ----

TEST_F(SyncRunTest, EmptyTreesGiveOnlyTheCompletionLine) {
  Profile("");
  // Text from before the run, which must be gone afterwards: a run that goes ahead starts with a
  // cleared pane.
  f.log.SetText("old text\r\n");
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "");
}

// The clock is set 1 h 1 min 1 s (3661 s) after the file's time, so a stamp taken from the file
// instead of from the clock would show.
TEST_F(SyncRunTest, StampsAndTheCompletionLineCarryTheRunsClock) {
  clock.at = kT + 3661;
  Profile("");
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(f.profile.ReadStampText("s/a.txt"), StampAt(kT + 3661));
  // The completion line is written last and stands first, because the pane puts its newest line at
  // the top.
  EXPECT_EQ(f.log.Text(), test::CompletionLine(kT + 3661) + "s/a.txt  リムーバブルへコピー\r\n");
}

// Pins the limit to the second: 86400 s, exactly one day ahead of the clock, is still copied, and
// 86401 s is reported and left out. The run completes all the same, since such a file is no
// failure.
TEST_F(SyncRunTest, AFileMoreThanADayAfterTheRunsClockIsLeftOut) {
  const int64_t now = kT + 100000;
  clock.at = now;
  Profile("");
  WriteFile(localDir.Path(), "edge.txt", "E", now + 86400);
  WriteFile(localDir.Path(), "over.txt", "O", now + 86401);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(RemovableTree(), "edge.txt=E\n");
  // Searched for rather than compared whole, because the pane also holds the completion line and
  // the line for edge.txt.
  EXPECT_NE(f.log.Text().find("over.txt  ローカルの更新日時が未来（" + StampAt(now + 86401) + "）"),
            std::string::npos)
      << f.log.Text();
  // The stamp is the run's time although the file itself is dated a day later.
  EXPECT_EQ(f.profile.ReadStampText("edge.txt"), StampAt(now));
}

// A removable root reached through a link into the local tree is the local tree: the
// run resolves its roots through the file system, never past it.
TEST_F(SyncRunTest, RootsAreComparedAsTheFileSystemResolvesThem) {
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  // The two root paths have no text in common that would give the overlap away; following the link
  // is the way to find it.
  ASSERT_EQ(symlink(localDir.Path().c_str(), (removableDir / "link").c_str()), 0);
  EXPECT_EQ(SyncOn(L(), R() + "link/"), RunEnd::Refused);
  ASSERT_EQ(Prompts().size(), 1u);
  EXPECT_TRUE(Prompts()[0].starts_with("ローカルとリムーバブルが同じフォルダーです。")) << Prompts()[0];
  // Shows that the paths were resolved through the file system handed to the run, the one on which
  // faults can be set.
  EXPECT_GT(fs.Calls(FsOp::RealPath), 0);
  EXPECT_EQ(LocalTree(), "a.txt=L\n");
}

// Subfolders come first, so s/a.txt is copied and stamped before b.txt, new on both sides with
// different contents, raises the question that is cancelled. Nothing is rolled back, and the
// missing completion line is the pane's sign that the run did not finish.
TEST_F(SyncRunTest, CancelKeepsWhatWasDoneBefore) {
  Profile("");
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  WriteFile(localDir.Path(), "b.txt", "L", kT);
  WriteFile(removableDir.Path(), "b.txt", "R", kT);
  f.prompt.Answer(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  EXPECT_EQ(f.log.Text(), "s/a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(RemovableTree(), "b.txt=R\ns/\ns/a.txt=A\n");
  EXPECT_EQ(StampOf("s/a.txt"), "new");
}

// The stamp is read when the file's turn comes, not checked ahead of the run. s/a.txt is handled
// before b.txt and so keeps its copy and its stamp, while b.txt is neither copied nor deleted on
// the strength of a date that cannot be read.
TEST_F(SyncRunTest, BadStampIsReportedAndEarlierFilesKeepTheirResults) {
  Profile("b.txt=not a date\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  WriteFile(localDir.Path(), "b.txt", "L", kT);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_EQ(f.log.Text(), "s/a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(RemovableTree(), "s/\ns/a.txt=A\n");
  EXPECT_EQ(StampOf("s/a.txt"), "new");
  // The report names the profile file and the key, after the fixed number and text.
  const std::string where = "  プロファイル： " + f.ProfilePath() + "  キー： b.txt";
  // The event log puts the source of the error in front; the box below shows the same report
  // without it.
  EXPECT_EQ(f.events.entries,
            std::vector<std::string>{"同期処理<=Tessarine  [13] " + DescriptionOf(13) + where});
  EXPECT_EQ(Prompts(), std::vector<std::string>{"  [13] " + DescriptionOf(13) + where});
}

// A check-only run, so the deletion is listed without a question. The folder called a.txt on the
// drive does not count as a copy, which makes the stamped local file look deleted there. The
// hidden file has a stamp and a local copy too, yet must give no line at all.
TEST_F(SyncRunTest, HiddenFilesAndFoldersOfTheNameCountAsAbsent) {
  Profile("a.txt=" + StampAt(kT) + "\r\n.h.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  MakeDirs(removableDir / "a.txt");  // a folder, not a copy
  WriteFile(localDir.Path(), ".h.txt", "L", kT);
  WriteFile(removableDir.Path(), ".hid/.h.txt", "R", kT);
  EXPECT_EQ(Sync(true), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "a.txt  削除\r\n");
}

// A name that differs in case alone across the sides is one key for the stamps but two
// files here: neither copy may be made a twin of, nor deleted for, the other.
TEST_F(SyncRunTest, NamesDifferingInCaseAcrossTheSidesAreLeftAlone) {
  // Tried without and with a stamp, because the two lead to different mistakes: without one each
  // file looks new and would be copied across, with one each looks deleted on the other side.
  for (const std::string& stamps : {std::string(""), "a.txt=" + StampAt(kT) + "\r\n"}) {
    SCOPED_TRACE(stamps);
    // New folders for each round. The drive folder carries no marker, hence the profile from
    // before pairing.
    TempDir l, r;
    WriteFile(l.Path(), "A.txt", "L", kT + 10);
    WriteFile(r.Path(), "a.txt", "R", kT + 10);
    UnpairedProfile(stamps);
    EXPECT_EQ(SyncOn(l.Path() + "/", r.Path() + "/"), RunEnd::Completed);
    // One line for the pair, not one from each side.
    EXPECT_EQ(PaneText(), "A.txt  大文字と小文字だけが違う名前がもう一方にあるため同期しません\r\n");
    // Both snapshots joined: each folder still holds its own file and has gained no second one.
    EXPECT_EQ(Snapshot(l.Path()) + Snapshot(r.Path()), "A.txt=L\na.txt=R\n");
    EXPECT_TRUE(f.prompt.calls.empty());
  }
}

// After a sync in both directions the trees are equal and each file has a stamp, so a second run
// must find nothing to do. A line in its pane would mean that the run takes its own copies for
// changes.
TEST_F(SyncRunTest, SecondRunAfterTwoWaySyncChangesNothing) {
  Profile("");
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  WriteFile(removableDir.Path(), "t/b.txt", "B", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // The local side is worked through first, so its line ends up below the one for t/b.txt.
  EXPECT_EQ(PaneText(), "t/b.txt  ローカルへコピー\r\ns/a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(LocalTree(), RemovableTree());
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "");
}

// ---- path not found ----

// Its parent is there: the drive is, and only the folder is new.
TEST_F(SyncRunTest, MissingRemovableRootIsMadeAndListedAgain) {
  // A folder that does not exist yet can hold no drive marker, so the profile must be one without
  // a pairing.
  UnpairedProfile("");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  const std::string removable = R() + "new/";
  EXPECT_EQ(SyncOn(L(), removable), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(RemovableTree(), "new/\nnew/a.txt=L\n");
  EXPECT_TRUE(f.prompt.calls.empty());
}

// Neither the root nor its parent: a drive that is not there, or a mistyped path.
TEST_F(SyncRunTest, MissingRemovableRootAndParentMakeNothing) {
  UnpairedProfile("");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  // Two missing levels, where the test above has one. Making folders here would fill a mount point
  // or a wrong path, so the run must stop with the tree still empty.
  const std::string removable = R() + "new/deeper/";
  EXPECT_EQ(SyncOn(L(), removable), RunEnd::DriveNotConnected);
  EXPECT_EQ(RemovableTree(), "");
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_TRUE(f.prompt.calls[0].text.starts_with(
      "ドライブが接続されていないか、パスが間違っているようです。\r" + removable))
      << f.prompt.calls[0].text;
}

// With no stamps there is no file that an empty local folder could make look deleted, so nothing
// is at risk and no question is needed. The tests with stamps further down have to ask.
TEST_F(SyncRunTest, MissingLocalRootWithoutStampsIsMadeWithoutAsking) {
  Profile("");
  WriteFile(removableDir.Path(), "b.txt", "R", kT);
  EXPECT_EQ(SyncOn(L() + "new/", R()), RunEnd::Completed);
  EXPECT_EQ(LocalTree(), "new/\nnew/b.txt=R\n");
  EXPECT_TRUE(f.prompt.calls.empty());
}

TEST_F(SyncRunTest, CopyIntoMissingFolderMakesItAndWritesItsLineOnce) {
  Profile("");
  // Both s and s/t are missing on the drive, so one failed copy has to lead to two folders being
  // made.
  WriteFile(localDir.Path(), "s/t/a.txt", "A", kT);
  WriteFile(removableDir.Path(), "u/b.txt", "B", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // The second attempt at a copy must not write the file's line again.
  EXPECT_EQ(PaneText(), "u/b.txt  ローカルへコピー\r\ns/t/a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(RemovableTree(), "s/\ns/t/\ns/t/a.txt=A\nu/\nu/b.txt=B\n");
  EXPECT_EQ(LocalTree(), RemovableTree());
  EXPECT_EQ(fs.Calls(FsOp::CopyFile), 4);  // each copy failed once, then succeeded
}

// ---- a call that fails ----

// Each row: a.txt on one side (or both), the calls that fail at every turn, and how the run
// must end: its pane, its event log, its boxes, the drive's tree and the file's stamp.
struct CallFaultRow {
  // Also the name of the test, so it must be unique and made of letters, digits or underscores.
  const char* name;
  bool paired = true;           // false: a profile made before pairing
  std::string stamps = "";      // the stamp section
  const char* local = nullptr;  // a.txt's content on a side, or none
  const char* removable = nullptr;
  const char* removableBelow = "";  // the run's removable root below removableDir
  std::vector<std::pair<FsOp, int>> faults;  // each call of op fails with the errno
  RunEnd end;
  std::string log;  // the whole pane
  std::vector<std::string> events, prompts;
  std::string removableAfter;
  std::string stampAfter;  // as StampOf gives it
  // Counts attempts, including those that fail, so an endless retry would show up here.
  int copies;              // calls of CopyFile
};

// GoogleTest finds this through the type's namespace and uses it to print a parameter; without it
// a failure would show the struct as raw bytes.
void PrintTo(const CallFaultRow& r, std::ostream* os) { *os << r.name; }

class CallFaults : public SyncRunTest, public ::testing::WithParamInterface<CallFaultRow> {};

// Starts one run with the row's faults in place. Faults are set after the files are written and
// before the run starts, so the calls they hit are the run's own.
TEST_P(CallFaults, EndTheRunWithTheirReport) {
  const CallFaultRow& c = GetParam();
  if (c.paired)
    Profile(c.stamps);
  else
    UnpairedProfile(c.stamps);
  // Dated exactly as the stamp in kStampedA, so a stamped copy counts as unchanged and its
  // deletion needs no question.
  if (c.local) WriteFile(localDir.Path(), "a.txt", c.local, kT);
  if (c.removable) WriteFile(removableDir.Path(), "a.txt", c.removable, kT);
  // With 0 as the position the fault hits each call of op, not a single one, so a retry cannot
  // succeed.
  for (const auto& [op, err] : c.faults) fs.FailAt(op, 0, err);
  EXPECT_EQ(SyncOn(L(), R() + c.removableBelow), c.end);
  EXPECT_EQ(f.log.Text(), c.log);
  EXPECT_EQ(f.events.entries, c.events);
  EXPECT_EQ(Prompts(), c.prompts);
  EXPECT_EQ(RemovableTree(), c.removableAfter);
  EXPECT_EQ(StampOf("a.txt"), c.stampAfter);
  EXPECT_EQ(fs.Calls(FsOp::CopyFile), c.copies);
}

// Together with a copy on the drive alone, this makes the run want to delete that copy.
const std::string kStampedA = "a.txt=" + StampAt(kT) + "\r\n";
// How an EIO reads in a box: number and description after two spaces. The event log has the same
// text behind the name of its source.
const std::string kIoError = "  [57] " + DescriptionOf(57);

// Two kinds of end are told apart. FolderNotCreated gives a box with the bare number and leaves
// the event log empty; Failed puts its report in both places. None of the panes has a completion
// line, not even where the file work itself had succeeded, as in FailedFlush and
// FailedStampRewrite.
INSTANTIATE_TEST_SUITE_P(
    Rows, CallFaults,
    ::testing::Values(
        // A path not found twice ends the run instead of looping.
        CallFaultRow{.name = "PathNotFoundTwice", .local = "L",
                     .faults = {{FsOp::CopyFile, ENOENT}}, .end = RunEnd::FolderNotCreated,
                     .log = "a.txt  リムーバブルへコピー\r\n", .events = {},
                     .prompts = {"75:" + DescriptionOf(75)}, .removableAfter = "",
                     .stampAfter = "none", .copies = 1},
        CallFaultRow{.name = "FolderThatCannotBeMade", .paired = false, .local = "L",
                     .removableBelow = "new/", .faults = {{FsOp::MakeFolder, EACCES}},
                     .end = RunEnd::FolderNotCreated, .log = "", .events = {},
                     .prompts = {"70:" + DescriptionOf(70)}, .removableAfter = "",
                     .stampAfter = "none", .copies = 0},
        // No trash, and no deletion either: the pane keeps the failure, with the file and
        // its side, after the box; the source is the run's own, without a tag.
        CallFaultRow{.name = "FailedDeletion", .stamps = kStampedA, .removable = "R",
                     .faults = {{FsOp::RenameNoReplace, EIO}, {FsOp::DeleteFile, EIO}},
                     .end = RunEnd::Failed,
                     .log = "a.txt  削除に失敗したため同期を中止しました" + kIoError +
                            "  リムーバブル： a.txt\r\na.txt  リムーバブル削除\r\n",
                     .events = {"同期処理<=Tessarine" + kIoError},
                     .prompts = {kIoError + "  リムーバブル： a.txt"},
                     .removableAfter = "a.txt=R\n", .stampAfter = StampAt(kT), .copies = 0},
        // The deletion was made; the rewrite of the stamps that drops its stamp fails the
        // run that would have completed, and the stamp stays for the next run to drop.
        CallFaultRow{.name = "FailedStampRewrite", .stamps = kStampedA, .removable = "R",
                     .faults = {{FsOp::ReplaceFileAtomically, ENOSPC}}, .end = RunEnd::Failed,
                     .log = "a.txt  リムーバブル削除\r\n",
                     .events = {"同期処理<=Tessarine  [61] " + DescriptionOf(61)},
                     .prompts = {"  [61] " + DescriptionOf(61)}, .removableAfter = "",
                     .stampAfter = StampAt(kT), .copies = 0},
        CallFaultRow{.name = "FailedFlush", .local = "L",
                     .faults = {{FsOp::SyncFileSystem, EIO}}, .end = RunEnd::Failed,
                     .log = "a.txt  リムーバブルへコピー\r\n",
                     .events = {"同期処理<=Tessarine" + kIoError}, .prompts = {kIoError},
                     .removableAfter = "a.txt=L\n", .stampAfter = "new", .copies = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reports of the run ----

TEST_F(SyncRunTest, ListingFailureCarriesOneTagPerLevel) {
  Profile("");
  WriteFile(localDir.Path(), "x/y/f.txt", "F", kT);
  fs.FailWhen(FsOp::ListFolder, [&](const std::string& p) { return p == L() + "x/y/"; }, EIO);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_EQ(f.events.entries,
            std::vector<std::string>{"同期処理>GetFileList>GetFileList>GetFileList<=Tessarine  [57] " +
                                     DescriptionOf(57)});
  EXPECT_EQ(Prompts(), std::vector<std::string>{"  [57] " + DescriptionOf(57)});
  EXPECT_EQ(f.log.Text(), "");
}

// A missing component shows up at the first file, not at the start of the run. That file must then
// be left without a copy and without a stamp, or a later run would take it for synced. The middle
// of the entry is not compared, just its tags at the start and its number and text at the end.
TEST_F(SyncRunTest, CipherKeyWithoutComponentFailsTheFirstTransfer) {
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  f.ctx.CryptKey = "key";
  EXPECT_EQ(Sync(), RunEnd::Failed);
  ASSERT_EQ(f.events.entries.size(), 1u);
  EXPECT_TRUE(f.events.entries[0].starts_with("同期処理>Crypt<=")) << f.events.entries[0];
  EXPECT_TRUE(f.events.entries[0].ends_with("  [91] " + DescriptionOf(91)));
  EXPECT_EQ(RemovableTree(), "");
  EXPECT_EQ(StampOf("a.txt"), "none");
}

// ---- a root that had to be made while the profile holds stamps ----

TEST_F(SyncRunTest, NewLocalRootWithStampsAsksBeforeMakingIt) {
  // Both answers must leave everything as it was. An empty new local folder would make each
  // stamped file look deleted locally, and the drive's copies would then be removed without
  // further questions.
  for (MsgResult answer : {MsgResult::No, MsgResult::Cancel}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Profile("a.txt=" + StampAt(kT) + "\r\n");
    WriteFile(removableDir.Path(), "a.txt", "R", kT);
    // Prompts() reads the calls collected so far, so those of the first round have to go.
    f.prompt.calls.clear();
    f.prompt.Answer(answer);
    const std::string local = L() + "gone/";
    EXPECT_EQ(SyncOn(local, R()), RunEnd::Cancelled);
    // The count in the text is the number of recorded files that would be deleted; with the single
    // stamp here it is 1.
    EXPECT_EQ(Prompts(), std::vector<std::string>{
                             "ローカルのフォルダーが見つかりません。\r" + local +
                             "\r作成して同期を続けますか？\r（記録のあるファイル 1 個が、リムーバブルから削除されます）"});
    EXPECT_EQ(f.prompt.calls[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(f.prompt.calls[0].icon, MsgIcon::Information);
    EXPECT_EQ(f.prompt.calls[0].defaultButton, 1);  // いいえ: making a folder is no consent
    EXPECT_EQ(f.prompt.calls[0].title, "Tessarine");
    EXPECT_EQ(LocalTree(), "");
    EXPECT_EQ(RemovableTree(), kR);
    EXPECT_EQ(StampOf("a.txt"), StampAt(kT));
  }
}

// One yes covers it all: a.txt is unchanged since its stamp, so its deletion from the drive
// follows without a second question. That is why the first question must state the number of
// files.
TEST_F(SyncRunTest, NewLocalRootWithStampsGoesOnAfterYes) {
  Profile("a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "a.txt", "R", kT);
  f.prompt.Answer(MsgResult::Yes);
  EXPECT_EQ(SyncOn(L() + "gone/", R()), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "a.txt  リムーバブル削除\r\n");
  EXPECT_EQ(LocalTree(), "gone/\n");
  EXPECT_EQ(RemovableTree(), "");
}

// With the drive's folder missing, the files at risk are the local ones, and those are asked about
// one by one. The first answer allows the folder to be made, the second keeps a.txt.
TEST_F(SyncRunTest, NewRemovableRootWithStampsAsksThenOffersDeletions) {
  UnpairedProfile("a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  f.prompt.Answer(MsgResult::Yes);
  f.prompt.Answer(MsgResult::No);
  const std::string removable = R() + "gone/";
  EXPECT_EQ(SyncOn(L(), removable), RunEnd::Completed);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  // Announces the coming questions instead of deletions, unlike the text for a missing local
  // folder.
  EXPECT_EQ(f.prompt.calls[0].text,
            "リムーバブルのフォルダーが見つかりません。\r" + removable +
                "\r作成して同期を続けますか？\r（記録のあるファイル 1 個について、ローカルのファイルを削除するか確認します）");
  EXPECT_EQ(PaneText(), "スキップ:a.txt  削除\r\n");
  EXPECT_EQ(RemovableTree(), "gone/\n");
  EXPECT_EQ(LocalTree(), kL);
}

// The same start as the run that had to ask, but a check changes nothing and so has nothing to
// ask. It lists what a real run would do and must not make the folder.
TEST_F(SyncRunTest, CheckOnlyTakesAMissingRootAsEmptyAndMakesNothing) {
  Profile("a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "a.txt", "R", kT);
  EXPECT_EQ(SyncOn(L() + "gone/", R(), true), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "a.txt  リムーバブル削除\r\n");
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_EQ(LocalTree(), "");
  EXPECT_EQ(fs.Calls(FsOp::MakeFolder), 0);
}

// ---- stamps of files that are gone on both sides ----

// The first dropped stamp goes at once, so that a run killed later does not leave it;
// the next ones, due within a second, go together when the run ends.
TEST_F(SyncRunTest, DroppedStampsAreBatchedAndANewFileOfTheNameIsNew) {
  // Three stamped files, each gone from one side: c.txt from the drive, the other two from the
  // local folder. c.txt therefore belongs to the local pass, which comes first, and its deletion
  // is the one that needs the queued Yes.
  Profile("s/a.txt=" + StampAt(kT) + "\r\nb.txt=" + StampAt(kT) + "\r\nc.txt=" + StampAt(kT) +
          "\r\n");
  WriteFile(removableDir.Path(), "s/a.txt", "R", kT);
  WriteFile(removableDir.Path(), "b.txt", "R", kT);
  WriteFile(localDir.Path(), "c.txt", "L", kT);
  f.prompt.Answer(MsgResult::Yes);
  // Starts the counts afresh, so that the sum of writes below belongs to this run.
  fs.Clear();
  std::string atRemovableDeletion;
  fs.OnCall(FsOp::RenameNoReplace, [&](const std::string& path) {  // into the trash
    // c.txt goes into the trash by a rename too, hence the test for the drive's path. The second
    // condition keeps the picture from the first deletion on the drive, before the later ones can
    // change it.
    if (path.starts_with(R()) && atRemovableDeletion.empty())
      atRemovableDeletion = StampOf("c.txt") + StampOf("b.txt");
  });
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // At that moment the stamp of c.txt is already off the disk while the one of b.txt is still
  // there.
  EXPECT_EQ(atRemovableDeletion, "none" + StampAt(kT));
  // Two writes for three stamps: one for c.txt at once, one for s/a.txt and b.txt together. The
  // sum leaves open which of the two calls a rewrite uses.
  EXPECT_EQ(fs.Calls(FsOp::ReplaceFileAtomically) + fs.Calls(FsOp::WriteAt), 2);
  EXPECT_EQ(StampOf("s/a.txt") + StampOf("b.txt") + StampOf("c.txt"), "nonenonenone");

  // Had the old stamp survived, this file would look like one deleted on the drive and the run
  // would offer to delete it. Without a stamp it is new and is copied.
  WriteFile(localDir.Path(), "b.txt", "new", kT + 50);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "b.txt  リムーバブルへコピー\r\n");
}

// The Yes deletes s/a.txt, then the Cancel at b.txt ends the run. The deletion cannot be taken
// back, so its stamp has to go even though the run did not complete. The emptied folder s/ stays.
TEST_F(SyncRunTest, StampsAreDroppedAlsoWhenTheRunIsCancelled) {
  Profile("s/a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "L", kT);
  WriteFile(localDir.Path(), "b.txt", "L", kT);
  WriteFile(removableDir.Path(), "b.txt", "R", kT);
  f.prompt.Answer(MsgResult::Yes);
  f.prompt.Answer(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  EXPECT_EQ(StampOf("s/a.txt"), "none");
  EXPECT_EQ(LocalTree(), "b.txt=L\ns/\n");
}

// ---- flushing the removable drive ----

TEST_F(SyncRunTest, RemovableDriveIsFlushedOnlyWhenTheRunChangedIt) {
  // Each case has a file on one side with no stamp, so a real run makes exactly one copy and the
  // direction alone decides whether the drive was written to.
  struct Case {
    const char* name;
    const char* localFile;
    const char* removableFile;
    bool checkOnly;
    int flushes;
  } cases[] = {
      {.name = "CopyToRemovable", .localFile = "a.txt", .removableFile = nullptr,
       .checkOnly = false, .flushes = 1},
      {.name = "CopyToLocal", .localFile = nullptr, .removableFile = "a.txt", .checkOnly = false,
       .flushes = 0},
      {.name = "CheckOnly", .localFile = "a.txt", .removableFile = nullptr, .checkOnly = true,
       .flushes = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir l, r;
    // Paired with r already: the first run's flush after writing the marker is not this.
    WriteFile(r.Path(), kDriveMarkerName, std::string("id=") + kPairId + "\n");
    // The same id as in the marker on r, and no stamp for the file.
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nDriveId=" + std::string(kPairId) + "\r\n");
    if (c.localFile) WriteFile(l.Path(), c.localFile, "L", kT);
    if (c.removableFile) WriteFile(r.Path(), c.removableFile, "R", kT);
    std::vector<std::string> flushed;
    fs.Clear();
    // The hook writes to this round's own list, so it is set again in each round.
    fs.OnCall(FsOp::SyncFileSystem, [&](const std::string& p) { flushed.push_back(p); });
    EXPECT_EQ(SyncOn(l.Path() + "/", r.Path() + "/", c.checkOnly), RunEnd::Completed);
    // Compares paths, not just a count: the flush must be for the drive's root, and a copy to the
    // local side must cause none.
    EXPECT_EQ(flushed, c.flushes ? std::vector<std::string>{r.Path() + "/"}
                                 : std::vector<std::string>{});
  }
}

// s/a.txt has reached the drive before the question about b.txt is cancelled, so the drive still
// needs its flush. The count of 1 relies on the paired profile, because a first run also flushes
// after writing its marker.
TEST_F(SyncRunTest, RemovableDriveIsFlushedAfterACancelToo) {
  Profile("");
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  WriteFile(localDir.Path(), "b.txt", "L", kT);
  WriteFile(removableDir.Path(), "b.txt", "R", kT);
  f.prompt.Answer(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  EXPECT_EQ(fs.Calls(FsOp::SyncFileSystem), 1);
}

// ---- roots that are refused ----

TEST_F(SyncRunTest, UnusableRootsAreRefusedBeforeAnything) {
  TempDir base;
  const std::string b = base.Path();
  // A small tree with a folder, one nested in it, a separate one and a link la to a, from which
  // the cases build their overlapping paths.
  MakeDirs(b + "/a/in");
  MakeDirs(b + "/b");
  WriteFile(b, "a/in/f.txt", "F", kT);
  ASSERT_EQ(symlink((b + "/a").c_str(), (b + "/la").c_str()), 0);
  const std::string before = Snapshot(b);
  // The spellings show that resolved paths must be compared, not texts: b/../a/, ./a// and la/ all
  // lead to a. In InsideAndNotYetMade the last part does not exist, so la has to be resolved
  // without it to find that new/ would lie inside a.
  struct Case {
    const char* name;
    std::string local, removable;
  } cases[] = {
      {.name = "LocalIsFileSystemRoot", .local = "/", .removable = b + "/b/"},
      {.name = "RemovableIsFileSystemRoot", .local = b + "/a/", .removable = "/"},
      {.name = "RootSpelledWithDots", .local = "/./", .removable = b + "/b/"},
      {.name = "NotAbsolute", .local = "a/", .removable = b + "/b/"},
      {.name = "Empty", .local = b + "/a/", .removable = ""},
      {.name = "Same", .local = b + "/a/", .removable = b + "/a/"},
      {.name = "SameWithoutSeparator", .local = b + "/a/", .removable = b + "/a"},
      {.name = "SameSpelledWithDots", .local = b + "/a/", .removable = b + "/./a//"},
      {.name = "SameThroughParent", .local = b + "/b/../a/", .removable = b + "/a/"},
      {.name = "SameThroughLink", .local = b + "/la/", .removable = b + "/a/"},
      {.name = "RemovableInsideLocal", .local = b + "/a/", .removable = b + "/a/in/"},
      {.name = "LocalInsideRemovable", .local = b + "/a/in/", .removable = b + "/a/"},
      {.name = "InsideThroughLink", .local = b + "/la/in/", .removable = b + "/a/"},
      {.name = "InsideAndNotYetMade", .local = b + "/a/", .removable = b + "/la/new/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.prompt.calls.clear();
    // A refused run must not even clear the pane, which a run that goes ahead does.
    f.log.SetText("previous\r\n");
    EXPECT_EQ(SyncOn(c.local, c.removable), RunEnd::Refused);
    ASSERT_EQ(f.prompt.calls.size(), 1u);
    EXPECT_EQ(f.prompt.calls[0].icon, MsgIcon::Critical);
    // A plain notice with nothing to choose: the user cannot answer it in a way that lets the run
    // go on.
    EXPECT_EQ(f.prompt.calls[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(f.prompt.calls[0].title, "Tessarine");
    EXPECT_EQ(f.log.Text(), "previous\r\n");
    EXPECT_EQ(Snapshot(b), before);
  }
  // Checked once for all the cases: no folder was listed in any of them, so the refusal comes
  // before the run looks at files.
  EXPECT_EQ(fs.Calls(FsOp::ListFolder), 0);
}

TEST_F(SyncRunTest, RefusalNamesTheProblemAndTheFolders) {
  // This folder is not made, and the refusal must come all the same.
  const std::string a = L() + "x/";
  EXPECT_EQ(SyncOn(L(), a), RunEnd::Refused);
  EXPECT_EQ(Prompts(), std::vector<std::string>{
                           "ローカルとリムーバブルの一方が、もう一方のフォルダーの中にあります。\rローカル： " +
                           L() + "\rリムーバブル： " + a + "\r同期は行いません。"});
  // Otherwise the first box would still be in the list that the next check compares whole.
  f.prompt.calls.clear();
  EXPECT_EQ(SyncOn("/", R()), RunEnd::Refused);
  EXPECT_EQ(Prompts(), std::vector<std::string>{
                           "ローカルのフォルダーが指定されていないか、ファイルシステムのルート（/）です。\r/"
                           "\r同期するフォルダーを指定してください。"});
}

// The path ending in a is the beginning of the one ending in ab as text, yet neither folder lies
// inside the other. A comparison that ignores the separator would refuse this pair.
TEST_F(SyncRunTest, SiblingsWithACommonPrefixAreNotNested) {
  TempDir base;
  WriteFile(base.Path(), "ab/f.txt", "F", kT);
  MakeDirs(base / "a");
  EXPECT_EQ(SyncOn(base / "ab/", base / "a/"), RunEnd::Completed);
  EXPECT_EQ(Snapshot(base.Path()), "a/\na/f.txt=F\nab/\nab/f.txt=F\n");
}

// The name is a dot, the profile's name and .ini.lock. With an empty name the two dots meet, which
// gives ..ini.lock: still a file name inside the folder, not a step up to its parent.
TEST(RunLockPathFor, IsAHiddenFileBesideTheProfile) {
  EXPECT_EQ(RunLockPathFor("/opt/tess", "仕事"), "/opt/tess/.仕事.ini.lock");
  EXPECT_EQ(RunLockPathFor("/opt/tess", ""), "/opt/tess/..ini.lock");
}

}  // namespace
}  // namespace tess
