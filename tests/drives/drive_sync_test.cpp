// Whole runs with the removable root on real drive file systems: FAT32 (fusefat), exFAT
// (exfat-fuse) and NTFS (ntfs-3g), each a small image on a loop device. Every test
// ends with a check of the image by the file system's own checker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <iostream>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "drives/drive_image.h"
#include "engine/sodium_cipher.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::DriveImage;
using test::DriveKind;
using test::FsOp;
using test::ReadFile;
using test::WriteFile;

constexpr int64_t kT = 1767225601;  // 2026-01-01 00:00:01 UTC, an odd second

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t Umask() {
  mode_t m = umask(0);
  umask(m);
  return m;
}

void SetTimeNs(const std::string& path, int64_t sec, long nsec) {
  struct timespec ts[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

class OnDrive : public ::testing::TestWithParam<DriveKind> {
 protected:
  static constexpr int kSizeMiB = 40;

  void SetUp() override {
    const std::string why = DriveImage::CannotMount(GetParam());
    if (!why.empty()) {
      GTEST_SKIP() << test::DriveKindName(GetParam()) << " drive image not mounted: " << why;
    }
    drive_ = std::make_unique<DriveImage>(GetParam(), kSizeMiB);
    ASSERT_TRUE(drive_->Ok()) << drive_->Error();
    removable_ = drive_->MountPoint() + "/work/";
    ASSERT_EQ(mkdir(removable_.c_str(), 0777), 0);
    WriteIni("");
    f_.ctx.Time = &clock_;
  }

  void TearDown() override {
    if (!drive_) return;
    drive_->Unmount();
    if (checkImage_) {
      test::CommandResult check = drive_->Check();
      EXPECT_EQ(check.status, 0) << "the image is damaged:\n" << check.output;
    }
    drive_.reset();
  }

  FsKind Kind() const {
    return GetParam() == DriveKind::Fat32 ? FsKind::FuseFat
           : GetParam() == DriveKind::ExFat ? FsKind::ExFat
                                            : FsKind::Ntfs;
  }
  bool FatLike() const { return GetParam() != DriveKind::Ntfs; }
  // fusefat stores ASCII names only.
  std::string Japanese(const std::string& name) const {
    return GetParam() == DriveKind::Fat32 ? "ascii-" + name : "日本語の" + name;
  }

  std::string L() const { return localDir_.Path() + "/"; }
  const std::string& R() const { return removable_; }

  void WriteIni(const std::string& stamps) {
    WriteFile(f_.programDir.Path(), f_.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n" +
                  (stamps.empty() ? "" : "[Tessarine]\r\n" + stamps));
  }
  // Stamps the files at when, replacing every stamp.
  void StampAll(const std::vector<std::string>& rels, int64_t when) {
    WriteIni(test::StampLines(rels, when));
  }

  // Writes a file on the drive as an editor saves it: a new file in place of the old.
  // (fusefat does not shorten a file opened with O_TRUNC and leaves it damaged.)
  void EditOnDrive(const std::string& rel, const std::string& content, int64_t mtime = -1) {
    (void)unlink((R() + rel).c_str());
    WriteFile(R(), rel, content, mtime);
  }

  RunEnd Run() { return test::Sync(f_, L(), R()); }

  std::vector<std::string> Lines() const {
    return test::PaneLines(f_.log.Text());
  }
  std::set<std::string> LineSet() const {
    auto l = Lines();
    return {l.begin(), l.end()};
  }

  std::string StampOf(const std::string& rel) {
    return test::FreshStampOf(f_, rel);
  }

  // No temporary copy of a run stays on the drive.
  void ExpectNoTemporaryFiles() {
    const std::string snap = test::Snapshot(drive_->MountPoint());
    EXPECT_EQ(snap.find(".tessarine-"), std::string::npos) << snap;
  }

  test::FaultInjectingFileSystem fs_{test::RealFileSystem()};
  test::EngineFixture f_{fs_};
  test::FixedClock clock_{test::ScenarioClockStart()};  // the runs' clock
  test::TempDir localDir_;
  std::unique_ptr<DriveImage> drive_;
  std::string removable_;
  bool checkImage_ = true;
};

std::string Name(const ::testing::TestParamInfo<DriveKind>& info) {
  return test::DriveKindName(info.param);
}

TEST_P(OnDrive, TheRemovableRootIsSeenAsADriveFileSystem) {
  EXPECT_EQ(test::RealFileSystem().KindOf(R()), Kind());
}

TEST_P(OnDrive, FirstRunNoChangeRunAndUpdatesBothWays) {
  const mode_t fresh = 0666 & ~Umask();
  WriteFile(localDir_.Path(), "a.txt", "a", kT);
  const std::string jp = "sub/" + Japanese("name.txt");
  WriteFile(localDir_.Path(), jp, "jp", kT + 2);
  WriteFile(localDir_.Path(), "sub/deep/b.bin", std::string(100000, 'b'), kT + 4);
  WriteFile(localDir_.Path(), "private.txt", "secret", kT + 6);
  WriteFile(localDir_.Path(), "tool.sh", "#!/bin/sh\n", kT + 8);
  ASSERT_EQ(chmod((L() + "private.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod((L() + "tool.sh").c_str(), 0755), 0);
  const std::vector<std::string> all = {"a.txt", jp, "sub/deep/b.bin",
                                        "private.txt", "tool.sh"};

  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(Lines().size(), all.size());
  for (const auto& rel : all) {
    SCOPED_TRACE(rel);
    EXPECT_TRUE(LineSet().count(rel + "  リムーバブルへコピー"));
    EXPECT_EQ(ReadFile(R() + rel), ReadFile(L() + rel));
    EXPECT_FALSE(StampOf(rel).empty());
  }
  EXPECT_TRUE(f_.events.entries.empty());
  ExpectNoTemporaryFiles();

  // In step: nothing to do.
  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f_.log.Text();

  // Changed on each side since an older stamp.
  StampAll(all, kT + 100);
  WriteFile(localDir_.Path(), "a.txt", "a2", kT + 1000);
  EditOnDrive(jp, "jp2", kT + 1000);
  EditOnDrive("private.txt", "secret2", kT + 1000);
  EditOnDrive("tool.sh", "#!/bin/sh\necho 2\n", kT + 1000);
  WriteFile(R(), "from-drive.txt", "d", kT + 1000);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(LineSet(), (std::set<std::string>{"a.txt  リムーバブルへ更新",
                                              jp + "  ローカルへ更新",
                                              "private.txt  ローカルへ更新",
                                              "tool.sh  ローカルへ更新",
                                              "from-drive.txt  ローカルへコピー"}));
  EXPECT_EQ(ReadFile(R() + "a.txt"), "a2");
  EXPECT_EQ(ReadFile(L() + jp), "jp2");
  EXPECT_EQ(ReadFile(L() + "private.txt"), "secret2");
  EXPECT_EQ(ReadFile(L() + "from-drive.txt"), "d");
  // The drive keeps no modes: a replaced local file keeps its own, a new one gets the
  // umask's, whatever bits the drive shows.
  EXPECT_EQ(ModeOf(L() + "private.txt"), 0600u);
  EXPECT_EQ(ModeOf(L() + "tool.sh"), 0755u);
  EXPECT_EQ(ModeOf(L() + "from-drive.txt"), fresh);
  EXPECT_EQ(test::Mtime(L() + "private.txt"), test::Mtime(R() + "private.txt"));

  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f_.log.Text();
  ExpectNoTemporaryFiles();
}

// The drive copy encrypted: what the drive takes, a no-change run, an edit on each side.
TEST_P(OnDrive, AnEncryptedDriveCopyRoundTrips) {
  SodiumCipher cipher{MinimumKdfCost()};
  f_.ctx.Cipher = &cipher;
  f_.ctx.CryptKey = "drive key";
  cipher.SetKey(f_.ctx.CryptKey);
  const std::string big(3 * kCipherChunkBytes + 1, 'c');
  WriteFile(localDir_.Path(), "a.txt", "a", kT);
  WriteFile(localDir_.Path(), "sub/big.bin", big, kT + 2);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(ReadCipherHeader(R() + "sub/big.bin").form, FileForm::Encrypted);
  EXPECT_EQ(ReadFile(R() + "sub/big.bin").size(), EncipheredSize(big.size()));
  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f_.log.Text();

  StampAll({"a.txt", "sub/big.bin"}, kT + 100);
  WriteFile(localDir_.Path(), "a.txt", "a2", kT + 1000);
  test::TempDir scratch;
  WriteFile(scratch.Path(), "big.bin", big + "more", kT + 1000);
  std::string src = scratch / "big.bin", dst = R() + "sub/new.bin";
  cipher.EncryptFile(src, dst);
  (void)unlink((R() + "sub/big.bin").c_str());
  ASSERT_EQ(rename(dst.c_str(), (R() + "sub/big.bin").c_str()), 0);
  test::SetMtime(R() + "sub/big.bin", kT + 1000);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(ReadFile(L() + "sub/big.bin"), big + "more");
  std::string back = R() + "a.txt", plain = scratch / "a.txt";
  cipher.DecryptFile(back, plain);
  EXPECT_EQ(ReadFile(plain), "a2");
  // The drive holds the copy and its cipher record, no temporary file.
  const std::string snap = test::Snapshot(drive_->MountPoint());
  EXPECT_EQ(snap.find(".tmp"), std::string::npos) << snap;
}

// FAT keeps last-write times in 2-second steps, exFAT in 10 ms steps (exfat-fuse shows
// whole seconds), NTFS in 100 ns: a copy's time on the drive lies up to 2 seconds before
// its source's, never after it, and the 2-second rule reads neither as a change.
TEST_P(OnDrive, TheTwoSecondRuleCoversTheDrivesTimeSteps) {
  const std::vector<std::pair<std::string, long>> files = {
      {"odd.txt", 0}, {"odd-late.txt", 999999999}, {"even.txt", 0}, {"fraction.txt", 10000000}};
  for (size_t i = 0; i < files.size(); ++i) {
    WriteFile(localDir_.Path(), files[i].first, files[i].first);
    SetTimeNs(L() + files[i].first, files[i].first == "even.txt" ? kT + 1 : kT, files[i].second);
  }
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  for (const auto& [rel, ns] : files) {
    SCOPED_TRACE(rel);
    const int64_t local = test::Mtime(L() + rel), drive = test::Mtime(R() + rel);
    EXPECT_LE(drive, local);
    EXPECT_GE(drive, local - 2);
    if (GetParam() == DriveKind::Fat32) {
      EXPECT_EQ(drive % 2, 0);
    } else {
      EXPECT_EQ(drive, local);
    }
  }
  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f_.log.Text();

  // Edits on the drive against a known stamp: 2 seconds after it is no change, the next
  // step the drive can store after that is.
  StampAll({"odd.txt", "odd-late.txt", "even.txt", "fraction.txt"}, kT + 99);  // odd
  const int64_t stamp = kT + 99;
  SetTimeNs(R() + "odd.txt", stamp + 2, 0);
  SetTimeNs(R() + "even.txt", stamp + 1, 990000000);
  const int64_t next = GetParam() == DriveKind::Fat32 ? stamp + 5 : stamp + 3;
  EditOnDrive("fraction.txt", "changed");
  SetTimeNs(R() + "fraction.txt", next, 0);
  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_EQ(Lines(), std::vector<std::string>{"fraction.txt  ローカルへ更新"});
  EXPECT_EQ(ReadFile(L() + "fraction.txt"), "changed");
}

TEST_P(OnDrive, ConflictsAskAndTheChosenSideWins) {
  WriteFile(localDir_.Path(), "both-new.txt", "local new", kT);
  WriteFile(R(), "both-new.txt", "drive new", kT);
  WriteFile(localDir_.Path(), "both-changed.txt", "local edit", kT + 1000);
  WriteFile(R(), "both-changed.txt", "drive edit", kT + 1000);
  StampAll({"both-changed.txt"}, kT + 100);
  f_.prompt.Answer(MsgResult::Yes);
  f_.prompt.Answer(MsgResult::Yes);
  // Yes for both: the local copy wins both times.
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  ASSERT_EQ(f_.prompt.calls.size(), 2u);
  std::set<std::string> firstParts;
  for (const auto& c : f_.prompt.calls) firstParts.insert(c.text.substr(0, c.text.find("\r\n")));
  EXPECT_EQ(firstParts, (std::set<std::string>{"両方更新されているファイルです。",
                                               "両方で新規に作成されているファイルです。"}));
  EXPECT_EQ(ReadFile(R() + "both-new.txt"), "local new");
  EXPECT_EQ(ReadFile(R() + "both-changed.txt"), "local edit");

  // No: the drive's copy wins.
  StampAll({"both-new.txt", "both-changed.txt"}, kT + 2000);
  WriteFile(localDir_.Path(), "both-changed.txt", "local again", kT + 3000);
  EditOnDrive("both-changed.txt", "drive again", kT + 3000);
  f_.prompt.Answer(MsgResult::No);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(ReadFile(L() + "both-changed.txt"), "drive again");
  EXPECT_EQ(Lines(), std::vector<std::string>{"both-changed.txt  ローカルへ更新"});
}

TEST_P(OnDrive, DeletionsOnEitherSide) {
  WriteFile(localDir_.Path(), "kept.txt", "k", kT);
  WriteFile(localDir_.Path(), "gone-from-drive.txt", "g", kT);
  WriteFile(localDir_.Path(), "sub/gone-locally.txt", "l", kT);
  ASSERT_EQ(Run(), RunEnd::Completed);
  ASSERT_TRUE(Exists(R() + "sub/gone-locally.txt"));
  ASSERT_EQ(unlink((R() + "gone-from-drive.txt").c_str()), 0);
  ASSERT_EQ(unlink((L() + "sub/gone-locally.txt").c_str()), 0);
  f_.prompt.Answer(MsgResult::Yes);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_EQ(f_.prompt.calls[0].text,
            "リムーバブルで削除されています。\rローカルファイルを削除しますか？\rgone-from-drive.txt");
  EXPECT_EQ(LineSet(), (std::set<std::string>{"gone-from-drive.txt  削除",
                                              "sub/gone-locally.txt  リムーバブル削除"}));
  EXPECT_FALSE(Exists(L() + "gone-from-drive.txt"));
  EXPECT_FALSE(Exists(R() + "sub/gone-locally.txt"));
  EXPECT_EQ(ReadFile(R() + "kept.txt"), "k");
  EXPECT_EQ(ReadFile(L() + "kept.txt"), "k");
}

// FAT and exFAT ignore case in names, ntfs-3g does not: a local case-only rename is left
// alone on both sides with a line, and nothing is lost either way.
TEST_P(OnDrive, CaseOnlyRenamesLoseNothing) {
  WriteFile(localDir_.Path(), "Readme.txt", "r", kT);
  WriteFile(localDir_.Path(), "dir/Notes.txt", "n", kT);
  ASSERT_EQ(Run(), RunEnd::Completed);
  ASSERT_EQ(rename((L() + "Readme.txt").c_str(), (L() + "README.txt").c_str()), 0);
  ASSERT_EQ(rename((L() + "dir/Notes.txt").c_str(), (L() + "dir/notes.txt").c_str()), 0);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  const std::string twin = "  大文字と小文字だけが違う名前がもう一方にあるため同期しません";
  EXPECT_EQ(LineSet(), (std::set<std::string>{"README.txt" + twin, "dir/notes.txt" + twin}));
  EXPECT_TRUE(f_.prompt.calls.empty());
  EXPECT_EQ(ReadFile(L() + "README.txt"), "r");
  EXPECT_EQ(ReadFile(L() + "dir/notes.txt"), "n");
  EXPECT_EQ(ReadFile(R() + "Readme.txt"), "r");
  EXPECT_EQ(ReadFile(R() + "dir/Notes.txt"), "n");
}

// A file renamed and a folder moved locally, a file renamed on the drive: renamed on
// the other side, nothing copied, nothing in the drive's Trash.
TEST_P(OnDrive, RenamesOnEitherSideAreRenamesOnTheOther) {
  WriteFile(localDir_.Path(), "a.txt", "a", kT);
  WriteFile(localDir_.Path(), "photos/p1.jpg", "p1", kT + 2);
  WriteFile(localDir_.Path(), "photos/p2.jpg", "p2", kT + 4);
  WriteFile(localDir_.Path(), "c.txt", "c", kT + 6);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  const int64_t aOnDrive = test::Mtime(R() + "a.txt");
  ASSERT_EQ(rename((L() + "a.txt").c_str(), (L() + "b.txt").c_str()), 0);
  ASSERT_EQ(rename((L() + "photos").c_str(), (L() + "trip").c_str()), 0);
  const int64_t driveTime = test::Mtime(R() + "c.txt");
  ASSERT_EQ(rename((R() + "c.txt").c_str(), (R() + "d.txt").c_str()), 0);
  // fusefat dates a renamed file anew, as no other driver does: put its time back.
  test::SetMtime(R() + "d.txt", driveTime);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(LineSet(), (std::set<std::string>{
                           "b.txt  リムーバブルで名前を変更（元: a.txt）",
                           "trip/p1.jpg  リムーバブルで名前を変更（元: photos/p1.jpg）",
                           "trip/p2.jpg  リムーバブルで名前を変更（元: photos/p2.jpg）",
                           "d.txt  ローカルで名前を変更（元: c.txt）"}));
  EXPECT_TRUE(f_.prompt.calls.empty());
  EXPECT_EQ(ReadFile(R() + "b.txt"), "a");
  EXPECT_EQ(ReadFile(R() + "trip/p2.jpg"), "p2");
  EXPECT_EQ(ReadFile(L() + "d.txt"), "c");
  // Dated as the copy was.
  EXPECT_EQ(test::Mtime(R() + "b.txt"), aOnDrive);
  EXPECT_FALSE(Exists(R() + "a.txt"));
  EXPECT_FALSE(Exists(L() + "c.txt"));
  EXPECT_FALSE(Exists(drive_->MountPoint() + "/.Trash-" + std::to_string(getuid())));
  ExpectNoTemporaryFiles();
  ASSERT_EQ(Run(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f_.log.Text();

  // A new name the drive cannot hold: no rename there, the drive rules decide, and the
  // drive's copy is kept (in its Trash) until the file can go there.
  ASSERT_EQ(rename((L() + "b.txt").c_str(), (L() + "b?.txt").c_str()), 0);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(ReadFile(L() + "b?.txt"), "a");
  for (const auto& line : Lines()) EXPECT_EQ(line.find("名前を変更"), std::string::npos) << line;
}

TEST_P(OnDrive, NamesAndDatesTheDriveCannotTakeAreLeftOutAndTheRunGoesOn) {
  const int64_t now = clock_.at;
  for (const char* rel : {"a:b.txt", "what?.txt", "star*.txt", "trail.", "caf\xe9.txt",
                          "dir|x/in.txt"})
    WriteFile(localDir_.Path(), rel, "x", kT);
  WriteFile(localDir_.Path(), "ok.txt", "ok", kT);
  WriteFile(localDir_.Path(), "accent-é.txt", "e", kT);
  WriteFile(localDir_.Path(), "old.txt", "1975", 157766400);  // 1975-01-01 UTC
  WriteFile(localDir_.Path(), "future.jpg", "f", now + 5 * 86400);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  const auto lines = LineSet();
  EXPECT_TRUE(lines.count("a:b.txt  リムーバブルのドライブに記録できない使えない文字「:」を含む名前のため同期しません"));
  EXPECT_TRUE(lines.count("dir|x/in.txt  リムーバブルのドライブに記録できない使えない文字「|」を含む名前のため同期しません"));
  EXPECT_TRUE(lines.count("future.jpg  ローカルの更新日時が未来（" +
                          FormatDateTime(DateFromUnix(now + 5 * 86400)) +
                          "）のため同期しません。ファイルの日時を正しく直してください"));
  EXPECT_TRUE(lines.count("ok.txt  リムーバブルへコピー"));
  EXPECT_TRUE(lines.count("old.txt  リムーバブルへコピー"));
  EXPECT_EQ(ReadFile(R() + "ok.txt"), "ok");
  if (GetParam() == DriveKind::Fat32) {
    // fusefat stores no name outside ASCII (and loses the file it was to rename).
    EXPECT_TRUE(lines.count("accent-é.txt  リムーバブルのドライブに記録できないASCII 以外の文字を含む名前のため同期しません"))
        << f_.log.Text();
    EXPECT_FALSE(Exists(R() + "accent-é.txt"));
  } else {
    EXPECT_EQ(ReadFile(R() + "accent-é.txt"), "e");
  }
  EXPECT_EQ(Lines().size(), 10u);
  // A time before 1980 is stored as the drive can, never as one in the future.
  const int64_t old = test::Mtime(R() + "old.txt");
  EXPECT_LT(old, now);
  if (FatLike()) {
    EXPECT_GE(old, 315532800 - 86400);
  }
  ExpectNoTemporaryFiles();

  // The next run says the same again, and reads the drive's 1980 time as no change.
  ASSERT_EQ(Run(), RunEnd::Completed);
  for (const auto& line : Lines()) {
    EXPECT_TRUE(line.ends_with("同期しません") || line.ends_with("直してください")) << line;
  }
  EXPECT_EQ(Lines().size(), GetParam() == DriveKind::Fat32 ? 8u : 7u);
}

// Beneath the run's own name check: the copy itself tells a name that the driver
// refuses when the file is put in place (52), and leaves nothing behind. (Not on
// fusefat, which loses the file it was to rename and a cluster with it: there the run's
// check must catch every such name first.)
TEST_P(OnDrive, TheCopyTellsANameTheDriverRefuses) {
  if (GetParam() == DriveKind::Fat32) GTEST_SKIP() << "fusefat is kept from such names";
  WriteFile(localDir_.Path(), "src.txt", "data", kT);
  std::vector<std::string> names = {"caf\xe9.txt"};  // EILSEQ from both drivers
  if (GetParam() == DriveKind::ExFat) names.push_back("a:b.txt");  // ENOENT
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_ERROR_VALUE(test::RealFileSystem().CopyFile(L() + "src.txt", R() + name),
                       kErrBadFileName, "Tessarine");
  }
  EXPECT_EQ(test::Snapshot(R()), "");
}

// A name that exFAT and NTFS hold in 255 UTF-16 units is longer than the 255 bytes of a
// local name: left on the drive with a line.
TEST_P(OnDrive, ANameTooLongForTheLocalSideStaysOnTheDrive) {
  if (GetParam() == DriveKind::Fat32) GTEST_SKIP() << "fusefat stores ASCII names only";
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += "あ";  // 100 units, 300 bytes
  longName += ".txt";
  WriteFile(R(), longName, "long", kT);
  WriteFile(R(), "short.txt", "s", kT);
  ASSERT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  EXPECT_EQ(LineSet(), (std::set<std::string>{
                           longName + "  ローカルへコピー",
                           longName + "  ローカルのファイルシステムがこの名前を受け付けないため同期しません",
                           "short.txt  ローカルへコピー"}));
  EXPECT_EQ(ReadFile(R() + longName), "long");
  EXPECT_EQ(StampOf(longName), "");
}

TEST_P(OnDrive, AFullDriveEndsTheRunAndKeepsWhatWasThere) {
  WriteFile(localDir_.Path(), "sub/small.txt", "small", kT);
  WriteFile(localDir_.Path(), "big.bin", std::string((kSizeMiB + 8) << 20, 'z'), kT);
  WriteFile(R(), "big.bin", "old big", kT - 1000);
  StampAll({"big.bin"}, kT - 500);
  EXPECT_EQ(Run(), RunEnd::Failed) << f_.log.Text();
  ASSERT_EQ(f_.events.entries.size(), 1u);
  // fusefat answers a full drive with EPERM, which the copy tells as a full drive.
  EXPECT_TRUE(f_.events.entries[0].ends_with("  [61] ディスクの空き容量が不足しています。"))
      << f_.events.entries[0];
  EXPECT_EQ(ReadFile(R() + "sub/small.txt"), "small");
  EXPECT_EQ(ReadFile(R() + "big.bin"), "old big");
  EXPECT_EQ(StampOf("big.bin"), FormatDateTime(DateFromUnix(kT - 500)));
  ExpectNoTemporaryFiles();
}

// The stick is pulled while the run copies onto it: the run ends with a report, and the
// local tree is exactly as it was.
TEST_P(OnDrive, ADrivePulledDuringTheRunLosesNothingLocally) {
  for (int i = 0; i < 40; ++i) {
    WriteFile(localDir_.Path(), "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt",
              std::string(20000, static_cast<char>('a' + i % 26)), kT);
  }
  const std::string before = test::Snapshot(localDir_.Path());
  int copies = 0;
  fs_.OnCall(FsOp::CopyFile, [&](const std::string&) {
    if (++copies == 12) drive_->Pull();
  });
  EXPECT_EQ(Run(), RunEnd::Failed) << f_.log.Text();
  ASSERT_EQ(f_.events.entries.size(), 1u);
  EXPECT_TRUE(f_.prompt.calls.size() == 1) << "only the error report";
  EXPECT_EQ(test::Snapshot(localDir_.Path()), before);
  int stamped = 0;
  for (int i = 0; i < 40; ++i) {
    stamped += !StampOf("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt").empty();
  }
  EXPECT_GT(stamped, 0);   // what was copied before the pull is stamped
  EXPECT_LT(stamped, 40);
  // A driver killed at once may leave the volume marked in use or with lost clusters,
  // as a pulled stick does: the check's answer is shown, not required to be clean.
  checkImage_ = false;
  drive_->Unmount();
  test::CommandResult check = drive_->Check();
  std::cout << test::DriveKindName(GetParam()) << " check after the pull (" << check.status
            << "):\n" << check.output << std::endl;
}

// A profile kept on the drive: the store writes its stamps through a file system that is
// not watched, closing and checking every write, and an editor's save between two writes
// (a new file renamed over the old one) is read afresh, so that no line is lost or torn.
TEST_P(OnDrive, AProfileOnTheDriveKeepsEveryLineThroughAnEditorsSave) {
  if (GetParam() == DriveKind::Fat32)
    GTEST_SKIP() << "fusefat cannot lengthen a file by a positioned write (EPERM): a stamp "
                    "written there is refused with 70 and the profile stays as it was";
  const std::string dir = drive_->MountPoint() + "/profiles";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  const std::string path = dir + "/p.ini";
  WriteFile(dir, "p.ini", "[Tessarine]\r\n");
  ProfileStore store(test::RealFileSystem(), dir, [] { return std::string("p"); });
  std::string expected = "[Tessarine]\r\n";
  for (int i = 0; i < 12; ++i) {
    const std::string key = "f" + std::to_string(i) + ".txt";
    const std::string stamp = FormatDateTime(DateFromUnix(kT + 2 * i));
    if (i == 6) {
      // The editor adds a line of its own while the store holds its parse of the file.
      expected += "edited.txt=1\r\n";
      WriteFile(dir, "p.ini.new", expected);
      ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    store.WriteProfileValue("Tessarine", key, stamp);
    expected += key + "=" + stamp + "\r\n";
  }
  EXPECT_EQ(ReadFile(path), expected);
  EXPECT_EQ(store.ReadStampText("f0.txt"), FormatDateTime(DateFromUnix(kT)));
  EXPECT_EQ(store.ReadStampText("edited.txt"), "1");
}

// Files the drive cannot hold are left out before any copy starts: more than 4 GiB - 1
// on FAT32, and on a drive whose names ignore case, a file beside a folder whose name
// differs in case alone, or a folder spelled in a second case. The other files are
// copied and the run completes.
TEST_P(OnDrive, FilesTheDriveCannotHoldAreLeftOutAndTheRunGoesOn) {
  WriteFile(localDir_.Path(), "ok.txt", "ok", kT);
  if (GetParam() == DriveKind::Fat32) {
    WriteFile(localDir_.Path(), "huge.iso", "", kT);
    ASSERT_EQ(truncate((L() + "huge.iso").c_str(), off_t{1} << 32), 0);  // sparse, 4 GiB
    SetTimeNs(L() + "huge.iso", kT, 0);
  }
  // Listed subfolders first: notes/ reaches the drive before the file Notes.
  WriteFile(localDir_.Path(), "notes/a.txt", "a", kT);
  WriteFile(localDir_.Path(), "Notes", "file", kT);
  WriteFile(localDir_.Path(), "Docs/a.txt", "a", kT);
  WriteFile(localDir_.Path(), "docs/b.txt", "b", kT);
  EXPECT_EQ(Run(), RunEnd::Completed) << f_.log.Text();
  const std::string log = f_.log.Text();
  EXPECT_TRUE(f_.events.entries.empty()) << log;
  EXPECT_EQ(ReadFile(R() + "ok.txt"), "ok");
  EXPECT_EQ(ReadFile(R() + "notes/a.txt"), "a");
  if (GetParam() == DriveKind::Fat32) {
    EXPECT_NE(log.find("huge.iso  ローカルのファイルが大きすぎてリムーバブルのドライブ（FAT32、1 ファイル "
                       "4 GiB 未満）に記録できないため同期しません（4294967296 バイト）"),
              std::string::npos)
        << log;
    EXPECT_FALSE(Exists(R() + "huge.iso"));
    EXPECT_TRUE(StampOf("huge.iso").empty());
  }
  if (FatLike()) {  // ntfs-3g keeps names that differ in case apart
    EXPECT_NE(log.find("Notes  大文字と小文字だけが違う名前のフォルダー「notes」がローカルにあり、"
                       "リムーバブルのドライブには両方を記録できないため同期しません"),
              std::string::npos)
        << log;
    EXPECT_TRUE(StampOf("Notes").empty());
    // One of the two spellings of the folder goes, the other is left out with its line.
    const bool upperFirst = Exists(R() + "Docs/a.txt") && ReadFile(R() + "Docs/a.txt") == "a";
    EXPECT_NE(log.find(upperFirst ? "docs/b.txt  フォルダー「docs」が「Docs」と大文字と小文字だけ違い"
                                  : "Docs/a.txt  フォルダー「Docs」が「docs」と大文字と小文字だけ違い"),
              std::string::npos)
        << log;
    EXPECT_TRUE(StampOf(upperFirst ? "docs/b.txt" : "Docs/a.txt").empty());
  } else {
    EXPECT_EQ(ReadFile(R() + "Notes"), "file");
    EXPECT_EQ(ReadFile(R() + "docs/b.txt"), "b");
  }
  ExpectNoTemporaryFiles();
}

INSTANTIATE_TEST_SUITE_P(Drives, OnDrive,
                         ::testing::Values(DriveKind::Fat32, DriveKind::ExFat, DriveKind::Ntfs),
                         Name);

}  // namespace
}  // namespace tess
