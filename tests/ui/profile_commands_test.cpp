// The profile list and the commands on the current profile.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <cerrno>

#include "support/fault_fs.h"
#include "ui/log_pane.h"
#include "ui/profile_order.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

using ProfileListTest = WindowTest;

// Runs the profile list and the commands that act on the named profile, with real files in
// temporary folders and recorded prompts. Filling the list selects nothing; a selection, made by
// code, by the user or by restoring the stored position, is what loads the two root fields.
// Editing goes through a replaceable EditorStarter, so no program is started. Disabling all
// folders asks first, then lists both roots and writes folder keys to the profile. The last test
// makes profile writes fail and checks that both commands report it.
TEST_F(ProfileListTest, FillListsTheProfileFilesInListOrder) {
  // The extension matches in either case, so Work.INI is listed. notes.txt has the wrong
  // extension, and the names that begin with a dot are left out, ".ini" among them.
  for (const char* f : {"b.ini", "a.ini", "c.ini", "Work.INI", "beta.ini", "Alpha.ini",
                        "日本.ini", "notes.txt", ".hidden.ini", ".ini"}) {
    WriteFile(programDir.Path(), f, "");
  }
  // A folder with a matching name must not become an entry.
  MakeDirs(programDir / "x.ini");
  window->Text1->setText(QStringLiteral("/keep/"));
  window->Text2->setText(QStringLiteral("/keep2/"));
  SetPrevActive(QStringLiteral("1"));  // read only by RestoreLastProfile
  window->FillProfileList();
  EXPECT_EQ(window->ProfileEntries(),
            (std::vector<std::string>{"a", "Alpha", "b", "beta", "c", "Work", "日本"}));
  // Filling selects nothing, so the root fields set above keep their text.
  EXPECT_EQ(window->SelectedIndex(), -1);
  EXPECT_EQ(window->ProfileText(), "");
  EXPECT_EQ(window->LocalRootText(), "/keep/");
  EXPECT_EQ(window->RemovableRootText(), "/keep2/");
}

// The typed profile name is cleared even when there is nothing to list, while the root fields
// stay. Restoring from an empty list is a quiet no-op.
TEST_F(ProfileListTest, FillOfAnEmptyFolderLeavesTheFieldsAlone) {
  window->Text1->setText(QStringLiteral("/keep/"));
  window->cmbEnviron->setEditText(QStringLiteral("typed"));
  window->FillProfileList();
  EXPECT_EQ(window->cmbEnviron->count(), 0);
  EXPECT_EQ(window->ProfileText(), "");
  window->RestoreLastProfile();
  EXPECT_EQ(window->SelectedIndex(), -1);
  EXPECT_EQ(window->LocalRootText(), "/keep/");
}

// Each later rule decides just the ties of the one before: "alpha" precedes "Beta" although 'B'
// has the lower byte, and "Beta" precedes "beta" once case is ignored.
TEST(ProfileOrderTest, CaseInsensitiveThenUpperCaseFirstThenBytes) {
  auto less = [](const char* a, const char* b) {
    return ProfileNameLess(QString::fromUtf8(a), QByteArray(a), QString::fromUtf8(b), QByteArray(b));
  };
  EXPECT_TRUE(less("alpha", "Beta"));
  EXPECT_TRUE(less("Beta", "beta"));
  EXPECT_FALSE(less("beta", "Beta"));
  EXPECT_TRUE(less("", "a"));
  EXPECT_TRUE(less("a", "a b"));
  // Equal names must compare false both ways, as std::sort requires of a strict ordering.
  EXPECT_FALSE(less("same", "same"));
  // Two names that show the same text still have an order.
  EXPECT_TRUE(ProfileNameLess(QStringLiteral("x"), QByteArray("x\x80"), QStringLiteral("x"),
                              QByteArray("x\x81")));
}

// The three profiles give the valid positions 0 to 2. A fraction is rounded with halves to the
// even number: 0.5 gives 0, 1.5 and 2.5 both give 2, and 3.5 gives 4, which is out of range.
// Surrounding blanks, a sign and leading zeros are accepted; an exponent, a comma, a second point
// or trailing letters make the value count as no selection.
TEST_F(ProfileListTest, RestoreSelectsTheStoredPositionOrNothing) {
  WriteProfile("a", "/a/", "/a2/");
  WriteProfile("b", "/b/", "/b2/");
  WriteProfile("c", "/c/", "/c2/");
  const struct {
    const char* stored;  // nullptr: absent
    int selected;
  } cases[] = {
      {nullptr, -1}, {"-1", -1},     {"abc", -1},   {"99", -1},    {"3", -1},
      {"-2", -1},    {"70000", -1},  {"", -1},      {"1", 1},      {" 2 ", 2},
      {"0", 0},      {"+2", 2},      {"1.0", 1},    {"1.", 1},     {"2.5", 2},
      {"1.5", 2},    {"0.5", 0},     {".5", 0},     {"1.51", 2},   {"1.49", 1},
      {"-0.5", 0},   {"-0.6", -1},   {"3.5", -1},   {"-1.0", -1},  {"\t1\t", 1},
      {"0001", 1},   {"32767.5", -1}, {"-32768.5", -1}, {"1.2.3", -1}, {"1e0", -1},
      {"+", -1},     {".", -1},      {"1,0", -1},   {"2x", -1},    {"99999999999999999999", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(absent)");
    // The absent case has to come first, because each later case leaves a stored value behind.
    if (c.stored) SetPrevActive(QString::fromUtf8(c.stored));
    // A known text before each case shows whether the restore touched the field; without a
    // selection it must still be there.
    window->Text1->setText(QStringLiteral("/before/"));
    window->FillProfileList();
    window->RestoreLastProfile();
    EXPECT_EQ(window->SelectedIndex(), c.selected);
    EXPECT_TRUE(prompt.calls.empty());
    if (c.selected >= 0) {
      // Position 2 gives "c", whose roots were written as "/c/" and "/c2/".
      const std::string name(1, static_cast<char>('a' + c.selected));
      EXPECT_EQ(window->ProfileText(), name);
      EXPECT_EQ(window->LocalRootText(), "/" + name + "/");
      EXPECT_EQ(window->RemovableRootText(), "/" + name + "2/");
    } else {
      EXPECT_EQ(window->LocalRootText(), "/before/");
    }
  }
}

// Follows one window through selecting by code, by key and by signal, with typing in between. Each
// step first puts another text into a root field, so a load that does not happen is noticed.
TEST_F(ProfileListTest, SelectionLoadsTheRootsTypingDoesNot) {
  WriteProfile("a", "/a/", "/a2/");
  // The store asks the callback for the profile name, so this writes to "b" without selecting it
  // in the window.
  ProfileStore(fs, programDir.Path(), [] { return std::string("b"); })
      .WriteProfileValue(kPathSection, kLocalKey, "/b/");  // no Remove
  window->FillProfileList();
  window->Text2->setText(QStringLiteral("/stays?/"));

  // Code sets the selected index.
  window->cmbEnviron->setCurrentIndex(1);
  EXPECT_EQ(window->LocalRootText(), "/b/");
  EXPECT_EQ(window->RemovableRootText(), "");  // a missing key empties the field

  // The user picks an entry (keyboard in the combo box).
  window->Text1->setText(QStringLiteral("/edited/"));
  QTest::keyClick(window->cmbEnviron, Qt::Key_Up);
  EXPECT_EQ(window->SelectedIndex(), 0);
  EXPECT_EQ(window->LocalRootText(), "/a/");
  EXPECT_EQ(window->RemovableRootText(), "/a2/");

  // Typing runs nothing and leaves no entry selected, also when it spells an entry.
  window->Text1->setText(QStringLiteral("/mine/"));
  QLineEdit* edit = window->cmbEnviron->lineEdit();
  // With the old text selected, the typed "b" replaces it instead of being added to "a".
  edit->selectAll();
  QTest::keyClicks(edit, QStringLiteral("b"));
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_EQ(window->SelectedIndex(), -1);
  EXPECT_EQ(window->ProfileText(), "b");
  EXPECT_EQ(window->LocalRootText(), "/mine/");

  // Picking the entry that Qt still holds as current selects and loads it again.
  window->SelectProfileIndex(0);
  EXPECT_EQ(window->SelectedIndex(), 0);
  EXPECT_EQ(window->ProfileText(), "a");
  EXPECT_EQ(window->LocalRootText(), "/a/");
  window->Text1->setText(QStringLiteral("/mine/"));
  TypeProfile("zzz");
  // activated is the signal Qt sends when the user picks an entry, even one that is already
  // current.
  emit window->cmbEnviron->activated(0);
  EXPECT_EQ(window->SelectedIndex(), 0);
  EXPECT_EQ(window->LocalRootText(), "/a/");
  // Also when the text was left as it is: picking it again loads it again.
  window->Text1->setText(QStringLiteral("/mine/"));
  emit window->cmbEnviron->activated(0);
  EXPECT_EQ(window->LocalRootText(), "/a/");
}

// Replaces the three ways to reach the desktop with recorders. Both start functions report
// success.
class EditProfileTest : public WindowTest {
 protected:
  EditProfileTest() {
    EditorStarter s;
    // The path is read from the member at the time of the call, so a test can still empty it after
    // construction to stand for a missing notepad.
    s.FindExecutable = [this](const QString& name) {
      found.push_back(name);
      return notepad;
    };
    s.StartDetached = [this](const QString& program, const QStringList& args) {
      programs.push_back(program);
      arguments.push_back(args);
      return true;
    };
    s.OpenUrl = [this](const QUrl& url) {
      urls.push_back(url);
      return true;
    };
    window->SetEditorStarter(s);
  }
  QString notepad = QStringLiteral("/usr/local/bin/notepad");
  QStringList found;
  QStringList programs;
  std::vector<QStringList> arguments;
  std::vector<QUrl> urls;
};

// The names with blanks and shell characters must arrive unsplit and unquoted, as one element of
// the argument list. An empty name is allowed too and gives "/.ini" below the program folder.
TEST_F(EditProfileTest, StartsNotepadWithTheProfilesAbsolutePathAsOneArgument) {
  for (const char* name : {"My data", "", "a;rm -rf ~", "日本"}) {
    SCOPED_TRACE(name);
    programs.clear();
    arguments.clear();
    window->SetProfileText(name);
    window->EditProfile();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0], notepad);
    ASSERT_EQ(arguments[0].size(), 1);
    EXPECT_EQ(arguments[0][0], QString::fromStdString(programDir.Path() + "/" + name + ".ini"));
  }
  EXPECT_EQ(found.front(), "notepad");
  EXPECT_TRUE(urls.empty());
  EXPECT_TRUE(prompt.calls.empty());
  // None of the named profiles exists, and opening them for editing must not create them.
  EXPECT_EQ(Snapshot(programDir.Path()), "");  // the command writes nothing itself
}

// An empty lookup result selects the second route: the same absolute path as a file URL, and no
// attempt to start a program.
TEST_F(EditProfileTest, WithoutNotepadOpensTheFileWithTheDesktopDefault) {
  notepad.clear();
  window->SetProfileText("Work");
  window->EditProfile();
  EXPECT_TRUE(programs.empty());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0], QUrl::fromLocalFile(QString::fromStdString(programDir.Path() + "/Work.ini")));
  EXPECT_TRUE(prompt.calls.empty());
}

class DisableAllTest : public WindowTest {
 protected:
  // Queues the answer before the command, since the question comes up inside DisableAllFolders.
  // The ASSERT leaves just this helper, not the test that called it.
  void Run(MsgResult answer) {
    window->SetProfileText("D");
    window->Text1->setText(QString::fromStdString(LocalRoot()));
    window->Text2->setText(QString::fromStdString(RemovableRoot()));
    prompt.Answer(answer);
    window->DisableAllFolders();
    ASSERT_GE(prompt.calls.size(), 1u);
    const PromptCall& q = prompt.calls[0];
    EXPECT_EQ(q.text, "全フォルダーを同期対象外とします。\r\nよろしいですか？");
    EXPECT_EQ(q.title, "Tessarine");
    EXPECT_EQ(q.icon, MsgIcon::Question);
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
  }
  std::string Key(const std::string& key) { return ReadValue("D", kStampSection, key); }
};

// A folder is marked when it holds a file directly: x/y/ gets a key through z.txt, while x/ holds
// nothing but a folder and gets none. Files in the root itself go under the key "/".
TEST_F(DisableAllTest, MarksTheFolderOfEveryLocalFile) {
  for (const char* f : {"a.txt", "sub/b.txt", "sub/c.txt", "x/y/z.txt"}) {
    WriteFile(localDir.Path(), f, "1");
  }
  Run(MsgResult::Yes);
  EXPECT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(Key("/"), "1");
  EXPECT_EQ(Key("sub/"), "1");
  EXPECT_EQ(Key("x/y/"), "1");
  EXPECT_EQ(Key("x/"), "<none>");
  EXPECT_EQ(ReadValue("D", kPathSection, kLocalKey), "<none>");  // only folder keys
  EXPECT_EQ(window->cmbEnviron->count(), 0);                      // the list is not changed
  EXPECT_EQ(window->LogText(), "");
}

// sub/b.txt exists on both sides and is covered by its local copy; new/ and old/ are found on the
// removable side alone. The earlier "0" for sub/ is overwritten, and "/" stays absent because
// neither root holds a file directly.
TEST_F(DisableAllTest, RemovableFilesCountOnlyWithoutALocalCopy) {
  WriteFile(localDir.Path(), "sub/b.txt", "1");
  WriteFile(removableDir.Path(), "sub/b.txt", "1");
  WriteFile(removableDir.Path(), "new/f.txt", "1");
  WriteFile(removableDir.Path(), "old/g.txt", "1");
  ProfileStore(fs, programDir.Path(), [] { return std::string("D"); })
      .WriteProfileValue(kStampSection, "sub/", "0");
  Run(MsgResult::Yes);
  EXPECT_EQ(Key("sub/"), "1");
  EXPECT_EQ(Key("new/"), "1");
  EXPECT_EQ(Key("/"), "<none>");
  EXPECT_EQ(Key("old/"), "1");
}

// The answer No must end the command before anything is written, although the local tree has a
// folder to mark.
TEST_F(DisableAllTest, NoListsAndWritesNothing) {
  WriteFile(localDir.Path(), "a.txt", "1");
  Run(MsgResult::No);
  EXPECT_FALSE(ProfileExists("D"));
}

// Since done/ is already marked, done/deep/ below it gets no key and the profile stays byte for
// byte the same. In the second half there is no file left to mark, so no profile may appear.
TEST_F(DisableAllTest, AMarkedFolderYieldsNothingAndEmptyTreesCreateNoFile) {
  WriteFile(localDir.Path(), "done/deep/f.txt", "1");
  ProfileStore(fs, programDir.Path(), [] { return std::string("D"); })
      .WriteProfileValue(kStampSection, "done/", "1");
  const std::string before = ProfileFile("D");
  Run(MsgResult::Yes);
  EXPECT_EQ(ProfileFile("D"), before);
  RemoveTree(programDir / "D.ini");
  RemoveTree(localDir / "done");
  Run(MsgResult::Yes);
  EXPECT_FALSE(ProfileExists("D"));
}

// A root typed without its final separator still names that folder: the relative paths
// are joined to it with the separator, never glued to its name.
TEST_F(DisableAllTest, RootsWithoutTheSeparatorAreJoinedWithIt) {
  // The neighbours Esub and Rnew are what "E" + "sub/" and "R" + "new/" would name if the
  // separator were missing.
  WriteFile(localDir.Path(), "E/sub/b.txt", "1");
  WriteFile(localDir.Path(), "Esub/other/c.txt", "1");  // the tree "E" + "sub/" would name
  WriteFile(removableDir.Path(), "R/new/f.txt", "1");
  WriteFile(removableDir.Path(), "R/sub/b.txt", "1");
  WriteFile(removableDir.Path(), "Rnew/x/g.txt", "1");
  window->SetProfileText("D");
  window->Text1->setText(QString::fromStdString(localDir / "E"));
  window->Text2->setText(QString::fromStdString(removableDir / "R"));
  prompt.Answer(MsgResult::Yes);
  window->DisableAllFolders();
  EXPECT_EQ(prompt.calls.size(), 1u);
  // The whole file is compared, so a key taken from a neighbour folder would show. The local
  // folder is written first, then the one found on the removable side alone; R/sub/b.txt adds
  // nothing because the local side has it.
  EXPECT_EQ(ProfileFile("D"), "[Tessarine]\r\nsub/=1\r\nnew/=1\r\n");
}

// The listing's own notes about names it leaves out do not reach the log pane.
TEST_F(DisableAllTest, WritesNoLogLineForNamesTheListingLeavesOut) {
  // The two names differ only in case. Whichever of them the listing leaves out, the folder still
  // holds a file and must be marked.
  WriteFile(localDir.Path(), "twins/a.txt", "1");
  WriteFile(localDir.Path(), "twins/A.txt", "2");
  window->LogPane().SetText("kept\r\n");
  Run(MsgResult::Yes);
  EXPECT_EQ(Key("twins/"), "1");
  EXPECT_EQ(window->LogText(), "kept\r\n");
}

// Adding the separator to an empty root would turn it into "/", the top of the file system. It is
// reported as a missing path instead, and the removable files are not marked either.
TEST_F(DisableAllTest, AnEmptyRootIsNoFolder) {
  WriteFile(removableDir.Path(), "r/f.txt", "1");
  window->SetProfileText("D");
  window->Text1->setText(QString());
  window->Text2->setText(QString::fromStdString(RemovableRoot()));
  prompt.Answer(MsgResult::Yes);
  window->DisableAllFolders();
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].text, "76:パスが見つかりません。");
  EXPECT_FALSE(ProfileExists("D"));
}

// The local root fails to list, so nothing is written, not even the mark for r/ that the removable
// side would have given.
TEST_F(DisableAllTest, AListingErrorEndsTheCommandWithItsMessage) {
  WriteFile(removableDir.Path(), "r/f.txt", "1");
  window->SetProfileText("D");
  window->Text1->setText(QString::fromStdString(localDir / "missing/"));
  window->Text2->setText(QString::fromStdString(RemovableRoot()));
  prompt.Answer(MsgResult::Yes);
  window->DisableAllFolders();
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].text, "76:パスが見つかりません。");
  EXPECT_EQ(prompt.calls[1].title, "Tessarine");
  EXPECT_EQ(prompt.calls[1].buttons, MsgButtons::Ok);
  EXPECT_FALSE(ProfileExists("D"));
  // The error path must leave the controls usable.
  EXPECT_TRUE(window->cmbEnviron->isEnabled());
}

}  // namespace
}  // namespace tess::test

namespace tess::test {
namespace {

// A profile write that the file system refuses is shown, not lost in silence.
TEST(RefusedProfileWrites, EndTheCommandWithTheirMessage) {
  FaultInjectingFileSystem faulty(RealFileSystem());
  TempDir programDir, localDir, removableDir;
  WriteFile(localDir.Path(), "sub/a.txt", "1");
  ObservingPrompter prompt;
  RecordingEventLog events;
  // Built here so that it works on the failing file system. Declared last, it is destroyed before
  // the objects it was given by reference.
  frmTessarine window(faulty, programDir.Path(), events, &prompt);
  // Both ways of writing are refused, the atomic replacement and the direct write, so neither can
  // stand in for the other.
  faulty.FailAt(FsOp::ReplaceFileAtomically, 0, EACCES);
  faulty.FailAt(FsOp::WriteAt, 0, EACCES);
  window.SetProfileText("W");
  window.SetLocalRootText(localDir.Path() + "/");
  window.SetRemovableRootText(removableDir.Path() + "/");

  prompt.Answer(MsgResult::Yes);
  window.DisableAllFolders();
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].text, "70:書き込みできません。");
  // Both commands show the same text for the refused write, but this one with the critical icon
  // and StartSync without an icon.
  EXPECT_EQ(prompt.calls[1].icon, MsgIcon::Critical);

  prompt.calls.clear();
  window.StartSync();  // a new profile whose folders cannot be stored: no run
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, "70:書き込みできません。");
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::None);
  EXPECT_EQ(window.LogText(), "");
  // sub/a.txt was waiting to be copied, so an empty removable folder shows that the run did not
  // start.
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
  // A refused write must not leave a temporary or half-written profile behind either.
  EXPECT_EQ(Snapshot(programDir.Path()), "");
  EXPECT_TRUE(window.Text1->isEnabled());
}

}  // namespace
}  // namespace tess::test
