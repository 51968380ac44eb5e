// One file, one failure: whole runs in which one file (or one folder) cannot be taken.
// That file is left out with a line naming it, its side and the cause, its stamp stays,
// and the rest of the run is done.

#include "engine/left_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "engine/run_tally.h"
#include "engine/run_texts.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "support/engine_fixture.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::ReadFile;
using test::WriteFile;

constexpr int64_t kT = 1767225601;  // 2026-01-01 00:00:01 UTC

std::string StampAt(int64_t t) { return FormatDateTime(DateFromUnix(t)); }

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class LeftOutRun : public ::testing::Test, protected test::TwoTrees {
 protected:
  LeftOutRun() { f.ctx.Tally = &tally; }
  RunTally tally;
};

// A source deleted by the user while the run works on it: only that file is left out.
TEST_F(LeftOutRun, AFileThatVanishesIsLeftOutAndTheRunGoesOn) {
  WriteFile(localDir.Path(), "a/gone.txt", "G", kT);
  WriteFile(localDir.Path(), "b.txt", "B", kT);
  Profile("");
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) {
    if (target == R() + "a/gone.txt") std::remove((L() + "a/gone.txt").c_str());
  });
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_TRUE(Has(f.log.Text(), "a/gone.txt  コピーできませんでした（ローカルのファイルが同期中になくなりました）。"
                                 "次回の同期で再び試します  [53] ファイルが見つかりません。\r\n"))
      << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "b.txt"), "B");
  EXPECT_EQ(f.profile.ReadStampText("a/gone.txt"), "");
  EXPECT_FALSE(f.profile.ReadStampText("b.txt").empty());
  EXPECT_TRUE(f.events.entries.empty());
  EXPECT_EQ(tally.LeftOut, 1u);
  EXPECT_TRUE(f.log.Text().starts_with(kCompletion));
}

// A failure that belongs to the run still ends it, and the box and the pane name the
// file and its side.
TEST_F(LeftOutRun, AFullDriveStillEndsTheRunNamingTheFile) {
  WriteFile(localDir.Path(), "big.bin", "x", kT);
  Profile("");
  fs.FailWhen(FsOp::CopyFile, [&](const std::string& p) { return p == R() + "big.bin"; }, ENOSPC);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  ASSERT_FALSE(f.prompt.calls.empty());
  EXPECT_EQ(f.prompt.calls.back().text, "  [61] ディスクの空き容量が不足しています。  リムーバブル： big.bin");
  EXPECT_EQ(f.events.entries,
            std::vector<std::string>{"同期処理>Crypt<=Tessarine  [61] ディスクの空き容量が不足しています。"});
  EXPECT_TRUE(Has(f.log.Text(), "big.bin  コピーに失敗したため同期を中止しました  [61] "))
      << f.log.Text();
  EXPECT_EQ(tally.Failed, 1u);
  EXPECT_EQ(tally.LeftOut, 0u);
}

// A full drive: the copies to it stop with one report, the deletion that needs no
// question is still made, and the drive's trash, which that deletion did not empty, is
// offered for emptying (いいえ the default); nothing torn or temporary stays behind.
TEST_F(LeftOutRun, AFullDriveStopsCopiesKeepsDeletingAndOffersItsTrash) {
  fs.AddMount(removableDir.Path());
  const std::string trash = removableDir.Path() + "/.Trash-" + std::to_string(getuid());
  WriteFile(removableDir.Path(), "old.txt", "0123456789", kT);
  Profile("old.txt=" + StampAt(kT) + "\r\n");
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();  // old.txt goes to the drive's trash
  ASSERT_EQ(ReadFile(trash + "/files/old.txt"), "0123456789");

  WriteFile(localDir.Path(), "a.txt", "A", kT);
  WriteFile(localDir.Path(), "b.txt", "B", kT);
  WriteFile(removableDir.Path(), "gone.txt", "gone", kT);
  Profile("gone.txt=" + StampAt(kT) + "\r\n");
  fs.FailWhen(FsOp::CopyFile, [&](const std::string& p) { return p.starts_with(R()); }, ENOSPC);
  f.prompt.calls.clear();
  f.prompt.Answer(MsgResult::Ok);   // the report
  f.prompt.Answer(MsgResult::Yes);  // empty the trash
  EXPECT_EQ(Sync(), RunEnd::Failed);
  const std::string log = f.log.Text();
  ASSERT_EQ(f.prompt.calls.size(), 2u) << log;
  // The first copy in the folder's order meets the full drive; the other is not tried.
  const std::string first = Has(log, "a.txt  コピーに失敗") ? "a.txt" : "b.txt";
  const std::string other = first == "a.txt" ? "b.txt" : "a.txt";
  EXPECT_EQ(f.prompt.calls[0].text, "  [61] ディスクの空き容量が不足しています。  リムーバブル： " + first);
  EXPECT_EQ(f.prompt.calls[1].text,
            "リムーバブルのドライブの空き容量が不足しています。\rドライブのゴミ箱に、同期で移したファイルが "
            "2 個（0.0 KB）あります。\rこれらをゴミ箱から完全に削除して、空き容量を増やしますか？");
  EXPECT_EQ(f.prompt.calls[1].buttons, MsgButtons::YesNo);
  EXPECT_EQ(f.prompt.calls[1].defaultButton, 1);  // いいえ
  EXPECT_EQ(f.events.entries.size(), 1u);
  EXPECT_TRUE(Has(log, "これ以降のコピーを中止しました")) << log;
  EXPECT_FALSE(Has(log, other)) << log;  // no line per file after the one message
  EXPECT_TRUE(Has(log, "gone.txt  リムーバブル削除\r\n")) << log;
  EXPECT_TRUE(Has(log, "ゴミ箱から 2 個のファイルを完全に削除しました")) << log;
  EXPECT_EQ(test::Snapshot(trash + "/files"), "");
  EXPECT_EQ(test::Snapshot(trash + "/info"), "");
  EXPECT_EQ(f.profile.ReadStampText("a.txt"), "");
  EXPECT_EQ(f.profile.ReadStampText("b.txt"), "");
  EXPECT_EQ(tally.LeftOut, 1u);  // the file not tried
  EXPECT_EQ(test::Snapshot(removableDir.Path()).find(".tessarine-"), std::string::npos);
}

// The same full drive with the default answer: the trash keeps everything.
TEST_F(LeftOutRun, TheDrivesTrashStaysUnlessTheUserSaysYes) {
  fs.AddMount(removableDir.Path());
  const std::string trash = removableDir.Path() + "/.Trash-" + std::to_string(getuid());
  WriteFile(removableDir.Path(), "gone.txt", "gone", kT);
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  Profile("gone.txt=" + StampAt(kT) + "\r\n");
  fs.FailWhen(FsOp::CopyFile, [&](const std::string& p) { return p.starts_with(R()); }, ENOSPC);
  f.prompt.Answer(MsgResult::Ok);
  f.prompt.Answer(MsgResult::No);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_EQ(ReadFile(trash + "/files/gone.txt"), "gone");
}

// A new local file and a new drive folder of the same name (neither side ever synced):
// neither can be placed on the other side, so both are left out with their lines, the
// copy onto the folder being that file's failure, not the run's.
TEST_F(LeftOutRun, ANameTakenByAFolderOnTheOtherSideIsLeftOut) {
  WriteFile(localDir.Path(), "notes", "file", kT);
  WriteFile(removableDir.Path(), "notes/x.txt", "X", kT);
  WriteFile(localDir.Path(), "z.txt", "Z", kT);
  Profile("");
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_TRUE(Has(f.log.Text(), "notes  コピーできませんでした（リムーバブルの同じ名前のフォルダーがあるか"))
      << f.log.Text();
  EXPECT_TRUE(Has(f.log.Text(), "notes/x.txt  ローカルに同じ名前のファイル「notes」があるため同期しません"))
      << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "notes/x.txt"), "X");
  EXPECT_EQ(tally.LeftOut, 2u);
  EXPECT_EQ(ReadFile(R() + "z.txt"), "Z");
  EXPECT_EQ(ReadFile(L() + "notes"), "file");
  EXPECT_EQ(f.profile.ReadStampText("notes"), "");
}

// A synced file replaced on the local side by a folder of the same name: the drive's old
// file goes to the drive's trash (as a file deleted locally, without a question) and the
// folder's files are copied, in the same run.
TEST_F(LeftOutRun, AFileReplacedByAFolderMovesTheOldFileAside) {
  fs.AddMount(removableDir.Path());
  const std::string trash = removableDir.Path() + "/.Trash-" + std::to_string(getuid());
  WriteFile(localDir.Path(), "notes/x.txt", "X", kT + 100);
  WriteFile(removableDir.Path(), "notes", "old file", kT);
  Profile("notes=" + StampAt(kT + 10) + "\r\n");
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "notes/x.txt"), "X");
  EXPECT_EQ(ReadFile(trash + "/files/notes"), "old file");
  // The copy's line comes first, the old file's removal on its way.
  EXPECT_TRUE(Has(f.log.Text(), "notes  リムーバブル削除\r\nnotes/x.txt  リムーバブルへコピー\r\n"))
      << f.log.Text();
  EXPECT_FALSE(f.profile.ReadStampText("notes/x.txt").empty());
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_EQ(tally.LeftOut, 0u);
}

// The reverse: a synced folder replaced on the local side by a file of its name. The
// drive's files of the folder go to its trash as files deleted locally, the folders they
// leave empty go, and the file is copied, in the same run; a folder that still holds a
// file the run keeps stays, and the file is left out with its line.
TEST_F(LeftOutRun, AFolderReplacedByAFileMovesTheOldFolderAside) {
  fs.AddMount(removableDir.Path());
  const std::string trash = removableDir.Path() + "/.Trash-" + std::to_string(getuid());
  WriteFile(localDir.Path(), "notes", "now a file", kT + 100);
  WriteFile(removableDir.Path(), "notes/x.txt", "X", kT);
  WriteFile(removableDir.Path(), "notes/sub/y.txt", "Y", kT);
  WriteFile(localDir.Path(), "kept", "now a file", kT + 100);
  WriteFile(removableDir.Path(), "kept/edited.txt", "edited on the drive", kT + 50);
  Profile("notes/x.txt=" + StampAt(kT + 10) + "\r\nnotes/sub/y.txt=" + StampAt(kT + 10) +
          "\r\nkept/edited.txt=" + StampAt(kT + 10) + "\r\n");
  f.prompt.Answer(MsgResult::No);  // keep the drive's edited file
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  const std::string log = f.log.Text();
  EXPECT_EQ(ReadFile(R() + "notes"), "now a file");
  EXPECT_EQ(ReadFile(trash + "/files/x.txt"), "X");
  EXPECT_EQ(ReadFile(trash + "/files/y.txt"), "Y");
  EXPECT_FALSE(f.profile.ReadStampText("notes").empty());
  EXPECT_EQ(ReadFile(R() + "kept/edited.txt"), "edited on the drive");
  EXPECT_TRUE(Has(log, "kept  コピーできませんでした（リムーバブルの同じ名前のフォルダーがあるか")) << log;
  EXPECT_EQ(f.profile.ReadStampText("kept"), "");
  EXPECT_EQ(f.prompt.calls.size(), 1u) << log;
}

// The drive's old file was changed after its stamp: the table's question comes first,
// and No keeps it, leaving the new folder's file out for the next run.
TEST_F(LeftOutRun, AChangedFileInTheWayIsAskedAboutAndKeptOnNo) {
  WriteFile(localDir.Path(), "notes/x.txt", "X", kT + 100);
  WriteFile(removableDir.Path(), "notes", "edited on the drive", kT + 50);
  Profile("notes=" + StampAt(kT + 10) + "\r\n");
  f.prompt.Answer(MsgResult::No);
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "notes"), "edited on the drive");
  EXPECT_TRUE(Has(f.log.Text(), "notes/x.txt  リムーバブルに同じ名前のファイル「notes」があるため同期しません"))
      << f.log.Text();
  EXPECT_EQ(f.profile.ReadStampText("notes/x.txt"), "");
  ASSERT_FALSE(f.prompt.calls.empty());
  EXPECT_EQ(f.prompt.calls[0].buttons, MsgButtons::YesNoCancel);
}

// Runs body as the unprivileged user nobody in a child process, over trees that user
// owns; the superuser reads every file, so only another user meets a refused read.
// Returns an empty text when the child passed, else why.
template <class Body>
std::string AsNobody(const std::vector<std::string>& owned, Body body) {
  for (const std::string& p : owned) {
    if (chown(p.c_str(), 65534, 65534) != 0) return "chown " + p;
  }
  const pid_t pid = fork();
  if (pid < 0) return "fork";
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "the run as nobody failed (status " + std::to_string(status) + ")";
}

// A plain folder with a file and a folder the user may not read: both are left out with
// their lines, the drive's copies under the unreadable folder stay, and the rest is done.
TEST(LeftOutUnreadable, AFileAndAFolderThatCannotBeReadAreLeftOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the trees to the user nobody";
  test::TwoTrees t;
  WriteFile(t.localDir.Path(), "a.txt", "A", kT);
  WriteFile(t.localDir.Path(), "secret.txt", "S", kT);
  WriteFile(t.localDir.Path(), "locked/in.txt", "L", kT);
  WriteFile(t.removableDir.Path(), "locked/in.txt", "L", kT);
  t.Profile("locked/in.txt=" + StampAt(kT + 10) + "\r\n");
  const std::vector<std::string> owned = {
      t.localDir.Path(), t.localDir.Path() + "/a.txt", t.localDir.Path() + "/secret.txt",
      t.localDir.Path() + "/locked", t.localDir.Path() + "/locked/in.txt",
      t.removableDir.Path(), t.removableDir.Path() + "/locked",
      t.removableDir.Path() + "/locked/in.txt", t.f.programDir.Path(), t.f.ProfilePath(),
      t.f.dataHome.Path()};
  ASSERT_EQ(chmod((t.L() + "secret.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod((t.L() + "locked").c_str(), 0), 0);
  RunTally tally;
  t.f.ctx.Tally = &tally;
  const std::string why = AsNobody(owned, [&] {
    const RunEnd end = t.Sync();
    const std::string log = t.f.log.Text();
    EXPECT_EQ(end, RunEnd::Completed) << log;
    EXPECT_TRUE(Has(log, "secret.txt  コピーできませんでした（ローカルのファイルを読み込めません）。"
                         "次回の同期で再び試します  [70] 読み込みできません。\r\n"))
        << log;
    EXPECT_TRUE(Has(log, "locked/  ローカルのフォルダーを読み込めないため、中のファイルは同期しません"
                         "  [70] 読み込みできません。\r\n"))
        << log;
    EXPECT_TRUE(t.f.events.entries.empty());
    EXPECT_EQ(tally.LeftOut, 2u);
    if (::testing::Test::HasFailure()) std::cerr << log << std::endl;
  });
  chmod((t.L() + "secret.txt").c_str(), 0644);
  chmod((t.L() + "locked").c_str(), 0755);
  ASSERT_EQ(why, "");
  EXPECT_EQ(ReadFile(t.R() + "a.txt"), "A");
  EXPECT_EQ(ReadFile(t.R() + "locked/in.txt"), "L");  // not taken for deleted locally
  EXPECT_NE(access((t.R() + "secret.txt").c_str(), F_OK), 0);
  EXPECT_EQ(t.f.profile.ReadStampText("secret.txt"), "");
  EXPECT_EQ(t.f.profile.ReadStampText("locked/in.txt"), StampAt(kT + 10));
}

TEST(LeftOutTexts, EachFailureNamesItsSideAndCause) {
  const std::string rel = "d/f.txt";
  const struct {
    const char* what;
    ErrorValue error;
    FileAct act;
    bool fromLocal;
    const char* line;
  } rows[] = {
      {"refused read of the source", ReadRefused(), FileAct::Copy, true,
       "d/f.txt  コピーできませんでした（ローカルのファイルを読み込めません）。次回の同期で再び試します  [70] 読み込みできません。"},
      {"refused write of the target", TableError(kErrPermissionDenied), FileAct::Copy, true,
       "d/f.txt  コピーできませんでした（リムーバブルのファイルに書き込めません）。次回の同期で再び試します  [70] 書き込みできません。"},
      {"vanished source towards local", TableError(kErrFileNotFound), FileAct::Copy, false,
       "d/f.txt  コピーできませんでした（リムーバブルのファイルが同期中になくなりました）。次回の同期で再び試します  [53] ファイルが見つかりません。"},
      {"deletion refused", TableError(kErrPermissionDenied), FileAct::Delete, true,
       "d/f.txt  削除できませんでした（ローカルのファイルを削除できません）。次回の同期で再び試します  [70] 書き込みできません。"},
  };
  for (const auto& r : rows) {
    FileStep step{rel, r.act, r.fromLocal};
    EXPECT_EQ(LeftOutLine(rel, r.act, FailureOnLocalSide(step, r.error), r.error), r.line) << r.what;
    EXPECT_TRUE(BelongsToOneFile(r.error)) << r.what;
  }
  for (int32_t runLevel : {kErrDiskFull, kErrDeviceIO, kErrPathNotFound, kErrObjectNotSet})
    EXPECT_FALSE(BelongsToOneFile(TableError(runLevel))) << runLevel;
}

}  // namespace
}  // namespace tess
