// The window keeps a user's slips harmless and says what each run did: Enter at every
// box after a mistyped folder deletes nothing, bad typed roots are refused before any
// write, the waiting question shows in the row and the title, Escape and Tab reach the
// stop, the trash of the run can be opened, the run log keeps every run, and the
// window's size comes back.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/run_log.h"
#include "support/fault_fs.h"
#include "ui/run_bridge.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

const std::string kStopHead = "  同期を中止しました。 ";

// Presses Enter at every box: the default button's answer.
class EnterPrompter : public Prompter {
 public:
  struct Call {
    std::string text;
    MsgResult answer;
  };
  std::vector<Call> calls;
  std::function<void()> atBox;  // runs before each answer
  MsgResult MessageBox(const std::string& text, const std::string&, MsgIcon, MsgButtons buttons,
                       int defaultButton) override {
    if (atBox) atBox();
    static const MsgResult kOk[] = {MsgResult::Ok};
    static const MsgResult kOkCancel[] = {MsgResult::Ok, MsgResult::Cancel};
    static const MsgResult kYesNo[] = {MsgResult::Yes, MsgResult::No};
    static const MsgResult kYesNoCancel[] = {MsgResult::Yes, MsgResult::No, MsgResult::Cancel};
    const MsgResult* answers = buttons == MsgButtons::Ok         ? kOk
                               : buttons == MsgButtons::OkCancel ? kOkCancel
                               : buttons == MsgButtons::YesNo    ? kYesNo
                                                                 : kYesNoCancel;
    calls.push_back({text, answers[defaultButton]});
    return answers[defaultButton];
  }
  std::string InputBox(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

class WindowSlipsTest : public WindowTest {
 protected:
  WindowSlipsTest() {
    window = std::make_unique<frmTessarine>(faults, programDir.Path(), events, &prompt);
    window->SetNotifier([this](const QString& summary, const QString& body) {
      notices.push_back((summary + QStringLiteral(": ") + body).toStdString());
    });
    window->SetRunLogFolder(logDir.Path());
  }
  // Profile "P" with n files in step on both sides, as a run left them.
  void SyncedProfile(int n) {
    WriteProfile("P", LocalRoot(), RemovableRoot());
    ProfileStore store(fs, programDir.Path(), [] { return std::string("P"); });
    for (int i = 0; i < n; ++i) {
      const std::string rel = "d/f" + std::to_string(i) + ".txt";
      WriteFile(localDir.Path(), rel, "x", 1767225600);
      WriteFile(removableDir.Path(), rel, "x", 1767225600);
      store.WriteProfileValue(kStampSection, rel, FormatDateTime(DateFromUnix(1767225600)));
    }
    window->FillProfileList();
    window->SelectProfileIndex(0);
  }
  void OnWindowThread(const std::function<void()>& fn) {
    QMetaObject::invokeMethod(window.get(), fn, Qt::BlockingQueuedConnection);
  }

  FaultInjectingFileSystem faults{RealFileSystem()};
  TempDir logDir;
  std::vector<std::string> notices;
};

// A slip of the keyboard in the local folder of a synced profile (a folder that is
// there but holds none of the files), then Enter at every box: the save box shows the
// old and the new folder, the question before the drive would lose its files answers
// いいえ, and no drive file goes.
TEST_F(WindowSlipsTest, EnterAtEveryBoxAfterAMistypedFolderDeletesNothing) {
  SyncedProfile(12);
  const std::string drive = Snapshot(removableDir.Path());
  TempDir typo;
  EnterPrompter enter;
  window->SetPrompter(&enter);
  window->Text1->setText(QString::fromStdString(typo.Path() + "/"));
  window->StartSync();
  ASSERT_EQ(enter.calls.size(), 2u);
  EXPECT_EQ(enter.calls[0].text, std::string(kMsgSaveChanges) + "\rローカル： " + LocalRoot() + " → " +
                                     typo.Path() + "/");
  EXPECT_TRUE(enter.calls[1].text.starts_with("ローカルのフォルダーに、記録のあるファイルのほとんどがありません。"))
      << enter.calls[1].text;
  EXPECT_EQ(enter.calls[1].answer, MsgResult::No);
  EXPECT_EQ(Snapshot(removableDir.Path()), drive);
  EXPECT_EQ(Snapshot(typo.Path()), "");
  const std::string log = window->LogText();
  EXPECT_TRUE(log.starts_with("  キャンセルしたため、ファイル 12 個のうち 0 個まで確認して終了しました"))
      << log;
  EXPECT_NE(log.find("  ファイルは何も変更していません\r\n"), std::string::npos) << log;
}

// The same slip typed as a user does: Enter in the local field starts the run. The
// field is disabled during the run, which moves the focus to the log pane, and a window
// that is not active at the run's end keeps it there. That Enter is one run: the boxes
// of a second run would come after the first has ended.
TEST_F(WindowSlipsTest, EnterInAFieldIsOneRunWhereverTheFocusIsWhenItEnds) {
  SyncedProfile(12);
  const std::string drive = Snapshot(removableDir.Path());
  TempDir typo;
  EnterPrompter enter;
  enter.atBox = [&] { window->Text3->setFocus(); };
  window->SetPrompter(&enter);
  window->Text1->setText(QString::fromStdString(typo.Path() + "/"));
  window->Text1->setFocus();
  ASSERT_FALSE(window->isActiveWindow());
  QTest::keyClick(window->Text1, Qt::Key_Return);
  QCoreApplication::processEvents();  // the click comes once the key has been handled
  ASSERT_EQ(enter.calls.size(), 2u);
  EXPECT_EQ(enter.calls[1].answer, MsgResult::No);
  EXPECT_EQ(Snapshot(removableDir.Path()), drive);
  const std::string log = ReadFile(RunLogPathFor(logDir.Path(), "P"));
  EXPECT_EQ(log.find("\n=== "), std::string::npos) << log;
  EXPECT_FALSE(window->IsBusy());
}

// The save box names a new folder that is not there: the typo that would bring the
// question about making it.
TEST_F(WindowSlipsTest, TheSaveBoxSaysWhenTheNewFolderIsNotThere) {
  SyncedProfile(1);
  window->Text1->setText(QString::fromStdString(localDir.Path() + "-typo/"));
  window->Text2->setText(QString::fromStdString(LocalRoot() + "../" + std::filesystem::path(removableDir.Path()).filename().string() + "/"));
  prompt.Answer(MsgResult::Cancel);
  prompt.Answer(MsgResult::Cancel);  // whatever the run asks next
  window->StartSync();
  ASSERT_FALSE(prompt.calls.empty());
  EXPECT_EQ(prompt.calls[0].text, std::string(kMsgSaveChanges) + "\rローカル： " + LocalRoot() + " → " +
                                      localDir.Path() + "-typo/" + kNewFolderMissing +
                                      "\rリムーバブル： " + RemovableRoot() + " → " +
                                      window->RemovableRootText());
  EXPECT_EQ(ReadValue("P", kPathSection, kLocalKey), LocalRoot());
}

// A typed root that cannot be meant: one clear message, nothing written, nothing run.
TEST_F(WindowSlipsTest, BadTypedRootsAreRefusedBeforeAnyWrite) {
  WriteFile(localDir.Path(), "a.txt", "a");
  WriteFile(localDir.Path(), "plain", "not a folder");
  WriteProfile("P", LocalRoot(), RemovableRoot());
  window->FillProfileList();
  window->SelectProfileIndex(0);
  const std::string profile = ProfileFile("P");
  const struct {
    std::string local, removable, head;
  } rows[] = {
      {"work/", RemovableRoot(), "ローカルのフォルダーは / で始まる絶対パスで指定してください。\rwork/\r"},
      {LocalRoot(), "~/usb", "リムーバブルのフォルダーは / で始まる絶対パスで指定してください。\r~/usb/\r"},
      {localDir.Path() + "/plain", RemovableRoot(), "ローカルに指定したパスはファイルです。フォルダーを指定してください。"},
      {LocalRoot(), localDir.Path() + "/sub/../usb", "リムーバブルのフォルダーがローカルのフォルダーの中にあります。"},
      {removableDir.Path() + "/in", RemovableRoot(), "ローカルのフォルダーがリムーバブルのフォルダーの中にあります。"},
      {LocalRoot(), localDir.Path() + "/./", "ローカルとリムーバブルが同じフォルダーです。"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.local + " " + r.removable);
    prompt.calls.clear();
    window->SetLocalRootText(r.local);
    window->SetRemovableRootText(r.removable);
    window->StartSync();
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_TRUE(prompt.calls[0].text.starts_with(r.head)) << prompt.calls[0].text;
    EXPECT_TRUE(prompt.calls[0].text.ends_with("設定は変更していません。"));
    EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Critical);
    EXPECT_EQ(ProfileFile("P"), profile);
    EXPECT_EQ(Snapshot(removableDir.Path()), "");
    EXPECT_EQ(window->LogText(), "");
    EXPECT_FALSE(window->IsBusy());
  }
}

// While a question waits the row says so, and so does the title; the desktop is told
// when the window is in the background, at the question and at the end of the run.
TEST_F(WindowSlipsTest, AWaitingQuestionShowsInTheRowTheTitleAndANotice) {
  SyncedProfile(1);
  std::filesystem::remove(removableDir / "d/f0.txt");
  QString status, title;
  prompt.onBox = [&](const std::string&) {
    status = window->Label4->text();
    title = window->windowTitle();
  };
  prompt.Answer(MsgResult::No);
  window->StartSync();
  EXPECT_EQ(status, QString::fromUtf8(kStatusAsking));
  EXPECT_EQ(title, QStringLiteral("質問に回答待ち - Tessarine"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessarine"));
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].defaultButton, 1);
  EXPECT_TRUE(prompt.calls[0].perFile);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "Tessarine: 質問に回答待ち");
  EXPECT_TRUE(notices[1].starts_with("Tessarine:   同期完了!! ")) << notices[1];
  EXPECT_NE(notices[1].find("\n  変更はありませんでした"), std::string::npos) << notices[1];
}

// Escape stops the run as the stop button does; Tab from the log pane reaches 中止; the
// title carries the progress during the run and is the caption again after it.
TEST_F(WindowSlipsTest, EscapeAndTabReachTheStop) {
  WriteProfile("P", LocalRoot(), RemovableRoot());
  window->FillProfileList();
  window->SelectProfileIndex(0);
  for (const char* rel : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(localDir.Path(), rel, rel);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QWidget* afterTab = nullptr;
  QString title;
  // Unlocked: while the hook waits, the window may read the profiles through faults
  // (the drive watch does when another process mounts something).
  faults.OnCallUnlocked(FsOp::CopyFile, [&](const std::string&) {
    if (faults.Calls(FsOp::CopyFile) != 1) return;
    OnWindowThread([&] {
      QTest::qWait(3 * RunBridge::kProgressIntervalMs);  // the row and the title follow
      title = window->windowTitle();
      window->Text3->setFocus();
      afterTab = window->Text3->nextInFocusChain();
      while (afterTab && afterTab->focusPolicy() == Qt::NoFocus) afterTab = afterTab->nextInFocusChain();
      QTest::keyClick(window.get(), Qt::Key_Escape);
      EXPECT_FALSE(window->StopButton->isEnabled());
    });
  });
  window->StartSync();
  EXPECT_EQ(afterTab, window->StopButton);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{1,2}% - Tessarine$")).match(title).hasMatch())
      << title.toStdString();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessarine"));
  const std::string log = window->LogText();
  EXPECT_TRUE(log.starts_with(kStopHead)) << log;
  EXPECT_NE(log.find("\r\n  中止したため、ファイル 4 個のうち 1 個まで確認して終了しました"), std::string::npos)
      << log;
  EXPECT_EQ(faults.Calls(FsOp::CopyFile), 1);
}

// Deleted files went to a trash: a button under the pane opens it, until the next run.
TEST_F(WindowSlipsTest, TheTrashOfTheRunCanBeOpened) {
  SyncedProfile(1);
  std::filesystem::remove(removableDir / "d/f0.txt");
  std::vector<QUrl> opened;
  EditorStarter starter;
  starter.OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  window->SetEditorStarter(starter);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  prompt.Answer(MsgResult::Yes);
  window->StartSync();
  EXPECT_FALSE(std::filesystem::exists(localDir / "d/f0.txt"));
  ASSERT_EQ(window->TrashFolders().size(), 1u);
  const std::string trash = window->TrashFolders()[0];
  EXPECT_NE(window->LogText().find("ゴミ箱に移しました（元に戻せます）: " + trash + "\r\n"), std::string::npos)
      << window->LogText();
  EXPECT_TRUE(window->TrashButton->isVisibleTo(window.get()));
  EXPECT_LT(window->Text3->geometry().bottom(), window->TrashButton->geometry().top());
  QTest::mouseClick(window->TrashButton, Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(trash + "/files"))});
  EXPECT_TRUE(std::filesystem::exists(trash + "/files"));

  window->StartSync();  // nothing to trash this time
  EXPECT_FALSE(window->TrashButton->isVisibleTo(window.get()));
  EXPECT_TRUE(window->TrashFolders().empty());
}

// Every run's lines and summary, oldest first under a header, in the profile's log.
TEST_F(WindowSlipsTest, TheRunLogKeepsEveryRun) {
  WriteProfile("P", LocalRoot(), RemovableRoot());
  window->FillProfileList();
  window->SelectProfileIndex(0);
  WriteFile(localDir.Path(), "a.txt", "a");
  window->StartSync();
  window->StartSync();
  const std::string log = ReadFile(RunLogPathFor(logDir.Path(), "P"));
  EXPECT_TRUE(log.starts_with("=== ")) << log;
  EXPECT_NE(log.find("  P  ローカル: " + LocalRoot() + "  リムーバブル: " + RemovableRoot() + "\n"),
            std::string::npos)
      << log;
  const size_t copy = log.find("\na.txt  リムーバブルへコピー\n  同期完了!! ");
  const size_t second = log.find("\n=== ");
  const size_t nothing = log.find("\n  変更はありませんでした");
  EXPECT_NE(copy, std::string::npos) << log;
  EXPECT_LT(copy, second);
  EXPECT_NE(nothing, std::string::npos);
  EXPECT_LT(second, nothing);
}

// The window opens where and as large as it was left.
TEST_F(WindowSlipsTest, TheWindowComesBackAtItsSize) {
  window->resize(900, 600);
  window->SaveWindowPlace();
  frmTessarine again(fs, programDir.Path(), events, &prompt);
  again.RestoreWindowPlace();
  EXPECT_EQ(again.size(), QSize(900, 600));
}

}  // namespace
}  // namespace tess::test
