/*
 * Moves real files into trash folders and checks where they land, what their info files say, and
 * that a refused move leaves the file in place. The fixture registers one temporary folder as a
 * mount point, so a single disk plays both the home and a drive. Data home, user id and clock are
 * handed to the trash, which makes folder names and dates predictable; tests that spell out a date
 * also set the time zone. Tests of clashes or of a vanished trash keep one Trash object over
 * several puts.
 */
#include "platform/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"
#include "support/engine_fixture.h"
#include "support/fake_mount.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FakeMountFs;
using test::FsOp;
using test::kT;
using test::MakeDirs;
using test::ReadFile;
using test::RealFileSystem;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;
using test::ZoneScope;

// Uses lstat, so a link shows its own mode and not its target's. The mask keeps the sticky bit
// along with the permissions. If lstat fails, the test is marked failed and the zeroed struct
// gives 0.
uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A link whose target is gone still counts as existing, since lstat does not follow it.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A user's data folder and a "drive" mounted in its own folder, both in one temporary
// folder; the trash is dated kT.
class TrashTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and it is destroyed after them.
  TempDir tmp;
  FakeMountFs fs{RealFileSystem()};
  std::string dataHome = tmp / "home/.local/share";   // not there yet
  std::string drive = tmp / "drive";
  std::string files = tmp / "files";                   // on the home's file system

  void SetUp() override {
    MakeDirs(drive);
    MakeDirs(files);
    fs.AddMount(drive);
  }

  // The clock is a function that returns kT, so the deletion date does not depend on when the test
  // runs.
  Trash Make() { return Trash(fs, TrashPlaces{dataHome, getuid(), [] { return kT; }}); }
  std::string Uid() const { return std::to_string(getuid()); }
};

TEST(TrashText, DeletionDateIsLocalTimeInEachZone) {
  // The last row is 182 days and 3723 seconds (1:02:03) after New Year, 2026-07-02 01:02:03 in
  // UTC; four hours back gives the evening of July 1.
  const struct {
    const char* zone;
    int64_t t;
    const char* text;
  } rows[] = {
      {.zone = "UTC", .t = kT, .text = "2026-01-01T00:00:00"},
      {.zone = "Asia/Tokyo", .t = kT, .text = "2026-01-01T09:00:00"},
      {.zone = "America/New_York", .t = kT, .text = "2025-12-31T19:00:00"},
      // Summer time (UTC-4).
      {.zone = "America/New_York", .t = kT + 182 * 86400 + 3723, .text = "2026-07-01T21:02:03"},
  };
  for (const auto& r : rows) {
    ZoneScope zone(r.zone);
    EXPECT_EQ(FormatDeletionDate(r.t), r.text) << r.zone;
  }
}

TEST(TrashText, PathIsPercentEncodedBytewise) {
  // Letters, digits, "/", "-", "_", "." and "~" stay; other bytes become "%" and two capital hex
  // digits. One three-byte character therefore gives three codes, and a byte that is not valid
  // UTF-8 is kept too. An unencoded LF would end the Path line of the info file early.
  const struct {
    std::string in, out;
  } rows[] = {
      {.in = "/home/u/a-b_c.d~e/F9.txt", .out = "/home/u/a-b_c.d~e/F9.txt"},
      {.in = "/x/my file #1 100%.txt", .out = "/x/my%20file%20%231%20100%25.txt"},
      {.in = "報告.txt", .out = "%E5%A0%B1%E5%91%8A.txt"},
      {.in = std::string("bad\xff\x01name"), .out = "bad%FF%01name"},
      {.in = "a+b=c&d?e:f;g", .out = "a%2Bb%3Dc%26d%3Fe%3Af%3Bg"},
      {.in = "line\nbreak", .out = "line%0Abreak"},
  };
  for (const auto& r : rows) EXPECT_EQ(EncodeTrashPath(r.in), r.out) << r.in;
}

TEST(TrashText, NamesForClashesKeepTheExtensionAndFitTheInfoName) {
  // The first attempt keeps the name. Later ones put the number before the first dot, so
  // "archive.tar.gz" keeps its double extension, or at the end when there is no dot.
  EXPECT_EQ(TrashName("report.txt", 1), "report.txt");
  EXPECT_EQ(TrashName("report.txt", 2), "report.2.txt");
  EXPECT_EQ(TrashName("archive.tar.gz", 3), "archive.3.tar.gz");
  EXPECT_EQ(TrashName("README", 12), "README.12");
  // 84 three-byte characters: 252 bytes, too long once ".trashinfo" is added.
  std::string longName;
  for (int i = 0; i < 84; ++i) longName += "あ";
  for (int attempt : {1, 2, 1000}) {
    const std::string n = TrashName(longName + ".txt", attempt);
    // The 10 is the length of ".trashinfo", and 255 bytes is the usual limit for a file name. For
    // attempt 1, 255 - 10 - 4 leaves 241 bytes for the stem, so at most 80 whole characters (240
    // bytes) fit; a longer number leaves less.
    EXPECT_LE(n.size() + 10, 255u);
    EXPECT_TRUE(n.ends_with(attempt == 1 ? ".txt" : "." + std::to_string(attempt) + ".txt"));
    // The stem holds only three-byte characters, so its length, the position of the first dot,
    // must divide by 3.
    EXPECT_EQ(n.find('.') % 3, 0u) << "cut inside a character: " << n;
  }
}

TEST_F(TrashTest, HomeFileGoesToTheHomeTrashWithItsInfo) {
  ZoneScope zone("Asia/Tokyo");
  MakeDirs(files + "/sub dir");
  WriteFile(files, "sub dir/メモ 1.txt", "memo");
  const TrashedFile t = Make().Put(files + "/sub dir/メモ 1.txt");

  const std::string trash = dataHome + "/Trash";
  EXPECT_EQ(t.trashFolder, trash);
  // The name in the trash keeps its raw bytes; only the Path line is encoded.
  EXPECT_EQ(t.name, "メモ 1.txt");
  EXPECT_FALSE(Exists(files + "/sub dir/メモ 1.txt"));
  EXPECT_EQ(ReadFile(trash + "/files/メモ 1.txt"), "memo");
  // In the home trash Path is absolute. The temporary folder's part is run through the encoder
  // because its name is not known beforehand.
  EXPECT_EQ(ReadFile(trash + "/info/メモ 1.txt.trashinfo"),
            "[Trash Info]\nPath=" + EncodeTrashPath(files) +
                "/sub%20dir/%E3%83%A1%E3%83%A2%201.txt\n"
                "DeletionDate=2026-01-01T09:00:00\n");
  // The data folders that were missing are made private, as the desktop makes them.
  for (const std::string& p : {tmp / "home/.local", dataHome, trash, trash + "/files",
                               trash + "/info"})
    EXPECT_EQ(ModeOf(p), 0700u) << p;
  EXPECT_EQ(ModeOf(trash + "/info/メモ 1.txt.trashinfo") & 0777, 0600u);
}

TEST_F(TrashTest, DriveFileGoesToTheTrashOfItsMountPointWithARelativePath) {
  ZoneScope zone("America/New_York");
  WriteFile(drive, "docs/a.txt", "A");
  const TrashedFile t = Make().Put(drive + "/docs/a.txt");
  // Without a shared ".Trash" on the drive, the user's own folder carries the user id in its name.
  const std::string trash = drive + "/.Trash-" + Uid();
  EXPECT_EQ(t.trashFolder, trash);
  EXPECT_EQ(ModeOf(trash), 0700u);
  EXPECT_EQ(ReadFile(trash + "/files/a.txt"), "A");
  // Path is relative to the mount point, so it still holds when the drive is mounted elsewhere.
  EXPECT_EQ(ReadFile(trash + "/info/a.txt.trashinfo"),
            "[Trash Info]\nPath=docs/a.txt\nDeletionDate=2025-12-31T19:00:00\n");
  EXPECT_FALSE(Exists(dataHome)) << "the home trash is not made for a drive's file";
}

TEST_F(TrashTest, SharedTrashIsUsedOnlyWhenItPassesTheChecks) {
  const struct {
    const char* what;
    std::function<void(const std::string& drive)> make;
    bool shared;
  } rows[] = {
      {.what = "sticky folder", .make = [](const std::string& d) {
         MakeDirs(d + "/.Trash");
         // The mode is set by chmod because the umask may strip bits from a folder's mode as it is
         // made.
         chmod((d + "/.Trash").c_str(), 01777);
       }, .shared = true},
      {.what = "no sticky bit", .make = [](const std::string& d) {
         MakeDirs(d + "/.Trash");
         chmod((d + "/.Trash").c_str(), 0777);
       }, .shared = false},
      {.what = "a link to a sticky folder", .make = [](const std::string& d) {
         MakeDirs(d + "/elsewhere");
         chmod((d + "/elsewhere").c_str(), 01777);
         // The link leads to a folder that would pass by itself, so only its being a link can rule
         // it out.
         ASSERT_EQ(symlink("elsewhere", (d + "/.Trash").c_str()), 0);
       }, .shared = false},
      {.what = "a file", .make = [](const std::string& d) { WriteFile(d, ".Trash", ""); },
       .shared = false},
      {.what = "none", .make = [](const std::string&) {}, .shared = false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts each row on an empty drive; a ".Trash" or ".Trash-" folder left from the row before
    // would decide the result.
    std::filesystem::remove_all(drive);
    MakeDirs(drive);
    r.make(drive);
    WriteFile(drive, "x.txt", "x");
    const TrashedFile t = Make().Put(drive + "/x.txt");
    const std::string expected = r.shared ? drive + "/.Trash/" + Uid() : drive + "/.Trash-" + Uid();
    EXPECT_EQ(t.trashFolder, expected);
    EXPECT_EQ(ReadFile(expected + "/files/x.txt"), "x");
    EXPECT_NE(ReadFile(expected + "/info/x.txt.trashinfo").find("\nPath=x.txt\n"),
              std::string::npos);
    // The user's folder is private even inside a shared one that everybody can write to.
    EXPECT_EQ(ModeOf(expected), 0700u);
    if (!r.shared) {
      // Nothing may be made through the link either.
      EXPECT_FALSE(Exists(drive + "/elsewhere/" + Uid()));
    }
  }
}

TEST_F(TrashTest, NameClashesTakeTheNextNameAndNeverReplace) {
  WriteFile(drive, "one/a.txt", "first");
  WriteFile(drive, "two/a.txt", "second");
  // A file in the trash without an info file (another program was killed midway).
  const std::string trash = drive + "/.Trash-" + Uid();
  // Takes the name in files/ only, so a free name in info/ is not enough to use it.
  WriteFile(trash, "files/a.3.txt", "orphan");
  Trash trashOf = Make();
  EXPECT_EQ(trashOf.Put(drive + "/one/a.txt").name, "a.txt");
  WriteFile(drive, "one/a.txt", "third");
  EXPECT_EQ(trashOf.Put(drive + "/two/a.txt").name, "a.2.txt");
  // "a.txt" and "a.2.txt" are taken by the puts above and "a.3.txt" by the orphan, which leaves 4.
  // The snapshot below shows that no info file for 3 stays behind.
  EXPECT_EQ(trashOf.Put(drive + "/one/a.txt").name, "a.4.txt");
  EXPECT_EQ(Snapshot(trash),
            "files/\nfiles/a.2.txt=second\nfiles/a.3.txt=orphan\nfiles/a.4.txt=third\n"
            "files/a.txt=first\ninfo/\n"
            "info/a.2.txt.trashinfo=[Trash Info]\nPath=two/a.txt\nDeletionDate=" +
                FormatDeletionDate(kT) + "\n\n"
                "info/a.4.txt.trashinfo=[Trash Info]\nPath=one/a.txt\nDeletionDate=" +
                FormatDeletionDate(kT) + "\n\n"
                "info/a.txt.trashinfo=[Trash Info]\nPath=one/a.txt\nDeletionDate=" +
                FormatDeletionDate(kT) + "\n\n");
}

TEST_F(TrashTest, ALongNameIsCutInTheTrashOnlyAndThePathKeepsIt) {
  std::string longName;
  for (int i = 0; i < 82; ++i) longName += "あ";
  longName += ".txt";  // 250 bytes
  WriteFile(drive, longName, "L");
  // 250 bytes is a valid name on the drive, but with ".trashinfo" it would be 260, so the stored
  // name has to be shorter than the original.
  const TrashedFile t = Make().Put(drive + "/" + longName);
  EXPECT_LE(t.name.size() + 10, 255u);
  const std::string info = ReadFile(t.trashFolder + "/info/" + t.name + ".trashinfo");
  // The full name survives in Path, the only place a restore could take it from.
  EXPECT_NE(info.find("Path=" + EncodeTrashPath(longName) + "\n"), std::string::npos);
  EXPECT_EQ(ReadFile(t.trashFolder + "/files/" + t.name), "L");
}

TEST_F(TrashTest, ALinkedOrForeignTrashFolderIsNotUsed) {
  MakeDirs(drive + "/elsewhere");
  ASSERT_EQ(symlink("elsewhere", (drive + "/.Trash-" + Uid()).c_str()), 0);
  WriteFile(drive, "x.txt", "x");
  // A link in place of the user's trash folder is refused with an error; the file does not go to
  // the home trash instead.
  EXPECT_ERROR_VALUE(Make().Put(drive + "/x.txt"), kErrPermissionDenied, "Tessarine");
  EXPECT_EQ(ReadFile(drive + "/x.txt"), "x");
  EXPECT_EQ(Snapshot(drive + "/elsewhere"), "");
}

// Beneath a pinned root the move follows no link: a folder swapped for a link after the
// listing leaves the file it leads to alone.
TEST_F(TrashTest, APinnedMoveFollowsNoLink) {
  WriteFile(tmp.Path(), "outside/x.txt", "outside");
  ASSERT_EQ(symlink((tmp / "outside").c_str(), (drive + "/sub").c_str()), 0);
  WriteFile(drive, "in/y.txt", "y");
  FolderPin pin = fs.PinFolder(drive);
  Trash trashOf = Make();
  // "sub" is a link out of the drive, so the path would reach a real file; the throw shows that it
  // was not followed.
  EXPECT_THROW(trashOf.Put(pin, "sub/x.txt"), LinkOnTheWay);
  EXPECT_EQ(ReadFile(tmp / "outside/x.txt"), "outside");
  EXPECT_EQ(Snapshot(drive + "/.Trash-" + Uid() + "/info"), "");
  // The same Trash goes on working after the refused move.
  const TrashedFile t = trashOf.Put(pin, "in/y.txt");
  EXPECT_EQ(t.trashFolder + "/" + t.name, drive + "/.Trash-" + Uid() + "/y.txt");
  EXPECT_EQ(ReadFile(drive + "/.Trash-" + Uid() + "/files/y.txt"), "y");
}

// Every way a trash can fail leaves the file where it was and no info file behind.
TEST_F(TrashTest, WhenNoTrashCanTakeTheFileItStaysAndNoInfoRemains) {
  const std::string trash = drive + "/.Trash-" + Uid();
  // Each row fails a different step: making the folder, making the info file, or the rename. EXDEV
  // is reported as an error and not answered with a copy and delete.
  const struct {
    const char* what;
    FsOp op;
    int err;
    int32_t raised;
  } rows[] = {
      {.what = "drive full for the info file", .op = FsOp::CreateNewFile, .err = ENOSPC,
       .raised = kErrDiskFull},
      {.what = "read-only top folder", .op = FsOp::MakePrivateFolder, .err = EROFS,
       .raised = kErrPermissionDenied},
      {.what = "another file system", .op = FsOp::RenameNoReplace, .err = EXDEV,
       .raised = kErrPathFileAccess},
      {.what = "no rename on this file system", .op = FsOp::RenameNoReplace, .err = ENOSYS,
       .raised = kErrDeviceIO},
      {.what = "I/O error on the rename", .op = FsOp::RenameNoReplace, .err = EIO,
       .raised = kErrDeviceIO},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row makes its trash anew, so what is found in info/ and files/ below can only come from
    // that row.
    std::filesystem::remove_all(trash);
    WriteFile(drive, "x.txt", "x");
    // Clearing comes first, so the failure set next is the only one in force.
    fs.Clear();
    fs.FailAt(r.op, 0, r.err);
    EXPECT_ERROR_VALUE(Make().Put(drive + "/x.txt"), r.raised, "Tessarine");
    EXPECT_EQ(ReadFile(drive + "/x.txt"), "x");
    // A row that fails while folders are being made may never get as far as info/ or files/, hence
    // the checks for their existence.
    if (Exists(trash + "/info")) {
      EXPECT_EQ(Snapshot(trash + "/info"), "");
    }
    if (Exists(trash + "/files")) {
      EXPECT_EQ(Snapshot(trash + "/files"), "");
    }
  }
  fs.Clear();
}

TEST_F(TrashTest, AFileThatIsGoneRaisesFileNotFound) {
  EXPECT_ERROR_VALUE(Make().Put(drive + "/missing.txt"), kErrFileNotFound, "Tessarine");
  // A missing source must not leave an info file that describes nothing.
  EXPECT_EQ(Snapshot(drive + "/.Trash-" + Uid() + "/info"), "");
  // A missing parent folder is told apart from a missing file by its own error value.
  EXPECT_ERROR_VALUE(Make().Put(drive + "/no folder/missing.txt"), kErrPathNotFound, "Tessarine");
}

TEST_F(TrashTest, ATrashRemovedDuringTheRunIsFoundAgain) {
  WriteFile(drive, "a.txt", "a");
  WriteFile(drive, "b.txt", "b");
  // One object serves both puts, so anything it remembers about the trash folder is out of date by
  // the second; that put has to make the folder again.
  Trash trashOf = Make();
  trashOf.Put(drive + "/a.txt");
  std::filesystem::remove_all(drive + "/.Trash-" + Uid());  // emptied by removing it
  trashOf.Put(drive + "/b.txt");
  EXPECT_EQ(ReadFile(drive + "/.Trash-" + Uid() + "/files/b.txt"), "b");
}

}  // namespace
}  // namespace tess
