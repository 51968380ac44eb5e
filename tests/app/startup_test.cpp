// The load step of the main window: the guard first, then the profile list and the last
// used profile; a second instance reads no profile and no setting.

#include "app/startup.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "engine/cipher.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"

namespace tess::test {
namespace {

// Leaves files as they are. The tests need only an object for the window's Cipher pointer, to see
// that the unload step clears it.
class NullCipher : public FileCipher {
 public:
  void EncryptFile(std::string&, std::string&) override {}
  void DecryptFile(std::string&, std::string&) override {}
  std::string Key() const override { return key_; }
  void SetKey(const std::string& key) override { key_ = key; }

 private:
  std::string key_;
};

InstanceChannel ChannelIn(const std::string& folder) {
  InstanceChannel c;
  c.serverName = QString::fromStdString(folder + "/instance.sock");
  c.lockPath = QString::fromStdString(folder + "/instance.lock");
  c.answerTimeoutMs = 5000;
  return c;
}

class LoadStepTest : public ::testing::Test {
 protected:
  LoadStepTest() {
    QCoreApplication::setApplicationName(kProductName);
    QSettings s(QSettings::IniFormat, QSettings::UserScope, kSettingsApp);
    s.clear();
    // The stored number counts list entries from zero: with Alpha and Beta in the list, "1"
    // selects Beta. Choosing the second entry keeps a restored selection distinct from a plain
    // default of the first.
    s.setValue(QString(kSettingsSection) + "/" + kPrevActiveKey, "1");
    s.sync();
    WriteProfile("Alpha", "/a/local/", "/a/removable/");
    WriteProfile("Beta", "/b/local/", "/b/removable/");
  }
  ~LoadStepTest() override { QCoreApplication::setApplicationName(kProductName); }

  void WriteProfile(const std::string& name, const std::string& local, const std::string& removable) {
    // The store asks for the profile name through a function, so the lambda keeps its own copy and
    // answers with this one name for both writes.
    ProfileStore store(RealFileSystem(), programDir.Path(), [name] { return name; });
    store.WriteProfileValue(kPathSection, kLocalKey, local);
    store.WriteProfileValue(kPathSection, kRemoveKey, removable);
  }
  std::unique_ptr<frmTessarine> NewWindow(FileSystem& fs, Prompter& prompter) {
    return std::make_unique<frmTessarine>(fs, programDir.Path(), events, &prompter);
  }
  // Adds up the calls by which profiles could be listed, found, read or written. Counts cannot be
  // negative, so a sum of 0 proves that each of these operations was left unused; other operations
  // are not looked at.
  int ProfileCalls(const FaultInjectingFileSystem& fs) const {
    int n = 0;
    for (FsOp op : {FsOp::ListFolder, FsOp::FindOrdinaryFile, FsOp::StatIdentity,
                    FsOp::ReadWholeFile, FsOp::ReplaceFileAtomically, FsOp::WriteAt}) {
      n += fs.Calls(op);
    }
    return n;
  }

  TempDir programDir;
  TempDir channelDir;
  RecordingEventLog events;
};

TEST_F(LoadStepTest, FirstInstanceFillsTheListAndRestoresTheLastProfile) {
  ScriptedPrompter prompt;
  auto window = NewWindow(RealFileSystem(), prompt);
  SingleInstance instance(ChannelIn(channelDir.Path()));

  // True means go on and show the window, the opposite sense of CheckDuplicateMe, which returns
  // true for a duplicate.
  EXPECT_TRUE(RunLoadStep(*window, instance, prompt));

  EXPECT_TRUE(prompt.calls.empty());
  EXPECT_TRUE(instance.IsListening());
  EXPECT_EQ(window->ProfileEntries(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(window->SelectedIndex(), 1);
  EXPECT_EQ(window->ProfileText(), "Beta");
  EXPECT_EQ(window->LocalRootText(), "/b/local/");
  EXPECT_EQ(window->RemovableRootText(), "/b/removable/");
  EXPECT_EQ(window->windowTitle(), "Tessarine");
  EXPECT_FALSE(window->isVisible());  // showing is the caller's step
}

TEST_F(LoadStepTest, SecondInstanceHandsOverWithoutReadingAProfileOrShowingItsWindow) {
  ScriptedPrompter firstPrompt;
  auto first = NewWindow(RealFileSystem(), firstPrompt);
  SingleInstance running(ChannelIn(channelDir.Path()));
  ASSERT_TRUE(RunLoadStep(*first, running, firstPrompt));
  first->showMinimized();

  // Only the second window gets the counting file system. The first one has read the profiles
  // through the real one, so its reads cannot spoil the expected 0.
  FaultInjectingFileSystem counted(RealFileSystem());
  ScriptedPrompter prompt;
  auto second = NewWindow(counted, prompt);
  NullCipher cipher;
  // Set before the load step so that the null pointer checked below can only come from the
  // window's unload, not from a cipher that was never there.
  second->Cipher = &cipher;
  SingleInstance starting(ChannelIn(channelDir.Path()));

  EXPECT_FALSE(RunLoadStep(*second, starting, prompt));

  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].title, "Tessarine");
  EXPECT_EQ(ProfileCalls(counted), 0);
  // Empty fields show that the stored selection was not applied either, although the settings name
  // Beta and both profiles exist.
  EXPECT_TRUE(second->ProfileEntries().empty());
  EXPECT_EQ(second->ProfileText(), "");
  EXPECT_EQ(second->LocalRootText(), "");
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(second->Cipher, nullptr);  // its unload step ran
  EXPECT_EQ(second->windowTitle(), "dummy");
  EXPECT_EQ(running.RequestsAnswered(), 1);
  EXPECT_FALSE(first->isMinimized());
  EXPECT_TRUE(first->isVisible());
}

TEST_F(LoadStepTest, GuardErrorEndsTheStartUpBeforeTheList) {
  FaultInjectingFileSystem counted(RealFileSystem());
  ScriptedPrompter prompt;
  auto window = NewWindow(counted, prompt);
  // The lock file's folder does not exist, so the guard fails before it can tell whether another
  // instance runs.
  SingleInstance instance(ChannelIn(channelDir / "missing"));

  // The error leaves the load step with the guard's source text unchanged, and the list is still
  // empty then: an undecided guard counts as a stop, not as a first instance.
  EXPECT_ERROR_VALUE(RunLoadStep(*window, instance, prompt), kErrPathNotFound,
                     "CheckDuplicateMe()>Tessarine");
  EXPECT_EQ(ProfileCalls(counted), 0);
  EXPECT_TRUE(window->ProfileEntries().empty());
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace tess::test
