// What a run deletes, and the version a conflict answer replaces, goes to the Trash of
// its own file system: the home trash for the local tree, the drive's .Trash-$uid for
// the removable tree (a drive of its own here, mounted at the removable root).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "engine/removal.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/trash.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::Exists;
using test::FsOp;
using test::kCompletionHead;
using test::kT;
using test::ReadFile;
using test::Snapshot;
using test::StampAt;
using test::WriteFile;
using test::ZoneScope;

class SyncRunTrashTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  void SetUp() override { fs.AddMount(removableDir.Path()); }

  std::string HomeTrash() const { return f.dataHome.Path() + "/Trash"; }
  std::string DriveTrash() const { return removableDir.Path() + "/.Trash-" + std::to_string(getuid()); }

  // Paired with the removable tree, as after a first run.
  void Profile(const std::string& pathLines, const std::string& stampLines) {
    WriteFile(removableDir.Path(), kDriveMarkerName, std::string("id=") + kPairId + "\n");
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\nDriveId=" + kPairId +
                  "\r\n" + pathLines + "[Tessarine]\r\n" + stampLines);
  }
  // The pane's lines without the completion line, oldest first.
  std::string LineText() const {
    std::istringstream in(f.log.Text());
    std::string line, out;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with(kCompletionHead)) continue;
      out = line + "\n" + out;
    }
    return out;
  }
  static std::string Info(const std::string& path) {
    return "[Trash Info]\nPath=" + path + "\nDeletionDate=2026-01-01T09:00:00\n";
  }
};

// One run with every kind of removal: a local deletion (asked), a removable deletion
// (unasked), the losers of a both-changed and a both-new answer, and the copy that an
// update decided by the stamp alone (no record of what that copy was) replaces. Each
// goes to the trash of its side with a valid info file, and the log lines are the usual
// ones.
TEST_F(SyncRunTrashTest, DeletionsAndConflictLosersGoToTheTrashOfTheirSide) {
  ZoneScope zone("Asia/Tokyo");
  Profile("", "x/y/both.txt=" + StampAt(kT) + "\r\ngone on drive.txt=" + StampAt(kT) +
                  "\r\nsub/gone locally.txt=" + StampAt(kT) + "\r\nx/y/z/upd.txt=" + StampAt(kT) +
                  "\r\n");
  WriteFile(localDir.Path(), "x/y/both.txt", "both local", kT + 100);
  WriteFile(removableDir.Path(), "x/y/both.txt", "both removable", kT + 50);
  WriteFile(localDir.Path(), "x/new.txt", "new local", kT + 100);
  WriteFile(removableDir.Path(), "x/new.txt", "new removable", kT + 50);
  WriteFile(localDir.Path(), "gone on drive.txt", "L deleted", kT);
  WriteFile(removableDir.Path(), "sub/gone locally.txt", "R deleted", kT);
  WriteFile(localDir.Path(), "x/y/z/upd.txt", "updated", kT + 100);
  WriteFile(removableDir.Path(), "x/y/z/upd.txt", "old upd", kT);
  f.prompt.Answer(MsgResult::Yes);  // both changed: local wins
  f.prompt.Answer(MsgResult::No);   // both new: removable wins
  f.prompt.Answer(MsgResult::Yes);  // delete the local copy

  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(LineText(),
            "x/y/z/upd.txt  リムーバブルへ更新\nx/y/both.txt  リムーバブルへ更新\n"
            "x/new.txt  ローカルへ更新\ngone on drive.txt  削除\n"
            "sub/gone locally.txt  リムーバブル削除\n");
  EXPECT_EQ(Snapshot(localDir.Path()),
            "x/\nx/new.txt=new removable\nx/y/\nx/y/both.txt=both local\nx/y/z/\n"
            "x/y/z/upd.txt=updated\n");
  EXPECT_EQ(ReadFile(R() + "x/y/both.txt"), "both local");
  EXPECT_EQ(ReadFile(R() + "x/y/z/upd.txt"), "updated");
  EXPECT_FALSE(Exists(R() + "sub/gone locally.txt"));

  const std::string l = EncodeTrashPath(L());
  EXPECT_EQ(Snapshot(HomeTrash()),
            "files/\nfiles/gone on drive.txt=L deleted\nfiles/new.txt=new local\ninfo/\n"
            "info/gone on drive.txt.trashinfo=" + Info(l + "gone%20on%20drive.txt") + "\n"
            "info/new.txt.trashinfo=" + Info(l + "x/new.txt") + "\n");
  EXPECT_EQ(Snapshot(DriveTrash()),
            "files/\nfiles/both.txt=both removable\nfiles/gone locally.txt=R deleted\n"
            "files/upd.txt=old upd\ninfo/\n"
            "info/both.txt.trashinfo=" + Info("x/y/both.txt") + "\n"
            "info/gone locally.txt.trashinfo=" + Info("sub/gone%20locally.txt") + "\n"
            "info/upd.txt.trashinfo=" + Info("x/y/z/upd.txt") + "\n");

  // The trash on the drive is no part of the tree: the next run has nothing to do.
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(LineText(), "");
}

TEST_F(SyncRunTrashTest, AClashOfNamesInTheTrashTakesTheNextName) {
  Profile("", "a/n.txt=" + StampAt(kT) + "\r\nb/n.txt=" + StampAt(kT) + "\r\n");
  WriteFile(DriveTrash(), "files/n.txt", "trashed before");
  WriteFile(DriveTrash(), "info/n.txt.trashinfo", Info("old/n.txt"));
  WriteFile(removableDir.Path(), "a/n.txt", "first", kT);
  WriteFile(removableDir.Path(), "b/n.txt", "second", kT);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  const std::string trash = Snapshot(DriveTrash());
  EXPECT_NE(trash.find("files/n.txt=trashed before\n"), std::string::npos) << trash;
  EXPECT_NE(trash.find("info/n.txt.trashinfo=" + Info("old/n.txt")), std::string::npos);
  // The two deletions took n.2.txt and n.3.txt, in the run's order.
  const std::string first = ReadFile(DriveTrash() + "/files/n.2.txt");
  const std::string second = ReadFile(DriveTrash() + "/files/n.3.txt");
  EXPECT_EQ(std::set<std::string>({first, second}), std::set<std::string>({"first", "second"}));
  const std::string firstPath = first == "first" ? "a/n.txt" : "b/n.txt";
  EXPECT_NE(ReadFile(DriveTrash() + "/info/n.2.txt.trashinfo").find("Path=" + firstPath + "\n"),
            std::string::npos);
}

// No trash can take the files: they are deleted (or replaced) for good as before, and
// the log says so below the file's own line; the run does not fail for it.
TEST_F(SyncRunTrashTest, WithoutAUsableTrashFilesGoForGoodAndTheLogSaysSo) {
  Profile("", "gone.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "gone.txt", "R", kT);
  WriteFile(localDir.Path(), "new.txt", "new local", kT + 100);
  WriteFile(removableDir.Path(), "new.txt", "new removable", kT + 50);
  f.prompt.Answer(MsgResult::Yes);
  fs.FailAt(FsOp::CreateNewFile, 0, ENOSPC);  // no room for an info file anywhere
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(LineText(),
            "new.txt  リムーバブルへ更新\n"
            "new.txt  ゴミ箱に移せなかったため、古い方は上書きで失われました\n"
            "gone.txt  リムーバブル削除\n"
            "gone.txt  ゴミ箱に移せなかったため、完全に削除しました\n");
  EXPECT_EQ(Snapshot(removableDir.Path()), ".Trash-" + std::to_string(getuid()) + "/\n.Trash-" +
                                               std::to_string(getuid()) + "/files/\n.Trash-" +
                                               std::to_string(getuid()) + "/info/\nnew.txt=new local\n");
  EXPECT_TRUE(f.events.entries.empty());
}

// Neither the trash nor the deletion works: that file is left out with its line, its
// stamp kept, and the run goes on.
TEST_F(SyncRunTrashTest, AFailedDeletionAfterAFailedTrashIsReported) {
  Profile("", "gone.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "gone.txt", "R", kT);
  fs.FailAt(FsOp::RenameNoReplace, 0, EXDEV);
  fs.FailWhen(FsOp::DeleteFile, [&](const std::string& p) { return p == R() + "gone.txt"; },
              EACCES);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.events.entries.empty());
  EXPECT_NE(f.log.Text().find("gone.txt  削除できませんでした（リムーバブルのファイルを削除できません）。"),
            std::string::npos)
      << f.log.Text();
  EXPECT_EQ(f.profile.ReadStampText("gone.txt"), StampAt(kT));
  EXPECT_EQ(ReadFile(R() + "gone.txt"), "R");
  EXPECT_EQ(Snapshot(DriveTrash() + "/info"), "");
}

// A read-only losing copy is not taken out of the copy's way: the copy refuses to replace
// it, as it always did, and it stays where it was; the file is left out for this run.
TEST_F(SyncRunTrashTest, AReadOnlyLoserStaysAndTheCopyRefusesIt) {
  Profile("", "both.txt=" + StampAt(kT) + "\r\n");
  WriteFile(localDir.Path(), "both.txt", "local", kT + 100);
  WriteFile(removableDir.Path(), "both.txt", "read-only", kT + 50);
  ASSERT_EQ(chmod((R() + "both.txt").c_str(), 0444), 0);
  f.prompt.Answer(MsgResult::Yes);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(ReadFile(R() + "both.txt"), "read-only");
  EXPECT_EQ(f.profile.ReadStampText("both.txt"), StampAt(kT));
  EXPECT_FALSE(Exists(DriveTrash() + "/files/both.txt"));
}

TEST_F(SyncRunTrashTest, TrashZeroSwitchesItOffAndOtherValuesLeaveItOn) {
  const struct {
    const char* line;
    bool on;
  } rows[] = {
      {.line = "", .on = true}, {.line = "Trash=1\r\n", .on = true},
      {.line = "Trash=off\r\n", .on = true}, {.line = "trash = 0 \r\n", .on = false},
      {.line = "Trash=0\r\n", .on = false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    test::RemoveTree(DriveTrash());
    test::RemoveTree(HomeTrash());
    Profile(r.line, "gone.txt=" + StampAt(kT) + "\r\nlocal.txt=" + StampAt(kT) + "\r\n");
    WriteFile(removableDir.Path(), "gone.txt", "R", kT);
    WriteFile(localDir.Path(), "local.txt", "L", kT);
    f.prompt.Answer(MsgResult::Yes);
    ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
    EXPECT_FALSE(Exists(R() + "gone.txt"));
    EXPECT_FALSE(Exists(L() + "local.txt"));
    EXPECT_EQ(Exists(DriveTrash() + "/files/gone.txt"), r.on);
    EXPECT_EQ(Exists(HomeTrash() + "/files/local.txt"), r.on);
    if (!r.on) {
      EXPECT_FALSE(Exists(DriveTrash()));
      EXPECT_FALSE(Exists(HomeTrash()));
    }
    EXPECT_EQ(LineText(), "local.txt  削除\ngone.txt  リムーバブル削除\n");
  }
}

TEST_F(SyncRunTrashTest, CheckOnlyMovesNothing) {
  Profile("", "gone.txt=" + StampAt(kT) + "\r\nlocal.txt=" + StampAt(kT) + "\r\n");
  WriteFile(removableDir.Path(), "gone.txt", "R", kT);
  WriteFile(localDir.Path(), "local.txt", "L", kT);
  WriteFile(localDir.Path(), "new.txt", "new local", kT + 100);
  WriteFile(removableDir.Path(), "new.txt", "new removable", kT + 50);
  ASSERT_EQ(Sync(true), RunEnd::Completed);
  EXPECT_EQ(ReadFile(R() + "gone.txt"), "R");
  EXPECT_EQ(ReadFile(L() + "local.txt"), "L");
  EXPECT_FALSE(Exists(DriveTrash()));
  EXPECT_FALSE(Exists(HomeTrash()));
}

// A trash that a file manager made on the drive, or the home trash inside the local
// tree, is never synchronised as files of the tree.
TEST_F(SyncRunTrashTest, TrashFoldersInATreeAreNotListed) {
  Profile("", "");
  WriteFile(removableDir.Path(), ".Trash-1000/files/old.txt", "old");
  WriteFile(removableDir.Path(), ".Trash/1000/files/old.txt", "old");
  WriteFile(removableDir.Path(), "sub/.Trash-0/files/x.txt", "x");
  WriteFile(removableDir.Path(), ".Trash-x/keep.txt", "not a trash name");
  TrashPlaces inTree{localDir.Path() + "/.local/share", getuid(), [] { return kT; }};
  f.ctx.TrashSettings = &inTree;
  WriteFile(localDir.Path(), ".local/share/Trash/files/y.txt", "y");
  WriteFile(localDir.Path(), ".local/share/keep.txt", "kept");
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(LineText(),
            ".local/share/keep.txt  リムーバブルへコピー\n"
            ".Trash-x/keep.txt  ローカルへコピー\n");
}

// A kill at any moment of a run that trashes leaves each file where it was or in the
// trash, never lost; the next run finishes the work.
TEST_F(SyncRunTrashTest, AKillAtAnyMomentLosesNothing) {
  const std::map<std::string, std::string> removableDoomed = {
      {"d1.txt", "doomed 1"}, {"sub/d2.txt", "doomed 2"}, {"sub/d3.txt", "doomed 3"}};
  auto setUp = [&] {
    std::string stamps;
    for (const auto& [rel, c] : removableDoomed) {
      WriteFile(removableDir.Path(), rel, c, kT);
      stamps += rel + "=" + StampAt(kT) + "\r\n";
    }
    WriteFile(localDir.Path(), "c.txt", "conflict local", kT + 100);
    WriteFile(removableDir.Path(), "c.txt", "conflict removable", kT + 50);
    Profile("", stamps);
  };
  // Where each content is: the trees and both trashes' files/.
  auto everything = [&] {
    std::multiset<std::string> all;
    for (const std::string& root : {L(), R(), HomeTrash() + "/", DriveTrash() + "/"}) {
      if (!Exists(root)) continue;
      std::istringstream in(Snapshot(root));
      std::string line;
      while (std::getline(in, line)) {
        if (root == R() && line.starts_with(".Trash")) continue;  // counted as a trash
        const size_t eq = line.find('=');
        if (eq == std::string::npos || line.find(".trashinfo") != std::string::npos) continue;
        all.insert(line.substr(eq + 1));
      }
    }
    return all;
  };
  auto freshSetUp = [&] {
    test::RemoveTree(localDir.Path());
    test::RemoveTree(removableDir.Path());
    test::RemoveTree(f.dataHome.Path());
    test::MakeDirs(localDir.Path());
    test::MakeDirs(removableDir.Path());
    setUp();
    f.prompt.Answer(MsgResult::Yes);
  };
  auto check = [&](bool) {
    const auto all = everything();
    for (const auto& [rel, c] : removableDoomed) EXPECT_EQ(all.count(c), 1u) << c;
    EXPECT_GE(all.count("conflict local"), 1u);
    // The loser goes to the trash as a second name of itself before the copy replaces
    // it: a kill in between leaves it in both places, never in none.
    EXPECT_GE(all.count("conflict removable"), 1u);
    EXPECT_LE(all.count("conflict removable"), 2u);
    // The next run (answers: the local copy wins each question) finishes the work.
    for (int i = 0; i < 4; ++i) f.prompt.Answer(MsgResult::Yes);
    ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
    const auto after = everything();
    for (const auto& [rel, c] : removableDoomed) {
      EXPECT_EQ(after.count(c), 1u) << c;
      EXPECT_FALSE(Exists(R() + rel)) << rel;
    }
    EXPECT_GE(after.count("conflict removable"), 1u);
    EXPECT_LE(after.count("conflict removable"), 2u);
    EXPECT_EQ(ReadFile(R() + "c.txt"), "conflict local");
    f.prompt = test::ScriptedPrompter();
  };
  test::KillAtEachCall(fs,
                       {FsOp::CreateNewFile, FsOp::RenameNoReplace, FsOp::CopyFile, FsOp::WriteAt,
                        FsOp::ReplaceFileAtomically},
                       "trash or write call", 50, freshSetUp, [&] { Sync(); }, check);
}

}  // namespace
}  // namespace tess
