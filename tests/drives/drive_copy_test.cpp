// Copies onto a real drive and onto the local disk in turns, through pins that keep what
// they learn about their file system: what the drive needs (times from 1980, no modes, a
// hidden temporary file where it has no files without a name) stays with the drive's
// pin and never reaches the local one, nor the other way round.

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "drives/drive_image.h"
#include "platform/filesystem.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::DriveImage;
using test::DriveKind;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int64_t kOld = 1000;              // 1970: before any a drive can hold
constexpr int64_t kEarliestOnDrive = 315619200;  // 1980-01-02 00:00:00 UTC

bool HasHiddenTemp(const std::string& folder) {
  bool found = false;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name).starts_with(".tessarine-")) found = true;
    closedir(d);
  }
  return found;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(DriveCopies, WhatAPinLearnsOfItsFileSystemStaysWithIt) {
  const std::string why = DriveImage::CannotMount(DriveKind::ExFat);
  if (!why.empty()) GTEST_SKIP() << "exFAT drive image not mounted: " << why;
  DriveImage drive(DriveKind::ExFat, 40);
  ASSERT_TRUE(drive.Ok()) << drive.Error();
  TempDir dir;
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  test::MakeDirs(dir / "local");
  test::MakeDirs(drive.MountPoint() + "/copies");
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f" + std::to_string(i);
    WriteFile(dir.Path(), "src/" + name, "content " + name, kOld);
    ASSERT_EQ(chmod((dir / ("src/" + name)).c_str(), 0750), 0);
  }
  FolderPin src = fs->PinFolder(dir / "src");
  FolderPin local = fs->PinFolder(dir / "local");
  FolderPin onDrive = fs->PinFolder(drive.MountPoint() + "/copies");

  // In turns, copied in their turn and made ahead, so that each pin has learned before
  // the other is used again.
  for (int i = 0; i < 4; ++i) {
    const std::string name = "f" + std::to_string(i);
    SCOPED_TRACE(name);
    for (const FolderPin* to : {&onDrive, &local}) {
      if (i % 2 == 0) {
        fs->CopyFileBeneath(src, *to, name);
      } else {
        std::unique_ptr<PreparedCopy> copy = fs->PrepareCopyBeneath(src, *to, name, 1 << 20);
        ASSERT_TRUE(copy);
        // exfat-fuse has no files without a name: the copy waits under a hidden name.
        EXPECT_EQ(HasHiddenTemp(to->Path()), to == &onDrive);
        ASSERT_TRUE(fs->PlacePreparedCopy(*copy, *to, name));
      }
    }
    EXPECT_EQ(ReadFile(drive.MountPoint() + "/copies/" + name), "content " + name);
    EXPECT_EQ(test::Mtime(drive.MountPoint() + "/copies/" + name), kEarliestOnDrive);
    EXPECT_EQ(ReadFile(dir / ("local/" + name)), "content " + name);
    EXPECT_EQ(test::Mtime(dir / ("local/" + name)), kOld);
    EXPECT_EQ(ModeOf(dir / ("local/" + name)), 0750u);
  }
  EXPECT_FALSE(HasHiddenTemp(onDrive.Path()));
  EXPECT_FALSE(HasHiddenTemp(local.Path()));
}

}  // namespace
}  // namespace tess
