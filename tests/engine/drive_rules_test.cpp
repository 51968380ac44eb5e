// Files a removable drive cannot take as they are: names its file system cannot hold,
// dates no stamp can settle, sources that keep changing, and the mode-change refusals
// of the drives' drivers. Each is left out with a line and the run goes on.

#include "engine/drive_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::Exists;
using test::FsOp;
using test::kT;
using test::ReadFile;
using test::WriteFile;

TEST(DriveNameProblem, TheRulesOfTheDriveFileSystems) {
  const std::string long255(255, 'x'), long256(256, 'x');
  std::string kana255, emoji128;  // 255 UTF-16 units in 765 bytes; 256 units
  // The length limit counts UTF-16 units, not bytes or characters. Each kana is one unit in three
  // bytes, so 85 times 3 gives 255 units and passes in spite of its 765 bytes. Each emoji is two
  // units, so 128 of them make 256 and are refused.
  for (int i = 0; i < 85; ++i) kana255 += "あいう";
  for (int i = 0; i < 128; ++i) emoji128 += "\xF0\x9F\x98\x80";
  struct Row {
    std::string rel;
    bool refused;
  };
  // The limit and the other rules apply to each part of the path: "sub/" before a 255-unit name is
  // fine, while a bad folder name refuses the good file below it. The broken UTF-8 rows are a lone
  // lead byte, a lead byte followed by a plain character, and an encoded surrogate. CON is
  // accepted.
  const std::vector<Row> rows = {
      {.rel = "plain.txt", .refused = false}, {.rel = "sub/日本語.txt", .refused = false},
      {.rel = "CON", .refused = false}, {.rel = "a b.txt", .refused = false},
      {.rel = ".hidden", .refused = false}, {.rel = "x.tar.gz", .refused = false},
      {.rel = long255, .refused = false}, {.rel = kana255, .refused = false},
      {.rel = "sub/" + long255, .refused = false}, {.rel = long256, .refused = true},
      {.rel = emoji128, .refused = true}, {.rel = "a:b.txt", .refused = true},
      {.rel = "a?b", .refused = true}, {.rel = "a*b", .refused = true},
      {.rel = "say\"hi\"", .refused = true}, {.rel = "a<b", .refused = true},
      {.rel = "a>b", .refused = true}, {.rel = "a|b", .refused = true},
      {.rel = "a\\b", .refused = true}, {.rel = "tab\t.txt", .refused = true},
      {.rel = "bell\x07", .refused = true}, {.rel = "caf\xe9.txt", .refused = true},
      {.rel = "\xc3(.txt", .refused = true}, {.rel = "\xed\xa0\x80.txt", .refused = true},
      {.rel = "trail.", .refused = true}, {.rel = "trail ", .refused = true},
      {.rel = "dir:x/ok.txt", .refused = true}, {.rel = "dir./ok.txt", .refused = true},
      {.rel = "ok/dir /f", .refused = true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rel);
    // An empty answer means the name can be stored. These four kinds share one set of rules, so a
    // single expected value per row serves them all.
    for (FsKind kind : {FsKind::Fat, FsKind::ExFat, FsKind::Ntfs, FsKind::NtfsWithModes})
      EXPECT_EQ(!DriveNameProblem(r.rel, kind).empty(), r.refused);
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // as ASCII.
    const bool ascii = std::all_of(r.rel.begin(), r.rel.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // FuseFat refuses whatever the others refuse and any name beyond ASCII as well, so
    // "sub/日本語.txt" passes above and fails here.
    EXPECT_EQ(!DriveNameProblem(r.rel, FsKind::FuseFat).empty(), r.refused || !ascii);
    // On a Unix drive even the broken UTF-8 and the 256-unit name raise no problem.
    EXPECT_EQ(DriveNameProblem(r.rel, FsKind::Unix), "");
  }
}

class DriveRun : public ::testing::Test, protected test::TwoTrees {
 protected:
  void SetUp() override {
    // Starts each test with an unpaired profile without stamps, so files count as new until a test
    // stamps them.
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n");
  }
  // The setting is static and outlives the fixture, so without this reset a refusal set by one
  // test would reach the tests after it.
  void TearDown() override { test::FaultInjectingFileSystem::FailModeChanges(0); }

  void RemovableIs(FsKind kind) {
    const std::string root = removableDir.Path();
    // The kind is pretended by path prefix, so the local side keeps its real one. The root is
    // captured by value because the function is kept and called after this method has returned.
    fs.PretendKind([root](const std::string& p) { return p.starts_with(root); }, kind);
  }

  std::string StampOf(const std::string& rel) {
    return test::FreshStampOf(f, rel);
  }

  void StampAll(const std::vector<std::string>& rels, int64_t when) {
    // Writes the profile again as an unpaired one, with the same time as the stamp of each listed
    // file.
    UnpairedProfile(test::StampLines(rels, when));
  }
};

TEST_F(DriveRun, NamesTheDriveCannotHoldAreLeftOutBeforeAnythingIsWritten) {
  // The test's own file system can hold these names, so they can be made on the local side. They
  // cover characters the drive cannot take, a bad folder above a good file, broken UTF-8 and
  // trailing dots or spaces.
  const std::vector<std::string> refused = {"a:b.txt", "what?.txt", "sub/x*y", "dir|x/in.txt",
                                            "caf\xe9.txt", "trail.", "sub/dir /x"};
  for (const auto& rel : refused) WriteFile(localDir.Path(), rel, "x", kT);
  WriteFile(localDir.Path(), "ok.txt", "ok", kT);
  WriteFile(localDir.Path(), "sub/ok.txt", "ok", kT);
  RemovableIs(FsKind::ExFat);
  std::vector<std::string> copied;
  // Notes the target of each copy, which shows that a refused name was never tried, not merely
  // that it failed.
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) { copied.push_back(target); });
  // The check-only run goes first and has to give the same lines as the real one. Had it copied or
  // stamped the good files, their copy lines would be missing from the second pass.
  for (bool checkOnly : {true, false}) {
    SCOPED_TRACE(checkOnly);
    ASSERT_EQ(Sync(checkOnly), RunEnd::Completed) << f.log.Text();
    const std::vector<std::string> lines = Lines();
    const std::set<std::string> set(lines.begin(), lines.end());
    // One line for each refused name plus the two files that are copied.
    EXPECT_EQ(lines.size(), refused.size() + 2);
    EXPECT_TRUE(set.count("ok.txt  リムーバブルへコピー"));
    EXPECT_TRUE(set.count("sub/ok.txt  リムーバブルへコピー"));
    EXPECT_TRUE(set.count("a:b.txt  リムーバブルのドライブに記録できない使えない文字「:」を含む名前のため同期しません"));
    EXPECT_TRUE(set.count("trail.  リムーバブルのドライブに記録できない末尾がピリオドか空白の名前のため同期しません"));
    EXPECT_TRUE(set.count("caf\xe9.txt  リムーバブルのドライブに記録できないUTF-8 ではない名前のため同期しません"));
  }
  // No "dir|x" or "sub/dir " folder appears either, so a refused path does not leave its parent
  // folders behind.
  EXPECT_EQ(test::Snapshot(removableDir.Path()), "ok.txt=ok\nsub/\nsub/ok.txt=ok\n");
  // A stamp would claim the file had been synced, and its absence on the drive could then be read
  // as a deletion.
  for (const auto& rel : refused) EXPECT_EQ(StampOf(rel), "") << rel;
  for (const auto& target : copied) EXPECT_TRUE(target.ends_with("ok.txt")) << target;

  // The next run says it again and copies nothing.
  copied.clear();
  ASSERT_EQ(Sync(), RunEnd::Completed);
  // The good files now match their stamps and give no line, which leaves just the refused names.
  EXPECT_EQ(Lines().size(), refused.size());
  EXPECT_TRUE(copied.empty());
}

TEST_F(DriveRun, OnAUnixDriveTheSameNamesSync) {
  WriteFile(localDir.Path(), "a:b.txt", "x", kT);
  WriteFile(localDir.Path(), "trail.", "y", kT);
  // No kind is pretended here, so the drive has the kind of the test's own folder and the name
  // rules do not apply.
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(ReadFile(R() + "a:b.txt"), "x");
  EXPECT_EQ(ReadFile(R() + "trail."), "y");
}

TEST_F(DriveRun, NameRefusedAtCreationAndBusySourceAreLeftForTheNextRun) {
  WriteFile(localDir.Path(), "refused.txt", "r", kT);
  WriteFile(localDir.Path(), "busy.log", "b", kT);
  WriteFile(localDir.Path(), "z.txt", "z", kT);
  // Files go both ways because the refusal line names the side that would not take the name: the
  // drive for refused.txt, the local file system for from-drive.txt.
  WriteFile(removableDir.Path(), "from-drive.txt", "d", kT);
  WriteFile(removableDir.Path(), "busy-there.txt", "d", kT);
  // The hook throws in place of the copy, so the two errors come up at the point where a real copy
  // would raise them.
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) {
    if (target.ends_with("refused.txt") || target.ends_with("from-drive.txt"))
      throw ErrorValue(kErrBadFileName, kProductName, DescriptionOf(kErrBadFileName));
    if (target.ends_with("busy.log") || target.ends_with("busy-there.txt"))
      throw ErrorValue(kErrFileInUse, kProductName, DescriptionOf(kErrFileInUse));
  });
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  const std::vector<std::string> lines = Lines();
  const std::set<std::string> set(lines.begin(), lines.end());
  EXPECT_TRUE(set.count("refused.txt  リムーバブルのドライブがこの名前を受け付けないため同期しません"));
  EXPECT_TRUE(set.count("from-drive.txt  ローカルのファイルシステムがこの名前を受け付けないため同期しません"));
  EXPECT_TRUE(set.count("busy.log  コピー中に変更され続けたため、次回の同期に回します"));
  EXPECT_TRUE(set.count("busy-there.txt  コピー中に変更され続けたため、次回の同期に回します"));
  EXPECT_EQ(ReadFile(R() + "z.txt"), "z");  // the run went on past them
  // Without a stamp the files stay new, which is what lets the next run copy them.
  for (const char* rel : {"refused.txt", "busy.log", "from-drive.txt", "busy-there.txt"}) {
    EXPECT_EQ(StampOf(rel), "") << rel;
  }
  EXPECT_FALSE(StampOf("z.txt").empty());
  // These files count as left out, not as failures: no event is written and the user is not asked.
  EXPECT_TRUE(f.events.entries.empty());
  EXPECT_TRUE(f.prompt.calls.empty());

  // Once the writer is done, the next run copies them as new files.
  fs.Clear();
  // Clearing the file system dropped the hook, so the same files now go through without any change
  // to them.
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(ReadFile(R() + "busy.log"), "b");
  EXPECT_EQ(ReadFile(L() + "busy-there.txt"), "d");
}

TEST_F(DriveRun, DatesMoreThanADayAheadAreLeftOutWithTheirDate) {
  const int64_t now = clock.at;
  // Three days are past the one-day allowance, while the 3600 seconds of soon.txt are well within
  // it.
  const int64_t future = now + 3 * 86400;
  WriteFile(localDir.Path(), "camera.jpg", "new", future);       // new, local
  WriteFile(removableDir.Path(), "drive.jpg", "new", future);    // new, removable
  // The stamp is set to now - 1000 below, so the local file at now - 2000 is unchanged since then
  // and the drive's copy alone looks newer. Its future date keeps it from being copied over the
  // local one.
  WriteFile(localDir.Path(), "both.jpg", "local", now - 2000);   // stamped, drive in future
  WriteFile(removableDir.Path(), "both.jpg", "drive", future);
  // A stamped file missing on one side would normally be weighed as a deletion. With a future date
  // neither that nor a copy back is done.
  WriteFile(removableDir.Path(), "gone.jpg", "drive", future);   // stamped, local gone
  WriteFile(localDir.Path(), "soon.txt", "s", now + 3600);        // within a day: synced
  StampAll({"both.jpg", "gone.jpg"}, now - 1000);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  const std::string date = FormatDateTime(DateFromUnix(future));
  const std::string ask = "）のため同期しません。ファイルの日時を正しく直してください";
  const std::vector<std::string> lines = Lines();
  const std::set<std::string> set(lines.begin(), lines.end());
  EXPECT_TRUE(set.count("camera.jpg  ローカルの更新日時が未来（" + date + ask)) << f.log.Text();
  EXPECT_TRUE(set.count("drive.jpg  リムーバブルの更新日時が未来（" + date + ask));
  EXPECT_TRUE(set.count("both.jpg  リムーバブルの更新日時が未来（" + date + ask));
  EXPECT_TRUE(set.count("gone.jpg  リムーバブルの更新日時が未来（" + date + ask));
  EXPECT_TRUE(set.count("soon.txt  リムーバブルへコピー"));
  // Four files left out and one copied; a second line for any of them would break the count.
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_TRUE(f.prompt.calls.empty());  // no both-changed question
  EXPECT_FALSE(Exists(R() + "camera.jpg"));
  EXPECT_FALSE(Exists(L() + "drive.jpg"));
  EXPECT_EQ(ReadFile(L() + "both.jpg"), "local");
  EXPECT_EQ(ReadFile(R() + "gone.jpg"), "drive");  // not deleted either
  // A stamp taken from a future date would make later real changes look old.
  EXPECT_EQ(StampOf("camera.jpg"), "");

  // The date put right: the file syncs as any other. (soon.txt, an hour ahead on both
  // sides now, looks changed on both until that hour has passed.)
  test::SetMtime(R() + "both.jpg", now - 10);
  // The answer is there for soon.txt, not for both.jpg.
  f.prompt.Answer(MsgResult::Yes);
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(ReadFile(L() + "both.jpg"), "drive");
}

// The kernel's vfat answers a mode change it cannot store with EPERM, fusefat with
// ENOSYS, others with ENOTSUP: none of them fails a copy either way.
class ModeRefusal : public DriveRun, public ::testing::WithParamInterface<int> {};

TEST_P(ModeRefusal, NeverFailsACopy) {
  RemovableIs(FsKind::Fat);
  // Set before both files are written to their targets, so the refusal meets a copy in each
  // direction.
  test::FaultInjectingFileSystem::FailModeChanges(GetParam());
  WriteFile(localDir.Path(), "up.txt", "up", kT);
  WriteFile(removableDir.Path(), "down.txt", "down", kT);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "up.txt"), "up");
  // The time must still be carried over when the mode is refused, because later runs compare file
  // times with the stamp.
  EXPECT_EQ(test::Mtime(R() + "up.txt"), kT);
  EXPECT_EQ(ReadFile(L() + "down.txt"), "down");
  EXPECT_EQ(test::Mtime(L() + "down.txt"), kT);
  // Updates both ways replace the targets as well.
  StampAll({"up.txt", "down.txt"}, kT + 100);
  WriteFile(localDir.Path(), "up.txt", "up2", kT + 1000);
  WriteFile(removableDir.Path(), "down.txt", "down2", kT + 1000);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "up.txt"), "up2");
  EXPECT_EQ(ReadFile(L() + "down.txt"), "down2");
  EXPECT_TRUE(f.events.entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Errnos, ModeRefusal, ::testing::Values(EPERM, ENOSYS, ENOTSUP));

// A refusal for want of permission still fails the copy of that file, which is left out
// with its line, and leaves nothing behind.
TEST_F(DriveRun, ModeChangeDeniedFailsTheCopy) {
  // EACCES is not among the refusals that are let pass, so here the copy itself has to fail.
  test::FaultInjectingFileSystem::FailModeChanges(EACCES);
  WriteFile(localDir.Path(), "denied.txt", "x", kT);
  // One failed file does not fail the run; it is reported in the log, with no event written.
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.events.entries.empty());
  EXPECT_NE(f.log.Text().find("denied.txt  コピーできませんでした（リムーバブルのファイルに書き込めません）。"
                              "次回の同期で再び試します  [70] 書き込みできません。\r\n"),
            std::string::npos)
      << f.log.Text();
  // The content may have been written before the mode change was refused, so a partial or
  // temporary file left on the drive would show up here.
  EXPECT_EQ(test::Snapshot(removableDir.Path()), "");
}

}  // namespace
}  // namespace tess
