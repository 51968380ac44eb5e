// The guards beneath the decision tables: a run must not lose a user's file without a
// question, nor change anything outside its two trees, also when a folder is the wrong
// one, a file is edited during the run, a link turns up in a tree, the drive is
// unmounted under the run, or a stamp outlived its file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::kT;
using test::MakeDirs;
using test::ReadFile;
using test::SetMtime;
using test::Snapshot;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

const std::string kLinkLine = kLineThroughLink;

class SyncSafetyTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  std::string StampText(const std::string& key) { return f.profile.ReadStampText(key); }

  // n stamped files f0.txt ... in step on both sides (or only on the sides asked for).
  std::string StampedFiles(int n, bool onLocal, bool onRemovable) {
    std::string lines;
    for (int i = 0; i < n; ++i) {
      const std::string rel = "d/f" + std::to_string(i) + ".txt";
      if (onLocal) WriteFile(localDir.Path(), rel, "L", kT);
      if (onRemovable) WriteFile(removableDir.Path(), rel, "R", kT);
      lines += rel + "=" + StampAt(kT) + "\r\n";
    }
    return lines;
  }
};

// ---- a side that has lost (nearly) all its stamped files ----

std::string LocalLooksEmpty(const std::string& root, int stamped, int deleted) {
  return "ローカルのフォルダーに、記録のあるファイルのほとんどがありません。\r" + root +
         "\rこのまま同期すると、リムーバブルの記録のあるファイル " + std::to_string(stamped) +
         " 個のうち " + std::to_string(deleted) +
         " 個が削除されます。\rフォルダーが違うか、接続されていない可能性があります。\r同期を続けますか？";
}

// A local folder that is empty (another folder, an unmounted share's mount point): the
// drive's stamped copies would all go without a question.
TEST_F(SyncSafetyTest, EmptyLocalFolderAsksOnceBeforeTheDriveLosesItsFiles) {
  for (MsgResult answer : {MsgResult::No, MsgResult::Cancel}) {
    SCOPED_TRACE(static_cast<int>(answer));
    Profile(StampedFiles(12, false, true));
    WriteFile(removableDir.Path(), "new.txt", "R", kT);  // unstamped: not counted
    const std::string before = RemovableTree();
    f.prompt.calls.clear();
    f.prompt.Answer(answer);
    EXPECT_EQ(Sync(), RunEnd::Cancelled);
    EXPECT_EQ(Prompts(), std::vector<std::string>{LocalLooksEmpty(L(), 12, 12)});
    EXPECT_EQ(f.prompt.calls[0].icon, MsgIcon::Information);
    EXPECT_EQ(f.prompt.calls[0].buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(f.prompt.calls[0].defaultButton, 1);  // いいえ: Enter keeps the drive's files
    EXPECT_EQ(f.prompt.calls[0].title, "Tessarine");
    EXPECT_EQ(f.log.Text(), "");
    EXPECT_EQ(RemovableTree(), before);
    EXPECT_EQ(LocalTree(), "");
    EXPECT_EQ(StampText("d/f0.txt"), StampAt(kT));
  }
}

TEST_F(SyncSafetyTest, YesToTheBigDeletionGoesOnAsTheTablesSay) {
  Profile(StampedFiles(12, false, true));
  f.prompt.Answer(MsgResult::Yes);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_EQ(RemovableTree(), "d/\n");
  EXPECT_EQ(StampText("d/f0.txt"), "");
}

// The mirror case: an empty drive folder (a reformatted stick) would offer every local
// file for deletion, one question each with はい as the default.
TEST_F(SyncSafetyTest, EmptyDriveFolderAsksOnceAndThenTheUsualQuestionsCome) {
  Profile(StampedFiles(11, true, false));
  const std::string before = LocalTree();
  f.prompt.Answer(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  EXPECT_EQ(Prompts(),
            std::vector<std::string>{
                "リムーバブルのフォルダーに、記録のあるファイルのほとんどがありません。\r" + R() +
                "\rこのまま同期すると、ローカルの記録のあるファイル 11 個のうち 11 個が削除されます"
                "（ファイルごとに確認します）。\rフォルダーが違うか、接続されていない可能性があります。"
                "\r同期を続けますか？"});
  EXPECT_EQ(LocalTree(), before);

  f.prompt.calls.clear();
  f.prompt.Answer(MsgResult::Yes);
  f.prompt.Answer(MsgResult::Cancel);  // the first deletion prompt
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  EXPECT_TRUE(f.prompt.calls[1].text.starts_with("リムーバブルで削除されています。"));
}

TEST_F(SyncSafetyTest, CheckOnlyLogsTheCountInsteadOfAsking) {
  Profile(StampedFiles(12, false, true));
  EXPECT_EQ(Sync(true), RunEnd::Completed);
  EXPECT_TRUE(f.prompt.calls.empty());
  const std::string lines = PaneText();
  EXPECT_TRUE(lines.ends_with(L() + "  記録のあるファイルのほとんどがこのフォルダーにありません（"
                                    "リムーバブルの記録のあるファイル 12 個のうち 12 個が削除の対象）\r\n"))
      << lines;
  EXPECT_NE(RemovableTree().find("d/f0.txt=R"), std::string::npos);
}

// Small losses, and losses of half or less of a side, keep the tables exactly.
TEST_F(SyncSafetyTest, SmallOrPartialLossesAreNotAskedAbout) {
  struct Case {
    const char* name;
    int inStep, goneLocally;
  } cases[] = {
      {.name = "TenFiles", .inStep = 0, .goneLocally = 10},
      {.name = "HalfOfTheSide", .inStep = 11, .goneLocally = 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir l, r;
    std::string stamps;
    for (int i = 0; i < c.inStep + c.goneLocally; ++i) {
      const std::string rel = "f" + std::to_string(i) + ".txt";
      if (i < c.inStep) WriteFile(l.Path(), rel, "X", kT);
      WriteFile(r.Path(), rel, "X", kT);
      stamps += rel + "=" + StampAt(kT) + "\r\n";
    }
    UnpairedProfile(stamps);
    f.prompt.calls.clear();
    EXPECT_EQ(SyncOn(l.Path() + "/", r.Path() + "/"), RunEnd::Completed);
    EXPECT_TRUE(f.prompt.calls.empty());
    EXPECT_EQ(Snapshot(r.Path()), Snapshot(l.Path()));
  }
}

// A root that had to be made is asked about already: not a second time.
// Making the folder is no consent to delete: the question of the side about to lose
// its files follows, and its いいえ keeps every file.
TEST_F(SyncSafetyTest, NewRootIsAskedAboutAndThenTheLossAsWell) {
  Profile(StampedFiles(12, false, true));
  const std::string before = RemovableTree();
  f.prompt.Answer(MsgResult::Yes);
  f.prompt.Answer(MsgResult::No);
  EXPECT_EQ(SyncOn(L() + "gone/", R()), RunEnd::Cancelled);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  EXPECT_TRUE(f.prompt.calls[0].text.starts_with("ローカルのフォルダーが見つかりません。"));
  EXPECT_NE(f.prompt.calls[0].text.find("記録のあるファイル 12 個が、リムーバブルから削除されます"),
            std::string::npos)
      << f.prompt.calls[0].text;
  EXPECT_TRUE(f.prompt.calls[1].text.starts_with(
      "ローカルのフォルダーに、記録のあるファイルのほとんどがありません。"));
  EXPECT_EQ(RemovableTree(), before);
}

// ---- an edit made while the run is under way ----

// b.txt changed on the drive only, so the run would bring the drive's copy over; the
// local copy is saved again while the question about s/a.txt waits. It must then meet
// the both-changed question instead of being replaced.
TEST_F(SyncSafetyTest, LocalEditDuringAnEarlierQuestionIsNotOverwritten) {
  Profile("b.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "L", kT);
  WriteFile(removableDir.Path(), "s/a.txt", "R", kT);
  WriteFile(localDir.Path(), "b.txt", "old", kT);
  WriteFile(removableDir.Path(), "b.txt", "drive", kT + 50);
  f.prompt.onAsk = [&](const std::string& text) {
    if (text.find("s/a.txt") != std::string::npos) WriteFile(localDir.Path(), "b.txt", "edited", kT + 100);
  };
  f.prompt.Answer(MsgResult::Yes);  // s/a.txt: local wins
  f.prompt.Answer(MsgResult::Yes);  // b.txt: local wins
  EXPECT_EQ(Sync(), RunEnd::Completed);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  EXPECT_EQ(f.prompt.calls[1].text, WhichWinsQuestion(kFirstPartBothChanged, "b.txt", kT + 100, kT + 50));
  EXPECT_EQ(ReadFile(localDir / "b.txt"), "edited");
  EXPECT_EQ(ReadFile(removableDir / "b.txt"), "edited");
  EXPECT_EQ(PaneText(), "b.txt  リムーバブルへ更新\r\ns/a.txt  リムーバブルへ更新\r\n");
}

// The profile saved by another program while a question waits: the files after the
// question are decided on the profile as it is then, not as it was read before.
TEST_F(SyncSafetyTest, AProfileEditDuringAQuestionCountsForTheFilesAfterIt) {
  Profile("s/a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "L", kT + 50);  // both changed: the question
  WriteFile(removableDir.Path(), "s/a.txt", "R", kT + 60);
  WriteFile(localDir.Path(), "b.txt", "only here", kT);  // unstamped: would be copied
  f.prompt.onAsk = [&](const std::string& text) {
    if (text.find("s/a.txt") != std::string::npos)
      Profile("s/a.txt=" + StampAt(kT) + "\r\nb.txt=" + StampAt(kT) + "\r\n");
  };
  f.prompt.Answer(MsgResult::Yes);  // s/a.txt: local wins
  f.prompt.Answer(MsgResult::No);   // b.txt, now stamped and gone from the drive: kept
  EXPECT_EQ(Sync(), RunEnd::Completed);
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  EXPECT_TRUE(f.prompt.calls[1].text.starts_with("リムーバブルで削除されています。"))
      << f.prompt.calls[1].text;
  EXPECT_EQ(Snapshot(removableDir.Path()), "s/\ns/a.txt=L\n");
  EXPECT_EQ(ReadFile(localDir / "b.txt"), "only here");
}

// The same later in a long run: an earlier copy's time is enough for the edit.
TEST_F(SyncSafetyTest, DriveEditAfterTheListingIsNotOverwritten) {
  Profile("b.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "new", kT);
  WriteFile(localDir.Path(), "b.txt", "local", kT + 50);
  WriteFile(removableDir.Path(), "b.txt", "old", kT);
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) {
    if (target == R() + "s/a.txt") WriteFile(removableDir.Path(), "b.txt", "edited", kT + 100);
  });
  f.prompt.Answer(MsgResult::No);  // the drive's copy wins
  EXPECT_EQ(Sync(), RunEnd::Completed);
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_TRUE(f.prompt.calls[0].text.starts_with(kFirstPartBothChanged));
  EXPECT_EQ(ReadFile(localDir / "b.txt"), "edited");
}

// A local file saved while its own deletion question waits is asked about again.
TEST_F(SyncSafetyTest, LocalEditDuringTheDeletionQuestionAsksAgain) {
  Profile("b.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "b.txt", "old", kT);
  int asked = 0;
  f.prompt.onAsk = [&](const std::string&) {
    if (++asked == 1) WriteFile(localDir.Path(), "b.txt", "edited", kT + 100);
  };
  f.prompt.Answer(MsgResult::Yes);
  f.prompt.Answer(MsgResult::No);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(f.prompt.calls.size(), 2u);
  EXPECT_EQ(ReadFile(localDir / "b.txt"), "edited");
  EXPECT_EQ(PaneText(), "スキップ:b.txt  削除\r\nb.txt  削除\r\n");
}

// A drive copy edited after the listing is not deleted without a question.
TEST_F(SyncSafetyTest, DriveEditAfterTheListingIsNotDeletedSilently) {
  Profile("b.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "s/a.txt", "new", kT);
  WriteFile(removableDir.Path(), "b.txt", "old", kT);
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) {
    if (target == R() + "s/a.txt") WriteFile(removableDir.Path(), "b.txt", "edited", kT + 100);
  });
  f.prompt.Answer(MsgResult::No);  // keep it: copy it back
  EXPECT_EQ(Sync(), RunEnd::Completed);
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_TRUE(f.prompt.calls[0].text.starts_with("ローカルで削除されています。"));
  EXPECT_EQ(ReadFile(localDir / "b.txt"), "edited");
  EXPECT_EQ(ReadFile(removableDir / "b.txt"), "edited");
}

// A copy that another program keeps touching between each decision and its act (its
// time never settles, though it stays within 2 seconds of its stamp) is left for the
// next run as it is, without a new stamp, and the run goes on with the other files.
TEST_F(SyncSafetyTest, ACopyThatKeepsChangingBeforeItsActIsLeftForTheNextRun) {
  const struct {
    const char* rel;
    bool localTouched;  // which copy keeps changing: the one the act would replace or remove
    bool onLocal;
    int64_t localTime, removableTime;
  } rows[] = {
      {"up.txt", false, true, kT + 100, kT},    // update of the drive's copy
      {"down.txt", true, true, kT, kT + 100},   // update of the local copy
      {"gone.txt", false, false, 0, kT},        // deletion of the drive's copy
  };
  std::string stamps;
  for (const auto& row : rows) {
    if (row.onLocal) WriteFile(localDir.Path(), row.rel, "L", row.localTime);
    WriteFile(removableDir.Path(), row.rel, "R", row.removableTime);
    stamps += std::string(row.rel) + "=" + StampAt(kT) + "\r\n";
    const std::string touched = (row.localTouched ? L() : R()) + row.rel;
    auto n = std::make_shared<int>(0);
    fs.OnCall(FsOp::FindOrdinaryFile, [touched, n, t = row.localTouched ? row.localTime : row.removableTime](
                                          const std::string& path) {
      if (path == touched) SetMtime(path, t + (++*n % 2));  // differs from every read before
    });
  }
  Profile(stamps);
  WriteFile(localDir.Path(), "z.txt", "new", kT);
  const std::string localBefore = LocalTree(), removableBefore = RemovableTree();
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_TRUE(f.events.entries.empty());
  const std::string line = "  コピー中に変更され続けたため、次回の同期に回します\r\n";
  EXPECT_EQ(PaneText(), std::string("gone.txt") + line + "down.txt" + line + "up.txt" + line +
                         "z.txt  リムーバブルへコピー\r\n");
  for (const auto& row : rows) EXPECT_EQ(StampText(row.rel), StampAt(kT)) << row.rel;
  EXPECT_EQ(LocalTree(), localBefore);
  EXPECT_EQ(RemovableTree(), removableBefore + "z.txt=new\n");
  EXPECT_EQ(ReadFile(removableDir / "z.txt"), "new");

  // Once the copy rests, the next run acts on it.
  fs.Clear();
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(removableDir / "up.txt"), "L");
  EXPECT_EQ(ReadFile(localDir / "down.txt"), "R");
  EXPECT_NE(access((removableDir / "gone.txt").c_str(), F_OK), 0);
}
// Only files that are acted on are looked at again.
TEST_F(SyncSafetyTest, NoChangeRunReadsNoTimeAgain) {
  Profile(StampedFiles(20, true, true));
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "");
  EXPECT_EQ(fs.Calls(FsOp::FindOrdinaryFile), 0);
  EXPECT_EQ(fs.Calls(FsOp::StillPinned), 2);  // once after each listing
}

// ---- links inside a tree, and a drive unmounted under the run ----

TEST_F(SyncSafetyTest, FolderLinkOnTheDriveIsNotWrittenThrough) {
  TempDir outside;
  WriteFile(outside.Path(), "a.txt", "outside", kT);
  ASSERT_EQ(symlink(outside.Path().c_str(), (removableDir / "sub").c_str()), 0);
  Profile("");
  WriteFile(localDir.Path(), "sub/a.txt", "new local", kT);
  WriteFile(localDir.Path(), "b.txt", "B", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "b.txt  リムーバブルへコピー\r\nsub/a.txt" + kLinkLine + "\r\n");
  EXPECT_EQ(Snapshot(outside.Path()), "a.txt=outside\n");
  EXPECT_EQ(StampText("sub/a.txt"), "");
  EXPECT_EQ(ReadFile(removableDir / "b.txt"), "B");
}

TEST_F(SyncSafetyTest, FolderLinkOnTheLocalSideReceivesNothing) {
  TempDir elsewhere;
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (localDir / "sub").c_str()), 0);
  Profile("");
  WriteFile(removableDir.Path(), "sub/b.txt", "from the drive", kT);
  for (bool checkOnly : {true, false}) {
    SCOPED_TRACE(checkOnly);
    EXPECT_EQ(Sync(checkOnly), RunEnd::Completed);
    EXPECT_EQ(PaneText(), "sub/b.txt" + kLinkLine + "\r\n");
    EXPECT_EQ(Snapshot(elsewhere.Path()), "");
  }
}

// A drive folder replaced by a link: its files are not listed, but they are not gone
// either, so the local copies are not offered for deletion.
TEST_F(SyncSafetyTest, LocalCopyIsNotOfferedForDeletionWhenTheDrivePathIsALink) {
  TempDir elsewhere;
  WriteFile(elsewhere.Path(), "x.txt", "R", kT);
  ASSERT_EQ(symlink(elsewhere.Path().c_str(), (removableDir / "sub").c_str()), 0);
  Profile("sub/x.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "sub/x.txt", "L", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_EQ(PaneText(), "sub/x.txt" + kLinkLine + "\r\n");
  EXPECT_EQ(LocalTree(), "sub/\nsub/x.txt=L\n");
}

// A link in the middle of a deeper path, met when the run makes the missing folder.
TEST_F(SyncSafetyTest, LinkBelowAFolderToMakeIsNotFollowed) {
  TempDir outside;
  MakeDirs(removableDir / "x");
  ASSERT_EQ(symlink(outside.Path().c_str(), (removableDir / "x/y").c_str()), 0);
  Profile("");
  WriteFile(localDir.Path(), "x/y/z/c.txt", "C", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "x/y/z/c.txt" + kLinkLine + "\r\n");
  EXPECT_EQ(Snapshot(outside.Path()), "");
}

// What the desktop does when a drive vanishes (a lazy unmount): the root's path comes to
// name the bare mount-point folder. Nothing may be written there, and the run ends as
// for a pulled drive.
TEST_F(SyncSafetyTest, RootSwappedForAnotherFolderEndsTheRun) {
  Profile("");
  for (int i = 0; i < 5; ++i) WriteFile(localDir.Path(), "f" + std::to_string(i) + ".txt", "F", kT);
  const std::string moved = removableDir.Path() + ".away";
  bool swapped = false;
  fs.OnCall(FsOp::CopyFile, [&](const std::string&) {
    if (swapped) return;
    swapped = true;
    ASSERT_EQ(std::rename(removableDir.Path().c_str(), moved.c_str()), 0);
    MakeDirs(removableDir.Path());
  });
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_EQ(RemovableTree(), "");  // the folder now at the root's path
  ASSERT_EQ(f.events.entries.size(), 1u);
  EXPECT_TRUE(f.events.entries[0].ends_with("  [76] " + DescriptionOf(76)));
  // The one copy under way went to the drive it was meant for.
  EXPECT_EQ(fs.Calls(FsOp::CopyFile), 1);
  const std::string onDrive = Snapshot(moved);
  test::RemoveTree(moved);
  EXPECT_EQ(onDrive.size(), std::string("f0.txt=F\n").size()) << onDrive;
}

// ---- stamps of files that are gone from both sides ----

TEST_F(SyncSafetyTest, StaleStampsGoAtTheEndOfACompletedRun) {
  Profile("old.txt=" + StampAt(kT + 10) + "\r\nsub/=1\r\npass.txt=1899/12/31\r\nex/f.txt=" +
          StampAt(kT) + "\r\nex/=1\r\nkept.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "kept.txt", "K", kT);
  WriteFile(removableDir.Path(), "kept.txt", "K", kT);
  EXPECT_EQ(Sync(true), RunEnd::Completed);  // a dry run drops nothing
  EXPECT_EQ(StampText("old.txt"), StampAt(kT + 10));
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(StampText("old.txt"), "");
  EXPECT_EQ(f.profile.ReadProfileValue("Tessarine", "sub/", ""), "1");
  EXPECT_EQ(StampText("pass.txt"), "1899/12/31");
  EXPECT_EQ(StampText("ex/f.txt"), StampAt(kT));
  EXPECT_EQ(StampText("kept.txt"), StampAt(kT));

  // A file of that name that turns up on the drive (with an old time) is new.
  WriteFile(removableDir.Path(), "old.txt", "archive", kT);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(PaneText(), "old.txt  ローカルへコピー\r\n");
  EXPECT_EQ(ReadFile(localDir / "old.txt"), "archive");
}

TEST_F(SyncSafetyTest, DropsOfAFailedRewriteAreTriedAgain) {
  Profile("a.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "a.txt", "R", kT);
  fs.FailAt(FsOp::ReplaceFileAtomically, 1, ENOSPC);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  EXPECT_EQ(f.events.entries.size(), 1u);
  EXPECT_EQ(StampText("a.txt"), "");
}

}  // namespace
}  // namespace tess
