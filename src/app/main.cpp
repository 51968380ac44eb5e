// Start-up: the main window over the profile folder, guarded so that one instance
// runs per user.

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>

#include "app/single_instance.h"
#include "app/startup.h"
#include "platform/error.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/profile_folder.h"
#include "ui/main_window.h"
#include "ui/qt_prompter.h"
#include "ui/translations.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The application title, and the organisation under which the per-user setting lives.
  QCoreApplication::setApplicationName(tess::kProductName);
  QCoreApplication::setOrganizationName("Brastovick");
  QApplication::setWindowIcon(QIcon(":/tessarine.png"));
  // Qt's own texts (the buttons of every box) in Japanese, as the rest of the window;
  // without the translation the prompter sets the button texts itself.
  tess::InstallQtJapanese(app);

  std::unique_ptr<tess::FileSystem> fs = tess::MakePosixFileSystem();
  std::unique_ptr<tess::EventLog> events = tess::MakeSyslogEventLog();
  // The guard's box comes before any window of this instance is shown: no owner.
  tess::QtPrompter boxes(nullptr);
  tess::SingleInstance instance(tess::UserInstanceChannel());
  tess::frmTessarine window(*fs, tess::ProfileFolder(tess::ProgramFolder()), *events);

  try {
    if (!tess::RunLoadStep(window, instance, boxes)) return 0;
  } catch (const tess::ErrorValue& e) {
    boxes.MessageBox(e.what(), tess::kProductName, tess::MsgIcon::Critical,
                     tess::MsgButtons::Ok);
    std::fprintf(stderr, "tessarine: %s (%s)\n", e.what(), e.Source().c_str());
    return 1;
  }
  window.RestoreWindowPlace();
  window.show();
  return app.exec();
}
