// The window notices a drive being mounted while it is open and offers the sync of the
// profile paired with it: the mount table is a file of the test's own, rewritten as a
// mounter would change the kernel's.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <string>

#include "engine/drive_pairing.h"
#include "platform/drive_marker.h"
#include "platform/mounts.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// Lets the window's event loop run until done() holds, for at most a few seconds.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QTest::qWait(50);
  }
  return true;
}

class DriveOfferTest : public WindowTest {
 protected:
  DriveOfferTest() {
    places.MountTable = base.Path() + "/mountinfo";
    places.MediaFolders = {Media()};
    Mount({});
  }
  std::string Media() const { return base.Path() + "/media"; }
  std::string Work(const std::string& drive) const { return Media() + "/" + drive + "/work/"; }
  void Mount(const std::vector<std::string>& drives) {
    std::string table = "22 1 8:1 / / rw - ext4 /dev/root rw\n";
    for (const std::string& d : drives) {
      MakeDirs(Work(d));
      table += "40 22 8:17 / " + Media() + "/" + d + " rw - vfat test-drive rw\n";
    }
    WriteFile(base.Path(), "mountinfo", table);
  }
  // Profile P, paired with the folder work/ of the drive STICK, which is not mounted;
  // the list filled after the watch began, as at start-up.
  void PairedProfile() {
    window->SetDrivePlaces(places);
    WriteProfile("P", LocalRoot(), Work("STICK"));
    ProfileStore store(fs, programDir.Path(), [] { return std::string("P"); });
    store.WriteProfileValue(kPathSection, kDriveIdKey, kId);
    store.WriteProfileValue(kPathSection, kDriveLabelKey, "STICK");
    store.WriteProfileValue(kPathSection, kDriveFolderKey, "work/");
    window->FillProfileList();
  }

  TempDir base;
  DrivePlaces places;
};

TEST_F(DriveOfferTest, APairedDriveMountedWhileTheWindowIsOpenIsOfferedAndSyncedOnYes) {
  PairedProfile();
  WriteFile(localDir.Path(), "a.txt", "local");
  QTest::qWait(1200);  // a look with nothing changed offers nothing
  EXPECT_TRUE(prompt.calls.empty());

  // Mounted under another name than the profile remembers.
  WriteFile(Work("STICK1"), kDriveMarkerName, std::string("id=") + kId + "\n");
  Mount({"STICK1"});
  prompt.Answer(MsgResult::Yes);  // the offer
  prompt.Answer(MsgResult::Yes);  // use the new place
  ASSERT_TRUE(WaitFor([&] { return fs.FindOrdinaryFile(Work("STICK1") + "a.txt", nullptr); }))
      << window->LogText();
  ASSERT_TRUE(WaitFor([&] { return !window->IsBusy(); }));
  ASSERT_GE(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[0].text, "ドライブ「STICK」が接続されました。\r" + Work("STICK1") +
                                      "\rプロファイル「P」を同期しますか？");
  EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(prompt.calls[0].defaultButton, 1);
  EXPECT_EQ(window->CurrentProfileName(), "P");
  EXPECT_EQ(window->RemovableRootText(), Work("STICK1"));
  EXPECT_EQ(ReadValue("P", kPathSection, kRemoveKey), Work("STICK1"));
}

TEST_F(DriveOfferTest, NoRunsNothingAndOtherMountsOfferNothing) {
  PairedProfile();
  WriteFile(localDir.Path(), "a.txt", "local");
  // An unpaired profile's drive: no marker to know it by.
  WriteProfile("U", LocalRoot(), Work("OTHER"));
  window->FillProfileList();
  window->SetDrivePlaces(places);
  Mount({"OTHER"});
  QTest::qWait(1500);
  EXPECT_TRUE(prompt.calls.empty());

  WriteFile(Work("STICK"), kDriveMarkerName, std::string("id=") + kId + "\n");
  Mount({"OTHER", "STICK"});
  prompt.Answer(MsgResult::No);
  ASSERT_TRUE(WaitFor([&] { return !prompt.calls.empty(); }));
  QTest::qWait(1500);  // the drive stays seen: not offered again
  EXPECT_EQ(prompt.calls.size(), 1u);
  EXPECT_FALSE(fs.FindOrdinaryFile(Work("STICK") + "a.txt", nullptr));
  EXPECT_EQ(window->LogText(), "");
}

}  // namespace
}  // namespace tess::test
