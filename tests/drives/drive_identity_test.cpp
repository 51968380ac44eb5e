// The drive known by its marker, on real drive file systems (exFAT through exfat-fuse,
// FAT32 through fusefat): the image's folder is its desktop mount folder, so that a
// second mount point of the same image is a drive mounted under another name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "drives/drive_image.h"
#include "engine/drive_pairing.h"
#include "engine/sync_run.h"
#include "platform/drive_marker.h"
#include "platform/mounts.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::DriveImage;
using test::DriveKind;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

constexpr int64_t kT = 1767225601;

class DriveIdentity : public ::testing::TestWithParam<DriveKind> {
 protected:
  void SetUp() override {
    const std::string why = DriveImage::CannotMount(GetParam());
    if (!why.empty())
      GTEST_SKIP() << test::DriveKindName(GetParam()) << " drive image not mounted: " << why;
    drive_ = std::make_unique<DriveImage>(GetParam(), 40);
    ASSERT_TRUE(drive_->Ok()) << drive_->Error();
    places_.MediaFolders = {drive_->BaseFolder()};
    f_.ctx.DriveSettings = &places_;
    ASSERT_TRUE(test::RealFileSystem().FolderExists(drive_->MountPoint()));
    WriteFile(drive_->MountPoint(), "work/keep.txt", "on the drive", kT);
    WriteFile(local_.Path(), "a.txt", "local", kT);
  }
  void TearDown() override {
    if (!drive_) return;
    drive_->Unmount();
    test::CommandResult check = drive_->Check();
    EXPECT_EQ(check.status, 0) << "the image is damaged:\n" << check.output;
  }

  std::string L() const { return local_.Path() + "/"; }
  std::string Root() const { return drive_->MountPoint() + "/work/"; }
  void NewProfile(const std::string& removable) {
    WriteFile(f_.programDir.Path(), f_.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + removable + "\r\n");
  }
  RunEnd Run(const std::string& removable) {
    f_.prompt.calls.clear();
    return test::Sync(f_, L(), removable);
  }
  std::string Value(const char* key) {
    return f_.profile.ReadProfileValue(kPathSection, key, "(none)");
  }
  // The first run pairs the profile with the drive's folder.
  void Pair() {
    NewProfile(Root());
    ASSERT_EQ(Run(Root()), RunEnd::Completed) << f_.log.Text();
    ASSERT_EQ(ReadDriveMarker(f_.fs, Root()).state, MarkerRead::State::Present);
    ASSERT_EQ(Value(kDriveIdKey), ReadDriveMarker(f_.fs, Root()).id);
    ASSERT_EQ(Value(kDriveFolderKey), "work/");
    ASSERT_EQ(ReadFile(Root() + "a.txt"), "local");
  }

  test::EngineFixture f_;
  test::TempDir local_;
  std::unique_ptr<DriveImage> drive_;
  DrivePlaces places_;
};

std::string Name(const ::testing::TestParamInfo<DriveKind>& info) {
  return test::DriveKindName(info.param);
}

TEST_P(DriveIdentity, TheSameDriveAtASecondPathIsFoundAndSyncedThereAfterYes) {
  Pair();
  const std::string old = Root();
  // The label and UUID come from the device where the driver names one.
  const std::vector<MountEntry> mounts = ReadMountTable(places_.MountTable);
  const MountEntry* m = MountHolding(mounts, drive_->MountPoint());
  ASSERT_NE(m, nullptr);
  if (m->source.starts_with("/dev/")) {
    EXPECT_NE(Value(kDriveUuidKey), "(none)") << m->source;
  }
  std::cout << "mounted from " << m->source << ", UUID " << Value(kDriveUuidKey) << "\n";

  ASSERT_TRUE(drive_->MountAgainAt("mnt1")) << drive_->Error();
  WriteFile(local_.Path(), "b.txt", "new", kT + 100);
  f_.prompt.Answer(MsgResult::Yes);
  EXPECT_EQ(Run(old), RunEnd::Completed) << f_.log.Text();
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_NE(f_.prompt.calls[0].text.find("今： " + Root()), std::string::npos)
      << f_.prompt.calls[0].text;
  EXPECT_EQ(Value(kRemoveKey), Root());
  EXPECT_EQ(ReadFile(Root() + "b.txt"), "new");
  EXPECT_EQ(Snapshot(drive_->BaseFolder() + "/mnt"), "");  // nothing at the old place
  EXPECT_EQ(Run(Root()), RunEnd::Completed);
  EXPECT_TRUE(f_.prompt.calls.empty());
}

TEST_P(DriveIdentity, AnUnmountedDriveIsNotConnectedAndNothingIsWrittenAtItsMountPoint) {
  Pair();
  drive_->Detach();
  WriteFile(local_.Path(), "b.txt", "new", kT + 100);
  const std::string profile = ReadFile(f_.ProfilePath());
  EXPECT_EQ(Run(Root()), RunEnd::DriveNotConnected);
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_TRUE(f_.prompt.calls[0].text.find("が接続されていません。\r" + Root()) != std::string::npos)
      << f_.prompt.calls[0].text;
  EXPECT_EQ(Snapshot(drive_->MountPoint()), "");
  EXPECT_EQ(ReadFile(f_.ProfilePath()), profile);
  ASSERT_TRUE(drive_->MountAgainAt("mnt")) << drive_->Error();
  EXPECT_FALSE(test::RealFileSystem().FindOrdinaryFile(Root() + "b.txt", nullptr));
}

// Another stick of the same label, mounted at the same path: its folder holds another id.
TEST_P(DriveIdentity, AnotherPairIdAtThePathIsRefused) {
  Pair();
  ASSERT_EQ(unlink((Root() + kDriveMarkerName).c_str()), 0);
  ASSERT_TRUE(WriteDriveMarker(f_.fs, Root(), NewDriveId()));
  WriteFile(local_.Path(), "b.txt", "new", kT + 100);
  const std::string before = Snapshot(drive_->MountPoint()) + ReadFile(f_.ProfilePath());
  EXPECT_EQ(Run(Root()), RunEnd::Refused);
  ASSERT_EQ(f_.prompt.calls.size(), 1u);
  EXPECT_TRUE(f_.prompt.calls[0].text.starts_with("このフォルダーは、組になっているドライブ"))
      << f_.prompt.calls[0].text;
  EXPECT_EQ(Snapshot(drive_->MountPoint()) + ReadFile(f_.ProfilePath()), before);
}

// A new profile: the drive's name mistyped (its mount level is no mount point), or a
// path whose folder and parent are both missing. Nothing is made, nothing is copied.
TEST_P(DriveIdentity, ANewProfileWithAMistypedDriveNameMakesAndCopiesNothing) {
  for (const std::string& root : {drive_->BaseFolder() + "/mntt/work/",
                                  drive_->MountPoint() + "/wrok/deeper/"}) {
    SCOPED_TRACE(root);
    NewProfile(root);
    const std::string before = Snapshot(drive_->MountPoint());
    EXPECT_EQ(Run(root), RunEnd::DriveNotConnected);
    ASSERT_EQ(f_.prompt.calls.size(), 1u);
    EXPECT_TRUE(f_.prompt.calls[0].text.starts_with(
        "ドライブが接続されていないか、パスが間違っているようです。"));
    EXPECT_EQ(Snapshot(drive_->MountPoint()), before);
    EXPECT_FALSE(test::RealFileSystem().FolderExists(drive_->BaseFolder() + "/mntt"));
    EXPECT_EQ(Value(kDriveIdKey), "(none)");
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveIdentity,
                         ::testing::Values(DriveKind::ExFat, DriveKind::Fat32), Name);

}  // namespace
}  // namespace tess
