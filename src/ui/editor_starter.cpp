#include "ui/editor_starter.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace tess {

EditorStarter EditorStarter::System() {
  EditorStarter s;
  s.FindExecutable = [](const QString& name) { return QStandardPaths::findExecutable(name); };
  s.StartDetached = [](const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
  };
  s.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  return s;
}

void EditorStarter::Open(const QString& file) const {
  // The editor is an outside program: what goes wrong starting it is not an error of
  // the command, but the user must learn that nothing opened and where the file is.
  bool started = false;
  try {
    const QString notepad = FindExecutable ? FindExecutable(QStringLiteral("notepad")) : QString();
    if (!notepad.isEmpty()) {
      started = StartDetached && StartDetached(notepad, QStringList{file});
    } else {
      started = OpenUrl && OpenUrl(QUrl::fromLocalFile(file));
    }
  } catch (...) {
    started = false;
  }
  if (!started && Failed) {
    try {
      Failed(file);
    } catch (...) {
    }
  }
}

}  // namespace tess
