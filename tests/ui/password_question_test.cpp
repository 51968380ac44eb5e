// The sync command's password questions with the window's own cipher component.
#include "ui/password_question.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <string>
#include <vector>

#include "engine/cipher_drive.h"
#include "platform/file_crypto.h"
#include "support/fake_mount.h"
#include "support/run_helpers.h"
#include "ui/main_window.h"
#include "window_fixture.h"

namespace tess::test {
namespace {

// Drives StartSync with queued password answers and checks which questions and message boxes
// appear, what key is stored, and whether the copies on the drive are encrypted. The fixture
// places the removable root on a mount of its own, so a profile in the program folder may keep its
// key; the last test drops that separation and the key has to be asked for again. Answers must be
// queued before StartSync. Questions land in prompt.inputCalls and message boxes in prompt.calls,
// so the two are checked apart.
const std::string kFirstBox = std::string(kPasswordPrompt) + "\r\n" + kPasswordWarning;

class PasswordQuestionTest : public WindowTest {
 protected:
  // The removable root on a drive of its own, the profiles on the local disk.
  PasswordQuestionTest() {
    // The mount is added before the window is built on mountFs, which replaces the window the
    // fixture held until now.
    mountFs.AddMount(removableDir.Path());
    window = std::make_unique<frmTessarine>(mountFs, programDir.Path(), events, &prompt);
  }
  // Fills the three fields and writes no profile; the StartSync that follows meets the name as a
  // new one.
  void NewProfile(const std::string& name) {
    TypeProfile(name);
    window->Text1->setText(QString::fromStdString(LocalRoot()));
    window->Text2->setText(QString::fromStdString(RemovableRoot()));
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& c : prompt.calls) texts.push_back(c.text);
    return texts;
  }
  FakeMountFs mountFs{RealFileSystem()};
};

// An empty answer ends the questions without a key, also at the second box, where it differs from
// the first answer and still brings no mismatch message. A mismatch or a blank password shows its
// box and starts again from the first question.
TEST_F(PasswordQuestionTest, NewProfileAsksFromAnEmptyBoxAndATypedPasswordTwice) {
  struct Row {
    const char* name;
    std::vector<std::string> answers;
    std::string stored;              // "<none>": no Crypt entry
    std::vector<std::string> boxes;  // message boxes shown between the questions
    size_t questions;
  };
  const Row rows[] = {
      {"Enter on the empty box keeps it plain", {""}, "<none>", {}, 1},
      {"typed twice", {"pass phrase", "pass phrase"}, "pass phrase", {}, 2},
      {"cancel of the second box keeps it plain", {"pass phrase", ""}, "<none>", {}, 2},
      {"two that differ are asked again",
       {"pass phrase", "pass phrose", "pass phrase", "pass phrase"},
       "pass phrase",
       {kPasswordMismatch},
       4},
      {"blanks only are asked again", {"   ", "pw", "pw"}, "pw", {kPasswordBlank}, 3},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    prompt.calls.clear();
    prompt.inputCalls.clear();
    for (const std::string& a : row.answers) prompt.AnswerInput(a);
    const std::string name = "P" + std::to_string(n++);
    // Each profile its own drive copy, so that every first run starts one.
    test::RemoveTree(removableDir.Path());
    // The root must exist again, empty, before the next row runs.
    test::MakeDirs(removableDir.Path());
    NewProfile(name);
    window->StartSync();
    // The prompts are indexed below, so a wrong count has to stop the test first.
    ASSERT_EQ(prompt.inputCalls.size(), row.questions);
    EXPECT_EQ(prompt.inputCalls[0].prompt, kFirstBox);
    EXPECT_EQ(prompt.inputCalls[0].title, kPasswordTitle);
    for (const auto& call : prompt.inputCalls) EXPECT_EQ(call.initial, "");
    if (row.questions > 1) {
      // After "   " the second question is the first box again; after "pass phrase" it is the
      // request to repeat it.
      EXPECT_EQ(prompt.inputCalls[1].prompt,
                IsBlankKeyText(row.answers[0]) ? kFirstBox : std::string(kPasswordAgain));
    }
    EXPECT_EQ(ReadValue(name, kPathSection, kCryptKey), row.stored);
    EXPECT_EQ(window->CryptKey, row.stored == "<none>" ? "" : row.stored);
    EXPECT_EQ(Boxes(), row.boxes);
  }
}

TEST_F(PasswordQuestionTest, AKeptKeyMakesTheProfileOwnerOnlyAndTheDriveCopyEncrypted) {
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  prompt.AnswerInput("pw");
  prompt.AnswerInput("pw");
  NewProfile("E");
  window->StartSync();
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(stat(ProfilePathFor(programDir.Path(), "E").c_str(), &st), 0);
  // The mask 077 selects the group and other bits: mode 0600 leaves 0, while 0644 would leave 044.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(ReadCipherHeader(removableDir / "a.txt").form, FileForm::Encrypted);
}

// A profile file on the drive's own file system never gets the key: the password is
// asked (masked) before each run, and a wrong one ends the run before it writes.
TEST_F(PasswordQuestionTest, AProfileOnTheDriveKeepsNoKeyAndAsksForItAtEachRun) {
  // Built on fs instead of mountFs, so the removable root is no longer shown as a separate mount
  // from the program folder.
  window = std::make_unique<frmTessarine>(fs, programDir.Path(), events, &prompt);
  WriteFile(localDir.Path(), "a.txt", "alpha", kT);
  prompt.AnswerInput("pw");
  prompt.AnswerInput("pw");
  NewProfile("D");
  window->StartSync();
  EXPECT_EQ(ReadValue("D", kPathSection, kCryptKey), "<none>");
  // Looks through the whole profile text, so the password may not turn up under another key
  // either.
  EXPECT_EQ(ProfileFile("D").find("pw"), std::string::npos);
  EXPECT_EQ(ReadCipherHeader(removableDir / "a.txt").form, FileForm::Encrypted);
  // The new profile's own two questions serve the first run too; no third one is asked for it.
  ASSERT_EQ(prompt.inputCalls.size(), 2u);

  WriteFile(localDir.Path(), "b.txt", "beta", kT);
  prompt.AnswerInput("wrong");
  window->StartSync();
  ASSERT_EQ(prompt.inputCalls.size(), 3u);
  EXPECT_EQ(prompt.inputCalls[2].prompt, kPasswordForRun);
  ASSERT_FALSE(prompt.calls.empty());
  EXPECT_NE(prompt.calls.back().text.find("鍵が違います"), std::string::npos)
      << prompt.calls.back().text;
  // b.txt is new on the local side, so its absence on the drive shows that the run stopped before
  // copying.
  EXPECT_FALSE(mountFs.FindOrdinaryFile(removableDir / "b.txt", nullptr));

  // The failed run leaves nothing that blocks another try: the same command with the right
  // password copies b.txt.
  prompt.AnswerInput("pw");
  window->StartSync();
  EXPECT_EQ(ReadCipherHeader(removableDir / "b.txt").form, FileForm::Encrypted);
}

}  // namespace
}  // namespace tess::test
