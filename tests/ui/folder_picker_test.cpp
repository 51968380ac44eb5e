// The folder picker, its caller's protocol in the two browse actions, and the proposed
// profile name. The modal show is replaced by a hook that presses a button or the
// close box of the loaded picker.

#include "ui/folder_picker.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

// Runs the folder picker without a real modal loop: a test sets a hook, ShowModal loads the picker
// and hands it to that hook, and the hook records the loaded state, acts on the controls and
// presses a button. The tests then read Path and ReturnOK from the picker, or the root and profile
// fields when a browse action opened it. The hook is one slot shared by all pickers, so it must be
// set before ShowModal and cleared afterwards. Other tests check the drive lookup and the proposed
// name directly.
std::string WithoutTrailing(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Converts twips, 1440 to the inch, to pixels; adding 720, half the divisor, rounds to the nearest
// pixel. For example 3630 twips at 120 dpi is 302.5 pixels: (435600 + 720) / 1440 gives 303.
int Px(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

// Cancel and CloseBox are kept apart because they leave different results: Cancel empties Path,
// while the close box leaves it as it stands. Both leave ReturnOK false.
enum class Press { OK, Cancel, CloseBox };

void PressOn(frmSelectFolder& picker, Press press) {
  switch (press) {
    case Press::OK: picker.OKButton->click(); break;
    case Press::Cancel: picker.CancelButton->click(); break;
    case Press::CloseBox: picker.close(); break;
  }
}

// Sets the modal hook for the life of the object.
class ModalHook {
 public:
  // Only one ModalHook may live at a time, because the destructor clears the shared slot whoever
  // filled it. Tests therefore create it inside the loop body or block that uses it.
  explicit ModalHook(std::function<void(frmSelectFolder&)> hook) {
    frmSelectFolder::TestModalHook() = std::move(hook);
  }
  ~ModalHook() { frmSelectFolder::TestModalHook() = nullptr; }
};

// What the hook saw of the loaded picker before it pressed.
struct Seen {
  int shows = 0;
  std::string pathAtLoad;
  std::string dir1AtLoad;
  // Starts at the opposite of the expected value, so that a check for false passes only if the
  // hook really ran and wrote it.
  bool returnOKAtLoad = true;
  bool returnOKAfter = false;
};

// Records the state first, then runs before, then presses, so the AtLoad fields never show what
// before changed. seen is held by reference and must outlive the hook. The object is returned
// without a copy; a copy's destructor would clear the slot too early.
ModalHook PressWith(Press press, Seen& seen, std::function<void(frmSelectFolder&)> before = {}) {
  return ModalHook([press, &seen, before](frmSelectFolder& p) {
    ++seen.shows;
    seen.pathAtLoad = p.Path;
    seen.dir1AtLoad = p.Dir1->CurrentFolder();
    seen.returnOKAtLoad = p.ReturnOK;
    if (before) before(p);
    PressOn(p, press);
    seen.returnOKAfter = p.ReturnOK;
  });
}

// Collects the full path behind each entry, in list order, rather than the text it shows.
std::vector<std::string> Entries(const FolderList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.count(); ++i) out.push_back(FolderList::PathOf(*list.item(i)));
  return out;
}

// Raises the list's own signal instead of sending mouse events, so no item needs to be visible. It
// returns right after the signal, because entering a folder changes the entries and the loop must
// not go on over them.
void DoubleClick(FolderList& list, const std::string& path) {
  for (int i = 0; i < list.count(); ++i) {
    if (FolderList::PathOf(*list.item(i)) == path) {
      emit list.itemDoubleClicked(list.item(i));
      return;
    }
  }
  ADD_FAILURE() << "no entry " << path;
}

// --- the picker on its own ---

class PickerTest : public ::testing::Test {
 protected:
  PickerTest() : fs(RealFileSystem()) {
    // The names test the listing rules: byte order would put C before a and b, so a, b, C shows
    // that case is ignored, while .hidden and file.txt must not appear at all.
    MakeDirs(tree / "b/inner");
    MakeDirs(tree / "a");
    MakeDirs(tree / "C");
    MakeDirs(tree / ".hidden");
    WriteFile(tree.Path(), "file.txt", "x");
    MakeDirs(other / "deep/er");
  }
  // "/", the tree, a second drive and one that cannot be read.
  frmSelectFolder::DriveLister Drives() {
    // The tests select drives by their position here: 0 is "/", 1 the tree, 2 other, 3 broken.
    // programDir is not in the list, so it belongs to "/". The fourth drive fails only in a test
    // that injects the fault.
    return [this](FileSystem&) {
      return std::vector<std::string>{"/", tree.Path(), other.Path(), broken.Path()};
    };
  }

  TempDir programDir;
  TempDir tree;
  TempDir other;
  TempDir broken;
  FaultInjectingFileSystem fs;
  ScriptedPrompter prompt;
};

TEST_F(PickerTest, IsAFixedToolWindowWithItsControlsInPlace) {
  frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
  // The two axes can differ in resolution, so lefts and widths are converted with dx, tops and
  // heights with dy.
  const int dx = picker.logicalDpiX(), dy = picker.logicalDpiY();

  EXPECT_EQ(picker.objectName(), "frmSelectFolder");
  EXPECT_EQ(picker.windowTitle(), "フォルダー選択");
  // Qt's window types share bits, so the type is compared as a whole after masking; testing for
  // the Tool bits alone would also accept other types.
  EXPECT_EQ(picker.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_FALSE(picker.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(picker.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(picker.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(picker.parentWidget(), nullptr);
  // Equal minimum and maximum sizes are what make the window fixed. At 96 dpi the client area is
  // 400 by 213 pixels, placed at 184, 242.
  const QSize client(Px(6000, dx), Px(3195, dy));
  EXPECT_EQ(picker.minimumSize(), client);
  EXPECT_EQ(picker.maximumSize(), client);
  EXPECT_EQ(picker.geometry(), QRect(QPoint(Px(2760, dx), Px(3630, dy)), client));

  struct Expect {
    QWidget* w;
    const char* name;
    int l, t, wd, h;
  };
  // Positions and sizes are in twips, relative to the client area. At 96 dpi OKButton is at 312, 8
  // and measures 81 by 25 pixels.
  const Expect expects[] = {
      {.w = picker.OKButton, .name = "OKButton", .l = 4680, .t = 120, .wd = 1215, .h = 375},
      {.w = picker.CancelButton, .name = "CancelButton", .l = 4680, .t = 600, .wd = 1215, .h = 375},
      {.w = picker.Dir1, .name = "Dir1", .l = 120, .t = 480, .wd = 4455, .h = 2610},
      {.w = picker.Drive1, .name = "Drive1", .l = 120, .t = 120, .wd = 4455, .h = 300},
  };
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.w->objectName(), e.name);
    EXPECT_EQ(e.w->geometry(), QRect(Px(e.l, dx), Px(e.t, dy), Px(e.wd, dx), Px(e.h, dy)));
  }
  EXPECT_EQ(picker.OKButton->text(), "OK");
  EXPECT_EQ(picker.CancelButton->text(), "ｷｬﾝｾﾙ");
  // In a Qt dialog an auto-default button can answer Enter. With both flags off, Enter in the path
  // field is left free to go to the typed folder.
  for (QPushButton* b : {picker.OKButton, picker.CancelButton}) {
    EXPECT_FALSE(b->isDefault());
    EXPECT_FALSE(b->autoDefault());
  }
  // Tab order OK, Cancel, Dir1, Drive1.
  EXPECT_EQ(picker.OKButton->nextInFocusChain(), picker.CancelButton);
  EXPECT_EQ(picker.CancelButton->nextInFocusChain(), picker.Dir1);
  // The list's own child widgets can follow it in the focus chain, so they are stepped over before
  // the next control is compared.
  QWidget* afterDir1 = picker.Dir1->nextInFocusChain();
  while (afterDir1 && picker.Dir1->isAncestorOf(afterDir1)) afterDir1 = afterDir1->nextInFocusChain();
  EXPECT_EQ(afterDir1, picker.Drive1);
}

TEST_F(PickerTest, FolderListShowsTheWayDownThenTheSubfoldersAndEntersOnDoubleClick) {
  frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
  FolderList& dir1 = *picker.Dir1;
  // A folder on the "/" drive: the way down starts at "/".
  dir1.SetCurrentFolder(programDir.Path() + "/");
  // Builds every ancestor by cutting the path at each separator; the search starts at 1 to pass
  // the leading one. "/tmp/x" would give "/", "/tmp" and, from the push after the loop, "/tmp/x".
  std::vector<std::string> expected{"/"};
  for (size_t p = programDir.Path().find('/', 1); p != std::string::npos;
       p = programDir.Path().find('/', p + 1)) {
    expected.push_back(programDir.Path().substr(0, p));
  }
  // The program folder is empty, so the way down ends the list with no subfolders after it.
  expected.push_back(programDir.Path());
  EXPECT_EQ(Entries(dir1), expected);

  // The tree is a drive of its own: its list starts at its mount point, and nothing
  // above it is there to climb to.
  dir1.SetCurrentFolder(tree.Path() + "/");
  // The separator passed in is dropped: CurrentFolder carries none at the end.
  EXPECT_EQ(dir1.CurrentFolder(), tree.Path());
  // Sorted without regard to case; hidden folders and files left out.
  EXPECT_EQ(Entries(dir1), (std::vector<std::string>{tree.Path(), tree / "a", tree / "b", tree / "C"}));
  // After a folder is entered, its own entry is the current one, not its first subfolder.
  EXPECT_EQ(FolderList::PathOf(*dir1.currentItem()), tree.Path());
  EXPECT_EQ(dir1.item(0)->text().toStdString(), tree.Path());

  DoubleClick(dir1, tree / "b");
  EXPECT_EQ(dir1.CurrentFolder(), tree / "b");
  // The siblings a and C are gone: only the way down to b and then b's own subfolders are listed.
  EXPECT_EQ(Entries(dir1), (std::vector<std::string>{tree.Path(), tree / "b", tree / "b/inner"}));
  DoubleClick(dir1, tree.Path());
  EXPECT_EQ(dir1.CurrentFolder(), tree.Path());

  // A folder that has gone since it was listed leaves the list as it was.
  RemoveTree(tree / "a");
  // The entry is still listed, since removing the folder on disk does not refresh the list;
  // entering it must fail without moving.
  DoubleClick(dir1, tree / "a");
  EXPECT_EQ(dir1.CurrentFolder(), tree.Path());

  // A relative path is an error for the caller, unlike the vanished folder above, and the list
  // stays where it was.
  EXPECT_ERROR_VALUE(dir1.SetCurrentFolder("relative/path"), kErrPathNotFound, "Tessarine");
  EXPECT_EQ(dir1.CurrentFolder(), tree.Path());
}

// OK takes the folder the user highlighted (not only the one last entered); with none
// highlighted, the current folder. Escape is Cancel.
TEST_F(PickerTest, OKTakesTheHighlightedFolderAndEscapeCancels) {
  const struct {
    const char* highlight;  // nullptr: clear the highlight
    std::string path;
  } rows[] = {{"b", tree / "b/"}, {"C", tree / "C/"}, {nullptr, tree.Path() + "/"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.highlight ? r.highlight : "(none)");
    Seen seen;
    ModalHook hook = PressWith(Press::OK, seen, [&](frmSelectFolder& p) {
      if (!r.highlight) {
        // Clearing the selection does not change the list's current item; with nothing selected OK
        // falls back to the current folder.
        p.Dir1->clearSelection();
        return;
      }
      for (int i = 0; i < p.Dir1->count(); ++i) {
        if (FolderList::PathOf(*p.Dir1->item(i)) == tree / r.highlight) {
          p.Dir1->setCurrentItem(p.Dir1->item(i));  // what a single click does
        }
      }
      EXPECT_EQ(p.Dir1->CurrentFolder(), tree.Path());  // a click only highlights
    });
    frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
    picker.Path = tree.Path();
    picker.ShowModal();
    EXPECT_EQ(picker.Path, r.path);
    EXPECT_TRUE(picker.ReturnOK);
  }
  Seen seen;
  // Escape is sent first and the close box follows on a picker that is already done. The empty
  // Path below proves that Escape acted as Cancel, because the close box alone would have left
  // tree/b in it.
  ModalHook hook = PressWith(Press::CloseBox, seen, [&](frmSelectFolder& p) {
    QTest::keyClick(&p, Qt::Key_Escape);
  });
  frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
  picker.Path = tree / "b";
  picker.ShowModal();
  EXPECT_EQ(picker.Path, "");
  EXPECT_FALSE(picker.ReturnOK);
}

// The path field shows the current folder and takes a typed one: Enter goes there, OK
// takes it; a path that cannot be shown gets a message and the picker stays open.
TEST_F(PickerTest, ATypedPathIsWhereTheListsGoAndWhatOKTakes) {
  // The rows cover a typed path entered with Enter, one taken by OK directly, and two that are
  // refused, one absent and one relative.
  const struct {
    std::string typed;
    bool enterFirst;
    std::string path;   // after OK; empty: the picker stayed, then Cancel
    const char* message;
  } rows[] = {
      {tree / "b/inner", true, tree / "b/inner/", nullptr},
      {other / "deep", false, other / "deep/", nullptr},
      {tree / "missing", false, "", "パスが見つかりません。"},
      {"relative/x", true, "", "パスが見つかりません。"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.typed);
    prompt.calls.clear();
    Seen seen;
    std::string shown, afterEnter;
    // A refused row needs Cancel as its final press, because the OK clicked inside the callback
    // leaves the picker open.
    ModalHook hook = PressWith(r.path.empty() ? Press::Cancel : Press::OK, seen, [&](frmSelectFolder& p) {
      shown = p.PathEdit->text().toStdString();
      p.PathEdit->selectAll();
      QTest::keyClicks(p.PathEdit, QString::fromStdString(r.typed));
      if (r.enterFirst) QTest::keyClick(p.PathEdit, Qt::Key_Return);
      // Read before OK is pressed, so it shows what Enter alone did.
      afterEnter = p.Dir1->CurrentFolder();
      if (r.path.empty()) QTest::mouseClick(p.OKButton, Qt::LeftButton);  // refused: stays
    });
    frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
    picker.Path = tree.Path();
    picker.ShowModal();
    EXPECT_EQ(shown, tree.Path());
    // Without Enter the list has not moved yet at that point, and a refused path never moves it,
    // so only accepted rows with Enter are compared.
    if (r.enterFirst && !r.path.empty()) {
      EXPECT_EQ(afterEnter, r.typed);
    }
    EXPECT_EQ(picker.Path, r.path);
    if (r.message) {
      // Enter and the refused OK may each report the same path, so only the last message is
      // checked, not their number.
      ASSERT_FALSE(prompt.calls.empty());
      EXPECT_EQ(prompt.calls.back().text, r.typed + "\r" + r.message);
      EXPECT_EQ(prompt.calls.back().icon, MsgIcon::Critical);
    } else {
      EXPECT_TRUE(prompt.calls.empty());
    }
  }
}

TEST_F(PickerTest, PathAndReturnOKFollowTheButtonPressed) {
  struct Case {
    Press press;
    std::string start;
    std::string afterwards;
    bool returnOK;
  };
  const std::string b = tree / "b";
  // OK ends Path with exactly one separator: "b" and "b/" both give "b/", and "/" stays "/" rather
  // than "//". The close box leaves whatever Path held, so an empty start comes back as the
  // program folder without a separator, filled in by the load step.
  const Case cases[] = {
      {.press = Press::OK, .start = b, .afterwards = b + "/", .returnOK = true},
      {.press = Press::OK, .start = b + "/", .afterwards = b + "/", .returnOK = true},
      {.press = Press::OK, .start = "/", .afterwards = "/", .returnOK = true},
      {.press = Press::Cancel, .start = b + "/", .afterwards = "", .returnOK = false},
      {.press = Press::CloseBox, .start = b + "/", .afterwards = b + "/", .returnOK = false},
      {.press = Press::OK, .start = "", .afterwards = programDir.Path() + "/", .returnOK = true},
      {.press = Press::CloseBox, .start = "", .afterwards = programDir.Path(), .returnOK = false},
  };
  for (const Case& c : cases) {
    // The trace prints the press as its enum number: 0 is OK, 1 Cancel, 2 CloseBox.
    SCOPED_TRACE(c.start + " / press " + std::to_string(static_cast<int>(c.press)));
    Seen seen;
    ModalHook hook = PressWith(c.press, seen);
    frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
    picker.Path = c.start;
    // Set to true beforehand so that the check at load shows ShowModal resetting it; a result left
    // from an earlier use must not survive.
    picker.ReturnOK = true;
    picker.ShowModal();
    EXPECT_EQ(seen.shows, 1);
    EXPECT_FALSE(seen.returnOKAtLoad);
    EXPECT_EQ(picker.Path, c.afterwards);
    EXPECT_EQ(picker.ReturnOK, c.returnOK);
    EXPECT_TRUE(prompt.calls.empty());
  }
}

TEST_F(PickerTest, LoadStepOpensAtPathOrWhereTheListsCouldGet) {
  struct Case {
    std::string path;
    std::string dir1;
    std::string drive;
  };
  const Case cases[] = {
      {.path = tree / "b/inner/", .dir1 = tree / "b/inner", .drive = tree.Path()},
      {.path = "", .dir1 = programDir.Path(), .drive = "/"},
      // A folder that is not there: its drive, at that drive's folder.
      {.path = other / "gone/away/", .dir1 = other.Path(), .drive = other.Path()},
      // No drive at all: the lists stay where they started.
      {.path = "nowhere/", .dir1 = programDir.Path(), .drive = "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Seen seen;
    ModalHook hook = PressWith(Press::Cancel, seen);
    frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
    picker.Path = c.path;
    picker.ShowModal();
    EXPECT_EQ(seen.dir1AtLoad, c.dir1);
    // The load step fills in an empty Path but does not rewrite a given one: a trailing separator
    // or a missing folder stays in Path even where the list shows something else.
    EXPECT_EQ(seen.pathAtLoad, c.path.empty() ? programDir.Path() : c.path);
    // Read after the picker has closed; Cancel empties Path but does not move the lists.
    EXPECT_EQ(picker.Drive1->currentText().toStdString(), c.drive);
    // A start folder that cannot be shown is passed over silently, unlike a path typed by the
    // user.
    EXPECT_TRUE(prompt.calls.empty());
  }
}

TEST_F(PickerTest, DriveChangeGoesToTheDrivesFolderAndFallsBackWhenItCannotBeRead) {
  // Only listing this one folder fails, so the other drives stay usable. EIO is what becomes the
  // device error text checked below.
  fs.FailWhen(FsOp::ListFolder, [this](const std::string& p) { return p == broken.Path(); }, EIO);
  frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
  picker.Path = tree / "b";
  Seen seen;
  ModalHook hook = PressWith(Press::OK, seen, [&](frmSelectFolder& p) {
    // Another drive opens at its root; coming back returns to where this one was.
    p.Drive1->setCurrentIndex(2);
    EXPECT_EQ(p.Dir1->CurrentFolder(), other.Path());
    DoubleClick(*p.Dir1, other / "deep");
    // Each drive remembers the folder last shown on it, so going back to the tree lands in b and
    // going back to other lands in deep.
    p.Drive1->setCurrentIndex(1);
    EXPECT_EQ(p.Dir1->CurrentFolder(), tree / "b");
    p.Drive1->setCurrentIndex(2);
    EXPECT_EQ(p.Dir1->CurrentFolder(), other / "deep");

    // A drive that cannot be read: its error, then back to the folder list's drive.
    p.Drive1->setCurrentIndex(3);
    // A failed ASSERT leaves only this callback; the press still follows and the picker still
    // closes.
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, "デバイス I/O エラーです。");
    EXPECT_EQ(prompt.calls[0].title, "Tessarine");
    EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Critical);
    EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(p.Drive1->currentIndex(), 2);
    EXPECT_EQ(p.Dir1->CurrentFolder(), other / "deep");
  });
  picker.ShowModal();
  EXPECT_EQ(picker.Path, other / "deep/");
  // Moving the drive list back after the error must not raise a second message.
  EXPECT_EQ(prompt.calls.size(), 1u);
}

TEST_F(PickerTest, FolderListWalkingIntoAnotherDriveMovesTheDriveList) {
  frmSelectFolder picker(fs, prompt, programDir.Path(), Drives());
  // The parent lies on "/", because the tree's mount point covers only the tree itself and what is
  // below it.
  picker.Dir1->SetCurrentFolder(ParentPart(tree.Path()));
  EXPECT_EQ(picker.Drive1->currentText(), "/");
  // The mount point appears as an ordinary subfolder of its parent, and stepping into it crosses
  // to the other drive.
  DoubleClick(*picker.Dir1, tree.Path());
  EXPECT_EQ(picker.Drive1->currentText().toStdString(), tree.Path());
  EXPECT_TRUE(prompt.calls.empty());
}

// --- drives ---

// The real file system, with a mount table of the test's making.
class MountTableFs : public FaultInjectingFileSystem {
 public:
  explicit MountTableFs(std::string table)
      : FaultInjectingFileSystem(RealFileSystem()), table_(std::move(table)) {}
  // Replaces just the mount table. Other reads and calls reach the real file system, so a mount
  // point in the table counts as present only if the test created it. id is left untouched for the
  // table.
  bool ReadWholeFile(const std::string& path, std::string& content, FileIdentity* id) override {
    if (path == "/proc/self/mounts") {
      content = table_;
      return true;
    }
    return FaultInjectingFileSystem::ReadWholeFile(path, content, id);
  }

 private:
  std::string table_;
};

TEST(Drives, MountTableGivesTheRealFileSystemsWithRootAlwaysAmongThem) {
  TempDir t;
  MakeDirs(t / "usb stick");
  MakeDirs(t / "data");
  WriteFile(t.Path(), "hosts", "");
  // The mount table writes a space in a path as \040, which must be decoded to find "usb stick".
  // The data folder is listed twice, once with a trailing separator and once under a type that
  // does not count, yet must come out once and without the separator. A line with too few fields
  // is passed over.
  const std::string table =
      "overlay / overlay rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 " + t.Path() + "/usb\\040stick vfat rw 0 0\n"
      "/dev/sda2 " + t.Path() + "/data/ ext4 rw 0 0\n"
      "/dev/sda1 " + t.Path() + "/hosts ext4 rw 0 0\n"       // a bind-mounted file
      "/dev/sdc1 " + t.Path() + "/unplugged ext4 rw 0 0\n"   // gone meanwhile
      "binfmt_misc " + t.Path() + "/data binfmt_misc rw 0 0\n"
      "garbage\n";
  MountTableFs fs(table);
  std::vector<std::string> expected{"/", t / "data", t / "usb stick"};
  // The result is expected in plain byte order, not in table order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(MountedDrives(fs), expected);

  // Even a table without a single line gives "/", so there is at least one drive to show.
  MountTableFs empty("");
  EXPECT_EQ(MountedDrives(empty), std::vector<std::string>{"/"});
}

TEST(Drives, DriveOfIsTheLongestMountPointThatHoldsThePath) {
  const std::vector<std::string> drives{"/", "/mnt", "/mnt/usb"};
  struct Case {
    const char* path;
    const char* drive;
  };
  // A mount point matches only up to a separator: "/mntx/a" is not below "/mnt", and "/mnt/usb2"
  // belongs to "/mnt" rather than "/mnt/usb". A path that does not start at the root has no drive
  // and gives an empty string.
  const Case cases[] = {
      {.path = "/home/u", .drive = "/"}, {.path = "/", .drive = "/"},
      {.path = "/mnt", .drive = "/mnt"},
      {.path = "/mnt/", .drive = "/mnt"},
      {.path = "/mntx/a", .drive = "/"},
      {.path = "/mnt/usb/b/", .drive = "/mnt/usb"},
      {.path = "/mnt/usb2", .drive = "/mnt"},
      {.path = "relative", .drive = ""}, {.path = "", .drive = ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriveOf(c.path, drives), c.drive) << c.path;
  }
}

// --- proposed profile name ---

TEST(ProposedProfileName, IsTheLastElementOfTheLocalRoot) {
  struct Case {
    const char* root;
    const char* name;
  };
  // Trailing separators are dropped before the last element is taken, so "/data/Data" and
  // "/home/u/Work/Docs/" are treated alike. Case and non-ASCII characters are kept as they are.
  const Case cases[] = {
      {.root = "/home/u/Work/Docs/", .name = "Docs"},
      {.root = "/mnt/share/", .name = "share"},
      {.root = "/data/Data", .name = "Data"},
      {.root = "/Work", .name = "Work"},
      {.root = "/home/u/写真/", .name = "写真"},
      {.root = "Work/", .name = "Work"},
      // Separators alone propose nothing; a lone character is kept.
      {.root = "/", .name = ""}, {.root = "//", .name = ""},
      {.root = "x", .name = "x"}, {.root = "", .name = ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedProfileName(c.root), c.name) << c.root;
  }
}

// --- the browse actions of the main window ---

class BrowseTest : public WindowTest {
 protected:
  std::string Text1() const { return window->LocalRootText(); }
  std::string Text2() const { return window->RemovableRootText(); }
};

TEST_F(BrowseTest, LocalRootWithAnEmptyFieldOpensAtTheHomeFolder) {
  struct Case {
    Press press;
    std::string text1;
    std::string name;
  };
  // Despite its name this holds the home folder, without a trailing separator.
  const std::string program = QDir::homePath().toStdString();
  // The close box counts as a choice here: the load step has already put the home folder into
  // Path, so the field receives it without a separator and a name is proposed. Cancel leaves both
  // fields empty.
  const Case cases[] = {
      {.press = Press::Cancel, .text1 = "", .name = ""},
      {.press = Press::OK, .text1 = program + "/", .name = ProposedProfileName(program)},
      {.press = Press::CloseBox, .text1 = program, .name = ProposedProfileName(program)},
  };
  for (const Case& c : cases) {
    // Both fields are emptied in each round, since a root left over would change where the picker
    // opens and a name left over would block the proposal.
    window->SetLocalRootText("");
    window->SetProfileText("");
    Seen seen;
    ModalHook hook = PressWith(c.press, seen);
    window->BrowseLocalRoot();
    EXPECT_EQ(seen.shows, 1);
    EXPECT_EQ(seen.dir1AtLoad, program);
    EXPECT_EQ(Text1(), c.text1);
    EXPECT_EQ(window->ProfileText(), c.name);
  }
}

TEST_F(BrowseTest, RemovableRootThatIsMissingOpensAnywayAndCancelKeepsIt) {
  const std::string missing = removableDir / "not/plugged/in/";
  window->SetRemovableRootText(missing);
  // Cancel hands back an empty Path, which must not be written over the field; the close box hands
  // back the missing path itself. The field ends up the same both ways.
  for (Press press : {Press::Cancel, Press::CloseBox}) {
    Seen seen;
    ModalHook hook = PressWith(press, seen);
    window->BrowseRemovableRoot();
    EXPECT_EQ(seen.shows, 1);
    // CurrentFolder has no trailing separator, so the separator is removed from missing as well;
    // otherwise the two would differ even if the picker had opened there.
    EXPECT_NE(seen.dir1AtLoad, WithoutTrailing(missing));
    EXPECT_TRUE(fs.FolderExists(seen.dir1AtLoad));
    EXPECT_EQ(Text2(), missing);
  }
  // Each browse action has a picker of its own: OK now takes the folder the list shows.
  Seen seen;
  // Moves the list as a user would by browsing, because the field still names the missing folder
  // when the picker opens.
  ModalHook hook = PressWith(Press::OK, seen, [&](frmSelectFolder& p) {
    p.Dir1->SetCurrentFolder(removableDir.Path());
  });
  window->BrowseRemovableRoot();
  EXPECT_EQ(Text2(), RemovableRoot());
  EXPECT_EQ(window->ProfileText(), "");  // only the local browse proposes a name
}

TEST_F(BrowseTest, ProposedNameOnlyFillsAnEmptyProfileName) {
  MakeDirs(localDir / "Docs");
  // Chosen with OK: the new folder's name.
  {
    window->SetLocalRootText(localDir.Path());
    Seen seen;
    ModalHook hook = PressWith(Press::OK, seen, [&](frmSelectFolder& p) {
      // Entering Docs makes it the current folder, which OK then takes with a separator added.
      DoubleClick(*p.Dir1, localDir / "Docs");
    });
    window->BrowseLocalRoot();
    EXPECT_EQ(Text1(), localDir / "Docs/");
    EXPECT_EQ(window->ProfileText(), "Docs");
  }
  // A name that is there is never replaced, whatever is chosen.
  {
    window->SetProfileText("Mine");
    window->SetLocalRootText(localDir / "Docs/");
    Seen seen;
    ModalHook hook = PressWith(Press::OK, seen, [&](frmSelectFolder& p) {
      // The chosen folder differs from the one in the field, so the root does change while the
      // name stays.
      p.Dir1->SetCurrentFolder(localDir.Path());
    });
    window->BrowseLocalRoot();
    EXPECT_EQ(Text1(), LocalRoot());
    EXPECT_EQ(window->ProfileText(), "Mine");
  }
  // Cancel on a typed root without a trailing separator still proposes from it.
  {
    window->SetProfileText("");
    window->SetLocalRootText("/data/Work");
    Seen seen;
    // Cancel leaves the typed root alone, and the name comes from the field's text, "/data/Work"
    // giving "Work", so it does not depend on what the picker showed.
    ModalHook hook = PressWith(Press::Cancel, seen);
    window->BrowseLocalRoot();
    EXPECT_EQ(Text1(), "/data/Work");
    EXPECT_EQ(window->ProfileText(), "Work");
  }
  // The root proposes nothing.
  {
    window->SetProfileText("");
    window->SetLocalRootText("/");
    Seen seen;
    // OK returns "/" unchanged, and a path of separators alone has no last element to propose.
    ModalHook hook = PressWith(Press::OK, seen);
    window->BrowseLocalRoot();
    EXPECT_EQ(Text1(), "/");
    EXPECT_EQ(window->ProfileText(), "");
  }
  // Covers all four browses above: none of them may ask or report anything.
  EXPECT_TRUE(prompt.calls.empty());
}

}  // namespace
}  // namespace tess::test
