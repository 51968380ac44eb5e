#pragma once
// A main window over a fresh program folder and two fresh roots, with the scripted
// prompter of the test support, a recording event log and the real file system. The
// per-user setting PrevActive starts absent in every test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <functional>
#include <memory>
#include <string>

#include "engine/ports.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/tree.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"

namespace tess::test {

// The scripted prompter, with a hook that runs before every box is answered (to look
// at the window while a command waits for the user).
class ObservingPrompter : public ScriptedPrompter {
 public:
  std::function<void(const std::string& text)> onBox;
  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton) override {
    if (onBox) onBox(text);
    return ScriptedPrompter::MessageBox(text, title, icon, buttons, defaultButton);
  }
};

inline void SetPrevActive(const QString& value) {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsApp));
  s.setValue(QStringLiteral("Tessarine/PrevActive"), value);
  s.sync();
}

// Empty when absent.
inline QString StoredPrevActive() {
  QSettings s(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsApp));
  return s.value(QStringLiteral("Tessarine/PrevActive")).toString();
}

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsApp));
    s.clear();
    s.sync();
    window = std::make_unique<frmTessarine>(fs, programDir.Path(), events, &prompt);
  }
  ~WindowTest() override { window.reset(); }

  // A profile file written through the store, as the program would.
  void WriteProfile(const std::string& name, const std::string& local,
                    const std::string& removable) {
    ProfileStore store(fs, programDir.Path(), [name] { return name; });
    store.WriteProfileValue(kPathSection, kLocalKey, local);
    store.WriteProfileValue(kPathSection, kRemoveKey, removable);
  }
  std::string ReadValue(const std::string& name, const std::string& section,
                        const std::string& key) {
    ProfileStore store(fs, programDir.Path(), [name] { return name; });
    return store.ReadProfileValue(section, key, "<none>");
  }
  std::string ProfileFile(const std::string& name) {
    return ReadFile(ProfilePathFor(programDir.Path(), name));
  }
  bool ProfileExists(const std::string& name) {
    return fs.FindOrdinaryFile(ProfilePathFor(programDir.Path(), name), nullptr);
  }
  // Types text into the profile combo box as the user does.
  void TypeProfile(const std::string& text);
  // The roots with a trailing separator.
  std::string LocalRoot() const { return localDir.Path() + "/"; }
  std::string RemovableRoot() const { return removableDir.Path() + "/"; }

  FileSystem& fs = RealFileSystem();
  TempDir programDir;
  TempDir localDir;
  TempDir removableDir;
  ObservingPrompter prompt;
  RecordingEventLog events;
  std::unique_ptr<frmTessarine> window;
};

}  // namespace tess::test
