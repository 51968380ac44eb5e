// A FAT drive whose FUSE driver runs in another zone than the run: fusefat writes a FAT
// time from UTC and reads it back in its own zone, so every time it shows is hours off
// what was set. A run records what the drive shows right after each copy, so that
// neither this nor the run's own zone makes a change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "drives/drive_image.h"
#include "engine/sync_run.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::DriveImage;
using test::DriveKind;
using test::kT;
using test::ReadFile;
using test::WriteFile;

TEST(DriveZones, AFatDriverInTokyoAndARunInNewYorkCopyNothingTwice) {
  const std::string why = DriveImage::CannotMount(DriveKind::Fat32);
  if (!why.empty()) GTEST_SKIP() << "FAT32 drive image not mounted: " << why;
  DriveImage drive(DriveKind::Fat32, 40, "Asia/Tokyo");
  ASSERT_TRUE(drive.Ok()) << drive.Error();
  test::ZoneScope zone("America/New_York");
  test::EngineFixture f;
  test::TempDir local;
  const std::string L = local.Path() + "/", R = drive.MountPoint() + "/work/";
  ASSERT_EQ(mkdir(R.c_str(), 0777), 0);
  WriteFile(f.programDir.Path(), f.profileName + ".ini",
            "[Path]\r\nLocal=" + L + "\r\nRemove=" + R + "\r\n");
  const std::vector<std::string> rels{"a.txt", "sub/b.txt", "sub/deep/c.bin"};
  for (const auto& rel : rels) WriteFile(local.Path(), rel, "content of " + rel, kT + 10);

  ASSERT_EQ(test::Sync(f, L, R), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(test::PaneLines(f.log.Text()).size(), rels.size());
  // What the drive shows is not what was set: the clock rule alone would see changes.
  EXPECT_NE(test::Mtime(R + "a.txt"), kT + 10);

  for (int run = 0; run < 2; ++run) {
    f.log.SetText("");
    ASSERT_EQ(test::Sync(f, L, R), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(test::PaneLines(f.log.Text()).empty()) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
  }
  for (const auto& rel : rels) EXPECT_EQ(ReadFile(R + rel), "content of " + rel);

  // An edit on the drive is still seen, whatever its time shows.
  (void)unlink((R + "a.txt").c_str());
  WriteFile(R, "a.txt", "edited on the drive");
  f.log.SetText("");
  ASSERT_EQ(test::Sync(f, L, R), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(test::PaneLines(f.log.Text()), std::vector<std::string>{"a.txt  ローカルへ更新"});
  EXPECT_EQ(ReadFile(L + "a.txt"), "edited on the drive");
  drive.Unmount();
}

}  // namespace
}  // namespace tess
