// The sync command through the window: new and known profiles, the save question,
// PrevActive, the busy state, errors, the run lock, refused names and Enter.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QProgressBar>
#include <QThread>
#include <filesystem>

#include "engine/drive_pairing.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/runlock.h"
#include "ui/log_pane.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

constexpr const char* kCompletion = "  同期完了!! ";

class FakeCipher : public FileCipher {
 public:
  void EncryptFile(std::string&, std::string&) override {}
  void DecryptFile(std::string&, std::string&) override {}
  std::string Key() const override { return key; }
  void SetKey(const std::string& k) override {
    key = k;
    ++setKeyCalls;
  }
  std::string key;
  int setKeyCalls = 0;
};

class SyncCommandTest : public WindowTest {
 protected:
  void SetRoots(const std::string& local, const std::string& removable) {
    window->Text1->setText(QString::fromStdString(local));
    window->Text2->setText(QString::fromStdString(removable));
  }
  // The pane text less its completion line, which must be the first line, and the
  // summary lines under it (two blanks first, where a decision line has its path).
  std::string LogAfterCompletion() {
    const std::string log = window->LogText();
    EXPECT_EQ(log.rfind(kCompletion, 0), 0u) << log;
    size_t eol = log.find("\r\n");
    EXPECT_NE(eol, std::string::npos);
    DateTime d;
    EXPECT_TRUE(ParseDateTime(log.substr(std::strlen(kCompletion), eol - std::strlen(kCompletion)), d));
    size_t from = eol + 2;
    EXPECT_EQ(log.compare(from, 2, "  "), 0) << "no summary: " << log;
    while (log.compare(from, 2, "  ") == 0) from = log.find("\r\n", from) + 2;
    return log.substr(from);
  }
  // The boxes whose text is text, or begins with it and a line break.
  int Questions(const std::string& text) const {
    int n = 0;
    for (const PromptCall& c : prompt.calls) n += c.text == text || c.text.starts_with(text + "\r");
    return n;
  }
  void ExpectIdle() {
    EXPECT_FALSE(window->IsBusy());
    EXPECT_TRUE(window->cmbEnviron->isEnabled());
    EXPECT_TRUE(window->Text1->isEnabled());
    EXPECT_TRUE(window->Text2->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
  }
};

TEST_F(SyncCommandTest, RealRunThroughTheWindowWritesTheExactLog) {
  WriteFile(localDir.Path(), "a.txt", "local");
  WriteFile(removableDir.Path(), "sub/b.txt", "removable");
  TypeProfile("Work");
  SetRoots(localDir.Path(), removableDir.Path());  // no trailing separator yet
  window->StartSync();
  EXPECT_TRUE(prompt.calls.empty());
  EXPECT_EQ(LogAfterCompletion(), "sub/b.txt  ローカルへコピー\r\na.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(ReadFile(removableDir / "a.txt"), "local");
  EXPECT_EQ(ReadFile(localDir / "sub/b.txt"), "removable");
  EXPECT_NE(ReadValue("Work", kStampSection, "a.txt"), "<none>");
  EXPECT_NE(ReadValue("Work", kStampSection, "sub/b.txt"), "<none>");
  // The completion line, the two summary lines, the two decisions.
  EXPECT_EQ(window->Text3->toPlainText().count(QLatin1Char('\n')), 5);
  ExpectIdle();
}

TEST_F(SyncCommandTest, CheckOnlyRunsFromTheCheckBox) {
  WriteFile(localDir.Path(), "a.txt", "local");
  TypeProfile("Dry");
  SetRoots(LocalRoot(), RemovableRoot());
  window->chkNoCopy->setChecked(true);
  window->StartSync();
  EXPECT_EQ(LogAfterCompletion(), "a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
}

struct NewProfileCase {
  std::vector<std::string> existing;
  std::string typed;
  std::vector<std::string> entries;
  int selected;
};

TEST_F(SyncCommandTest, NewProfileIsAddedInOrderSelectedWrittenAndRemembered) {
  const NewProfileCase cases[] = {
      {.existing = {"A", "C"}, .typed = "B", .entries = {"A", "B", "C"}, .selected = 1},
      {.existing = {"b"}, .typed = "B", .entries = {"B", "b"}, .selected = 0},
      {.existing = {}, .typed = "Only", .entries = {"Only"}, .selected = 0},
  };
  for (const NewProfileCase& c : cases) {
    SCOPED_TRACE(c.typed);
    TempDir folder;
    frmTessarine w(fs, folder.Path(), events, &prompt);
    for (const std::string& name : c.existing) {
      ProfileStore(fs, folder.Path(), [name] { return name; })
          .WriteProfileValue(kPathSection, kLocalKey, "/elsewhere/");
    }
    w.FillProfileList();
    if (c.typed.empty()) {
      w.cmbEnviron->lineEdit()->setText(QStringLiteral("x"));
      QTest::keyClick(w.cmbEnviron->lineEdit(), Qt::Key_Backspace);
    } else {
      QTest::keyClicks(w.cmbEnviron->lineEdit(), QString::fromStdString(c.typed));
    }
    ASSERT_EQ(w.SelectedIndex(), -1);
    w.Text1->setText(QString::fromStdString(localDir.Path()));
    w.Text2->setText(QString::fromStdString(removableDir.Path()));
    w.StartSync();
    EXPECT_EQ(w.ProfileEntries(), c.entries);
    EXPECT_EQ(w.SelectedIndex(), c.selected);
    EXPECT_EQ(w.CurrentProfileName(), c.typed);
    EXPECT_EQ(StoredPrevActive(), QString::number(c.selected));
    ProfileStore store(fs, folder.Path(), [&] { return c.typed; });
    EXPECT_EQ(store.ReadProfileValue(kPathSection, kLocalKey, "?"), LocalRoot());
    EXPECT_EQ(store.ReadProfileValue(kPathSection, kRemoveKey, "?"), RemovableRoot());
    // The selection reloaded the fields from the new profile.
    EXPECT_EQ(w.LocalRootText(), LocalRoot());
    EXPECT_EQ(w.RemovableRootText(), RemovableRoot());
    EXPECT_EQ(w.LogText().rfind(kCompletion, 0), 0u);
  }
  EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(SyncCommandTest, BusyDuringTheRunAndIdleAfterIt) {
  WriteFile(localDir.Path(), "both.txt", "l");
  WriteFile(removableDir.Path(), "both.txt", "r");
  TypeProfile("P");
  SetRoots(LocalRoot(), RemovableRoot());
  bool seen = false;
  prompt.onBox = [&](const std::string&) {
    seen = true;
    // The run works on its own thread; its question is answered on the window's.
    EXPECT_EQ(QThread::currentThread(), window->thread());
    EXPECT_TRUE(window->IsBusy());
    // Every input and command looks as it acts: disabled, so clicks are dropped.
    for (QWidget* w : {static_cast<QWidget*>(window->cmbEnviron),
                       static_cast<QWidget*>(window->Text1), static_cast<QWidget*>(window->Text2),
                       static_cast<QWidget*>(window->Command1),
                       static_cast<QWidget*>(window->Command2),
                       static_cast<QWidget*>(window->Command3),
                       static_cast<QWidget*>(window->Command4),
                       static_cast<QWidget*>(window->Command5),
                       static_cast<QWidget*>(window->chkNoCopy)})
      EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // The pane can still be scrolled and copied from; the stop button takes its click.
    EXPECT_TRUE(window->Text3->isEnabled());
    EXPECT_TRUE(window->StopButton->isVisibleTo(window.get()));
    EXPECT_TRUE(window->StopButton->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::WaitCursor);
  };
  prompt.Answer(MsgResult::Yes);  // the both-new question: the local copy wins
  window->StartSync();
  EXPECT_TRUE(seen);
  EXPECT_EQ(LogAfterCompletion(), "both.txt  リムーバブルへ更新\r\n");
  EXPECT_EQ(ReadFile(removableDir / "both.txt"), "l");
  ExpectIdle();
  for (QWidget* w : {static_cast<QWidget*>(window->Command1), static_cast<QWidget*>(window->Command3),
                     static_cast<QWidget*>(window->Command4), static_cast<QWidget*>(window->chkNoCopy)})
    EXPECT_TRUE(w->isEnabled());
  EXPECT_FALSE(window->StopButton->isVisibleTo(window.get()));
  EXPECT_FALSE(window->ProgressBar1->isVisibleTo(window.get()));
}

// A failure that is not an error value goes on to the caller, and the window has still
// left its busy state and given the profile back: from the busy box before the run, and
// from a question of the run on its worker thread.
TEST_F(SyncCommandTest, AFailureThatIsNotAnErrorValueStillEndsTheBusyState) {
  WriteFile(localDir.Path(), "both.txt", "l");
  WriteFile(removableDir.Path(), "both.txt", "r");
  WriteProfile("P", LocalRoot(), RemovableRoot());
  window->FillProfileList();
  window->SelectProfileIndex(0);
  prompt.onBox = [&](const std::string&) {
    EXPECT_TRUE(window->IsBusy());
    EXPECT_FALSE(window->Text1->isEnabled());
    throw std::runtime_error("the box failed");
  };
  for (const bool inTheRun : {false, true}) {
    SCOPED_TRACE(inTheRun ? "in the run" : "before the run");
    prompt.calls.clear();
    std::unique_ptr<RunLock> held;
    if (!inTheRun) held = TryAcquireRunLock(RunLockPathFor(programDir.Path(), "P"));
    EXPECT_THROW(window->StartSync(), std::runtime_error);
    ASSERT_EQ(prompt.calls.size(), 0u);  // the hook failed before the box was recorded
    ExpectIdle();
    EXPECT_TRUE(window->Command3->isEnabled());
    EXPECT_FALSE(window->ProgressBar1->isVisibleTo(window.get()));
    held.reset();
    EXPECT_NE(TryAcquireRunLock(RunLockPathFor(programDir.Path(), "P")), nullptr);
  }
  EXPECT_EQ(ReadFile(removableDir / "both.txt"), "r");
}

TEST_F(SyncCommandTest, AQuestionOfTheRunShowsThePaneUpToItsLine) {
  WriteFile(localDir.Path(), "gone.txt", "l");
  WriteProfile("P", LocalRoot(), RemovableRoot());
  ProfileStore(fs, programDir.Path(), [] { return std::string("P"); })
      .WriteProfileValue(kStampSection, "gone.txt", "2020/01/01 00:00:00");
  window->FillProfileList();
  window->SelectProfileIndex(0);
  // A clock that stands still: no repaint of the run itself is due.
  window->LogPane().SetClock([] { return int64_t{0}; });
  window->LogPane().Flush();
  QString shown;
  prompt.onBox = [&](const std::string&) { shown = window->Text3->toPlainText(); };
  prompt.Answer(MsgResult::No);  // keep the local copy
  window->StartSync();
  EXPECT_EQ(shown, QString::fromUtf8("gone.txt  削除\n"));
  EXPECT_EQ(LogAfterCompletion(), "スキップ:gone.txt  削除\r\n");
  EXPECT_EQ(ReadFile(localDir / "gone.txt"), "l");
}

TEST_F(SyncCommandTest, KnownProfileUnchangedAsksNothingAndWritesNothing) {
  WriteProfile("K", LocalRoot(), RemovableRoot());
  window->FillProfileList();
  window->SelectProfileIndex(0);
  ASSERT_EQ(window->LocalRootText(), LocalRoot());
  window->StartSync();  // the first run records the drive's pairing
  const std::string before = ProfileFile("K");
  window->StartSync();
  EXPECT_EQ(Questions(kMsgSaveChanges), 0);
  EXPECT_EQ(ProfileFile("K"), before);
  EXPECT_EQ(window->ProfileEntries(), std::vector<std::string>{"K"});
  EXPECT_EQ(StoredPrevActive(), "0");
  EXPECT_EQ(window->LogText().rfind(kCompletion, 0), 0u);
}

TEST_F(SyncCommandTest, ChangedFoldersBringTheSaveQuestion) {
  struct Case {
    std::string storedRemove;  // {} : the window's removable root
    MsgResult answer;
    bool written;
  };
  TempDir other;
  const Case cases[] = {
      // Stored without the trailing separator.
      {.storedRemove = removableDir.Path(), .answer = MsgResult::Ok, .written = true},
      {.storedRemove = other.Path() + "/", .answer = MsgResult::Ok, .written = true},
      {.storedRemove = other.Path() + "/", .answer = MsgResult::Cancel, .written = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedRemove + (c.written ? " ok" : " cancel"));
    RemoveTree(removableDir.Path());
    MakeDirs(removableDir.Path());
    WriteFile(localDir.Path(), "a.txt", "x");
    prompt.calls.clear();
    WriteProfile("K", LocalRoot(), c.storedRemove);
    ProfileStore store(fs, programDir.Path(), [] { return std::string("K"); });
    store.DeleteProfileValues(kStampSection, {"a.txt"});
    store.DeleteProfileValues(kPathSection, {kDriveIdKey});  // the folder is a new one
    window->FillProfileList();
    window->SelectProfileIndex(0);
    window->Text2->setText(QString::fromStdString(removableDir.Path()));  // typed, no separator
    prompt.Answer(c.answer);
    window->StartSync();
    ASSERT_EQ(Questions(kMsgSaveChanges), 1);
    const PromptCall& q = prompt.calls.front();
    // The changed folder alone, old → new.
    EXPECT_EQ(q.text, std::string(kMsgSaveChanges) + "\rリムーバブル： " + c.storedRemove + " → " +
                          RemovableRoot());
    EXPECT_EQ(q.title, "Tessarine");
    EXPECT_EQ(q.icon, MsgIcon::Question);
    EXPECT_EQ(q.buttons, MsgButtons::OkCancel);
    EXPECT_EQ(q.defaultButton, 0);
    EXPECT_EQ(ReadValue("K", kPathSection, kRemoveKey), c.written ? RemovableRoot() : c.storedRemove);
    EXPECT_EQ(ReadValue("K", kPathSection, kLocalKey), LocalRoot());
    // The run works on the folders the window shows, saved or not.
    EXPECT_EQ(ReadFile(removableDir / "a.txt"), "x");
    ExpectIdle();
  }
}

TEST_F(SyncCommandTest, LongFolderTextShowsTheErrorAndLeavesTheEntryUnselected) {
  WriteFile(localDir.Path(), "a.txt", "x");
  TypeProfile("N");
  SetPrevActive("7");
  const std::string longRoot = "/" + std::string(258, 'a');  // 260 bytes once "/" is added
  SetRoots(longRoot, RemovableRoot());
  window->StartSync();
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, "-2147221504:長いパスには対応していません。");
  EXPECT_EQ(prompt.calls[0].title, "Tessarine");
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::None);
  EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(window->LocalRootText(), longRoot + "/");
  EXPECT_EQ(window->ProfileEntries(), std::vector<std::string>{"N"});
  EXPECT_EQ(window->SelectedIndex(), -1);
  EXPECT_EQ(window->ProfileText(), "N");
  EXPECT_FALSE(ProfileExists("N"));
  EXPECT_EQ(StoredPrevActive(), "7");
  EXPECT_EQ(window->LogText(), "");
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
  ExpectIdle();
  // The name is still typed, not selected: the next press adds it again.
  window->StartSync();
  EXPECT_EQ(window->ProfileEntries(), (std::vector<std::string>{"N", "N"}));
}

TEST_F(SyncCommandTest, TypedNameOfAnExistingEntryIsAddedAgainAndOverwritesTheFolders) {
  WriteProfile("A", "/old/local/", "/old/removable/");
  WriteProfile("B", "/b/", "/b2/");
  window->FillProfileList();
  window->SelectProfileIndex(0);
  TypeProfile("A");
  ASSERT_EQ(window->SelectedIndex(), -1);
  SetRoots(LocalRoot(), RemovableRoot());
  // Enter ends the editing too: that must not turn the typed name into a selection.
  QTest::keyClick(window->cmbEnviron->lineEdit(), Qt::Key_Return);
  QCoreApplication::processEvents();  // the click comes once the key has been handled
  EXPECT_EQ(Questions(kMsgSaveChanges), 0);
  EXPECT_EQ(window->ProfileEntries(), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_EQ(window->SelectedIndex(), 1);
  EXPECT_EQ(StoredPrevActive(), "1");
  EXPECT_EQ(ReadValue("A", kPathSection, kLocalKey), LocalRoot());
  EXPECT_EQ(ReadValue("A", kPathSection, kRemoveKey), RemovableRoot());
}

TEST_F(SyncCommandTest, FolderTextsGetTheirTrailingSeparator) {
  TypeProfile("S");
  SetRoots("", "");
  window->StartSync();  // the root "/" is refused before anything is written
  EXPECT_EQ(window->LocalRootText(), "/");
  EXPECT_EQ(window->RemovableRootText(), "/");
  EXPECT_FALSE(ProfileExists("S"));
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Critical);
  ExpectIdle();
}

// The password question itself: password_question_test.cpp.
TEST_F(SyncCommandTest, NoComponentNoPasswordBoxButCryptKeyTakesTheProfilesValue) {
  window->Cipher = nullptr;
  TypeProfile("C1");
  SetRoots(LocalRoot(), RemovableRoot());
  window->StartSync();
  EXPECT_EQ(prompt.inputCalls.size(), 0u);
  WriteProfile("C3", LocalRoot(), RemovableRoot());
  ProfileStore(fs, programDir.Path(), [] { return std::string("C3"); })
      .WriteProfileValue(kPathSection, kCryptKey, "k3");
  window->FillProfileList();
  window->SelectProfileIndex(1);
  ASSERT_EQ(window->CurrentProfileName(), "C3");
  window->StartSync();
  EXPECT_EQ(prompt.inputCalls.size(), 0u);
  EXPECT_EQ(window->CryptKey, "k3");
}

TEST_F(SyncCommandTest, ProfileHeldByAnotherRunIsNotRun) {
  WriteFile(localDir.Path(), "a.txt", "x");
  TypeProfile("L");
  SetRoots(LocalRoot(), RemovableRoot());
  auto held = TryAcquireRunLock(RunLockPathFor(programDir.Path(), "L"));
  ASSERT_NE(held, nullptr);
  window->StartSync();
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, kMsgProfileBusy);
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Information);
  EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(window->LogText(), "");
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
  ExpectIdle();
  held.reset();
  window->StartSync();  // free again
  EXPECT_EQ(ReadFile(removableDir / "a.txt"), "x");
}

TEST_F(SyncCommandTest, NamesThatLeaveTheProgramFolderAreRefusedBeforeAnyWrite) {
  int started = 0;
  EditorStarter starter;
  starter.FindExecutable = [](const QString&) { return QStringLiteral("/usr/bin/notepad"); };
  starter.StartDetached = [&](const QString&, const QStringList&) { return ++started, true; };
  starter.OpenUrl = [&](const QUrl&) { return ++started, true; };
  window->SetEditorStarter(starter);
  const QString names[] = {QStringLiteral("a/b"), QStringLiteral("../escape"),
                           QStringLiteral("/tmp/x"), QString(QStringLiteral("nul")) + QChar(0)};
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    prompt.calls.clear();
    window->cmbEnviron->setEditText(name);
    SetRoots(localDir.Path(), removableDir.Path());
    window->StartSync();
    window->EditProfile();
    window->DisableAllFolders();  // no question: the name is refused first
    ASSERT_EQ(prompt.calls.size(), 3u);
    for (const PromptCall& c : prompt.calls) {
      EXPECT_EQ(c.text, kMsgBadProfileName);
      EXPECT_EQ(c.icon, MsgIcon::Critical);
      EXPECT_EQ(c.title, "Tessarine");
    }
    EXPECT_EQ(window->LocalRootText(), localDir.Path());  // not even the separator added
    EXPECT_EQ(window->cmbEnviron->count(), 0);
    ExpectIdle();
  }
  EXPECT_EQ(started, 0);
  EXPECT_EQ(Snapshot(programDir.Path()), "");
  EXPECT_EQ(StoredPrevActive(), "");
}

TEST_F(SyncCommandTest, EnterInTheFieldsPressesTheSyncButton) {
  SetRoots(LocalRoot(), RemovableRoot());
  int n = 0;
  const std::vector<QWidget*> targets = {window->cmbEnviron, window->cmbEnviron->lineEdit(),
                                         window->Text1, window->Text2, window->chkNoCopy};
  for (QWidget* target : targets) {
    SCOPED_TRACE(target->objectName().toStdString() + "/" + target->metaObject()->className());
    window->SetProfileText("E" + std::to_string(n));
    window->Text3->clear();
    QTest::keyClick(target, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->cmbEnviron->count(), ++n) << "one run per Enter";
    EXPECT_TRUE(ProfileExists("E" + std::to_string(n - 1)));
  }
  // Enter on another button presses that button, not the sync button.
  int edits = 0;
  EditorStarter starter;
  starter.FindExecutable = [](const QString&) { return QStringLiteral("/bin/notepad"); };
  starter.StartDetached = [&](const QString&, const QStringList&) { return ++edits, true; };
  window->SetEditorStarter(starter);
  QTest::keyClick(window->Command4, Qt::Key_Return);
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(window->cmbEnviron->count(), n);
}

// Closing during a run asks whether to stop it. No: the run goes on to its end and the
// window stays. Yes: the run stops at the next file boundary, then the window closes.
TEST_F(SyncCommandTest, ClosingDuringARunAsksAndStopsAtTheNextFile) {
  for (MsgResult closeAnswer : {MsgResult::No, MsgResult::Yes}) {
    const bool stop = closeAnswer == MsgResult::Yes;
    SCOPED_TRACE(stop);
    TempDir local, removable, program;
    WriteFile(local.Path(), "both.txt", "l");
    WriteFile(removable.Path(), "both.txt", "r");
    WriteFile(removable.Path(), "zz.txt", "z");  // the removable pass comes after both.txt
    prompt.calls.clear();
    FakeCipher cipher;
    auto w = std::make_unique<frmTessarine>(fs, program.Path(), events, &prompt);
    w->Cipher = &cipher;
    ProfileStore store(fs, program.Path(), [] { return std::string("P"); });
    store.WriteProfileValue(kPathSection, kLocalKey, local.Path() + "/");
    store.WriteProfileValue(kPathSection, kRemoveKey, removable.Path() + "/");
    w->FillProfileList();
    w->SelectProfileIndex(0);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    bool stillOpen = false;
    prompt.onBox = [&](const std::string& text) {
      if (text == kMsgStopOnClose) return;
      w->close();
      stillOpen = w->isVisible() && w->Cipher != nullptr;
    };
    prompt.Answer(closeAnswer);     // the close question comes up inside the run's box
    prompt.Answer(MsgResult::No);   // the both-new question: the removable copy wins
    w->StartSync();
    prompt.onBox = nullptr;
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(prompt.calls.size(), 2u);
    EXPECT_EQ(prompt.calls[0].text, kMsgStopOnClose);  // asked inside the run's question
    EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::YesNo);
    // The file in hand is finished either way, with its stamp.
    EXPECT_EQ(ReadFile(local / "both.txt"), "r");
    EXPECT_FALSE(store.ReadStampText("both.txt").empty());
    const std::string log = w->LogText();
    if (stop) {
      EXPECT_FALSE(std::filesystem::exists(local / "zz.txt"));
      EXPECT_EQ(log.rfind("  同期を中止しました。 ", 0), 0u) << log;
      EXPECT_FALSE(w->isVisible());
      EXPECT_EQ(w->Cipher, nullptr);
    } else {
      EXPECT_EQ(ReadFile(local / "zz.txt"), "z");
      EXPECT_EQ(log.rfind(kCompletion, 0), 0u) << log;
      EXPECT_TRUE(w->isVisible());
    }
  }
}

// An empty profile name is refused before anything is written, listed or added.
TEST_F(SyncCommandTest, EmptyProfileNameIsRefusedAndWritesNothing) {
  WriteFile(localDir.Path(), "a.txt", "a");
  window->cmbEnviron->lineEdit()->setText(QStringLiteral("x"));
  QTest::keyClick(window->cmbEnviron->lineEdit(), Qt::Key_Backspace);
  ASSERT_EQ(window->SelectedIndex(), -1);
  SetRoots(localDir.Path(), removableDir.Path());
  window->StartSync();
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, kMsgEmptyProfileName);
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Critical);
  EXPECT_EQ(Snapshot(programDir.Path()), "");
  EXPECT_TRUE(window->ProfileEntries().empty());
  EXPECT_EQ(window->LogText(), "");
  EXPECT_EQ(StoredPrevActive(), "");
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
  ExpectIdle();
}

}  // namespace
}  // namespace tess::test
