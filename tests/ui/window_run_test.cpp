// The window during a run: the worker thread, the progress row, the stop button, input
// dropped while busy; and the smaller window behaviours around the sync command (the
// PrevActive write, the edit command's failure box, label widths).

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ports.h"
#include "support/fault_fs.h"
#include "ui/folder_picker.h"
#include "ui/run_bridge.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

const std::string kStopHead = "  同期を中止しました。 ";

// A window over a file system whose copies can run code on the worker thread, over a
// profile "P" with the two roots.
class WindowRunTest : public WindowTest {
 protected:
  WindowRunTest() {
    window = std::make_unique<frmTessarine>(faults, programDir.Path(), events, &prompt);
    WriteProfile("P", LocalRoot(), RemovableRoot());
    window->FillProfileList();
    window->SelectProfileIndex(0);
  }
  // Runs fn on the window's thread and waits for it: what the user does while the
  // worker is inside a copy.
  void OnWindowThread(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(window.get(), fn, Qt::BlockingQueuedConnection);
  }
  int Copied(const std::vector<std::string>& rels) const {
    int n = 0;
    for (const std::string& rel : rels) n += std::filesystem::exists(removableDir / rel);
    return n;
  }

  FaultInjectingFileSystem faults{RealFileSystem()};
};

// The stop button, pressed while the worker is inside its second copy: that copy is
// finished and stamped, no further file is touched, the stop line is on top. The hooks
// that wait for the window run without the fault lock, which the window's drive watch
// may need meanwhile.
TEST_F(WindowRunTest, StopButtonEndsTheRunAtTheNextFileWithTheStampsOfWhatWasDone) {
  const std::vector<std::string> rels = {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
  for (const std::string& rel : rels) WriteFile(localDir.Path(), rel, rel);
  std::atomic<bool> workerThread{true};
  faults.OnCallUnlocked(FsOp::CopyFile, [&](const std::string&) {
    if (faults.Calls(FsOp::CopyFile) != 2) return;
    workerThread = QThread::currentThread() != window->thread();
    OnWindowThread([&] {
      // The row shows what the run is doing; the stop button takes the click.
      EXPECT_TRUE(window->ProgressBar1->isVisibleTo(window.get()));
      EXPECT_TRUE(window->Label4->isVisibleTo(window.get()));
      QTest::mouseClick(window->StopButton, Qt::LeftButton);
      EXPECT_FALSE(window->StopButton->isEnabled());
      EXPECT_EQ(window->Label4->text(), QString::fromUtf8(kStatusStopping));
    });
  });
  window->StartSync();
  EXPECT_TRUE(workerThread);
  EXPECT_TRUE(prompt.calls.empty());
  const std::string log = window->LogText();
  EXPECT_EQ(log.rfind(kStopHead, 0), 0u) << log;
  EXPECT_EQ(Copied(rels), 2);
  for (const std::string& rel : rels) {
    const bool copied = std::filesystem::exists(removableDir / rel);
    EXPECT_EQ(copied, ReadValue("P", kStampSection, rel) != "<none>") << rel;
    if (copied) {
      EXPECT_EQ(ReadFile(removableDir / rel), rel);
    }
  }
  // Idle again: the row has gone and the pane has its full height back.
  EXPECT_FALSE(window->IsBusy());
  EXPECT_FALSE(window->ProgressBar1->isVisibleTo(window.get()));
  const int dy = window->logicalDpiY();
  EXPECT_EQ(window->Text3->height(), (window->ControlTwips(window->Text3).Height * dy + 720) / 1440);
}

// A failure in the window: a file left out has its line naming it and its side, and a
// failure that ends the run shows a box that names the file and side; the pane keeps the
// failed copy's line after the box is closed.
TEST_F(WindowRunTest, FailuresNameTheFileAndSideAndStayInThePane) {
  WriteFile(localDir.Path(), "ro.txt", "r");
  faults.FailWhen(FsOp::CopyFile, [&](const std::string& p) { return p.ends_with("/ro.txt"); }, EACCES);
  window->StartSync();
  EXPECT_TRUE(prompt.calls.empty());
  std::string log = window->LogText();
  EXPECT_NE(log.find("ro.txt  コピーできませんでした（リムーバブルのファイルに書き込めません）"), std::string::npos)
      << log;

  faults.Clear();
  WriteFile(localDir.Path(), "io.txt", "f");
  // A device error belongs to the run.
  faults.FailWhen(FsOp::CopyFile, [&](const std::string& p) { return p.ends_with("/io.txt"); }, EIO);
  window->StartSync();
  ASSERT_FALSE(prompt.calls.empty());
  EXPECT_EQ(prompt.calls.front().text, "  [57] デバイス I/O エラーです。  リムーバブル： io.txt");
  log = window->LogText();
  EXPECT_NE(log.find("io.txt  コピーに失敗したため同期を中止しました  [57] デバイス I/O エラーです。"
                     "  リムーバブル： io.txt"),
            std::string::npos)
      << log;
}

// Clicks and keys during a run reach no disabled control and are not kept for later:
// no picker opens, no second run starts, the fields keep their text.
TEST_F(WindowRunTest, InputDuringARunIsDroppedNotReplayed) {
  WriteFile(localDir.Path(), "a.txt", "a");
  WriteFile(localDir.Path(), "b.txt", "b");
  int pickers = 0;
  frmSelectFolder::TestModalHook() = [&](frmSelectFolder&) { ++pickers; };
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  int paneHeightDuringRun = 0;
  faults.OnCallUnlocked(FsOp::CopyFile, [&](const std::string&) {
    if (faults.Calls(FsOp::CopyFile) != 1) return;
    OnWindowThread([&] {
      QTest::mouseClick(window->Command1, Qt::LeftButton);
      QTest::mouseClick(window->Command3, Qt::LeftButton);
      QTest::mouseClick(window->chkNoCopy, Qt::LeftButton);
      QTest::keyClicks(window->Text1, QStringLiteral("typed"));
      QTest::keyClick(window.get(), Qt::Key_Return);
      paneHeightDuringRun = window->Text3->height();
    });
  });
  window->StartSync();
  QApplication::processEvents();
  frmSelectFolder::TestModalHook() = nullptr;
  EXPECT_EQ(pickers, 0);
  EXPECT_FALSE(window->chkNoCopy->isChecked());
  EXPECT_EQ(window->LocalRootText(), LocalRoot());
  EXPECT_EQ(faults.Calls(FsOp::CopyFile), 2);  // one run, two copies
  EXPECT_EQ(window->LogText().rfind("  同期完了!! ", 0), 0u);
  // The progress row took its height from the pane while it was shown.
  EXPECT_GT(paneHeightDuringRun, 0);
  EXPECT_LT(paneHeightDuringRun, window->Text3->height());
}

// The status line: phase, files of the pair done of the total, bytes written, time left,
// current folder; digit groups that do not depend on the locale; a waiting question.
TEST(ProgressStatusTest, NamesThePhaseTheCountsAndTheFolder) {
  const struct {
    ProgressSnapshot s;
    const char* text;
  } rows[] = {
      {{RunPhase::Listing, 1234, 0, "/home/me/work/sub/"}, "ファイル一覧を作成中  1,234 ファイル  /home/me/work/sub/"},
      {{RunPhase::LocalPass, 5, 100000, "sub/"}, "ローカルを確認中  5 / 100,000 ファイル  sub/"},
      {{RunPhase::RemovablePass, 99999, 100000, ""}, "リムーバブルを確認中  99,999 / 100,000 ファイル"},
      // Bytes once written; the time left from the pace once the passes ran 2 seconds.
      {{RunPhase::LocalPass, 50, 200, "s/", 1536, 10000, false},
       "ローカルを確認中  50 / 200 ファイル  書き込み 1.5 KB  残り約 30秒  s/"},
      {{RunPhase::LocalPass, 50, 200, "", 0, 1999, false}, "ローカルを確認中  50 / 200 ファイル"},
      {{RunPhase::LocalPass, 0, 200, "", 0, 60000, false}, "ローカルを確認中  0 / 200 ファイル"},
      {{RunPhase::RemovablePass, 10, 7210, "", 0, 60000, false},
       "リムーバブルを確認中  10 / 7,210 ファイル  残り約 12時間00分"},
      {{RunPhase::LocalPass, 50, 200, "s/", 1536, 10000, true}, "質問に回答待ち"},
  };
  for (const auto& r : rows) EXPECT_EQ(ProgressStatusText(r.s), r.text);
}

// A PrevActive that does not reach the disk is shown as number:description, and the
// run does not start.
TEST_F(WindowRunTest, FailedPrevActiveWriteIsShownAndNothingRuns) {
  WriteFile(localDir.Path(), "a.txt", "a");
  const QString file =
      QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsApp))
          .fileName();
  QFile::remove(file);
  ASSERT_TRUE(QDir().mkpath(file));  // a folder where the settings file would go
  window->StartSync();
  QDir(file).removeRecursively();
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, "70:書き込みできません。");
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::None);
  EXPECT_FALSE(std::filesystem::exists(removableDir / "a.txt"));
  EXPECT_EQ(window->LogText(), "");
  EXPECT_FALSE(window->IsBusy());
  EXPECT_TRUE(window->Command3->isEnabled());
}

// The edit command with nothing that could open the file: a box with its full path.
TEST_F(WindowRunTest, EditThatStartsNothingShowsTheProfilesFullPath) {
  const struct {
    const char* notepad;
    bool starts;
  } rows[] = {{"", false}, {"/usr/bin/notepad", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.notepad);
    prompt.calls.clear();
    EditorStarter s;
    s.FindExecutable = [&](const QString&) { return QString::fromUtf8(r.notepad); };
    s.StartDetached = [&](const QString&, const QStringList&) { return r.starts; };
    s.OpenUrl = [&](const QUrl&) { return r.starts; };
    window->SetEditorStarter(s);
    window->EditProfile();
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].text, std::string(kMsgEditorNotStarted) + programDir.Path() + "/P.ini");
    EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
  }
}

// No caption is cut at the usual desktop font sizes; the layout's twips stay the design.
TEST_F(WindowRunTest, LabelsAreAtLeastAsWideAsTheirCaptions) {
  for (int points : {9, 10, 11}) {
    SCOPED_TRACE(points);
    QFont font = window->font();
    font.setPointSize(points);
    window->setFont(font);
    for (QLabel* label : {window->Label1, window->Label2, window->Label3}) {
      EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
      EXPECT_GE(label->width(), (window->ControlTwips(label).Width * window->logicalDpiX() + 720) / 1440);
    }
    EXPECT_EQ(window->ControlTwips(window->Label3), (TwipsRect{120, 180, 615, 255}));
  }
}

}  // namespace
}  // namespace tess::test
