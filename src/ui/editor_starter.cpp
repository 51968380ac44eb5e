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
  // The editor is an outside program: whatever goes wrong starting it is not reported.
  try {
    const QString notepad = FindExecutable ? FindExecutable(QStringLiteral("notepad")) : QString();
    if (!notepad.isEmpty()) {
      if (StartDetached) StartDetached(notepad, QStringList{file});
      return;
    }
    if (OpenUrl) OpenUrl(QUrl::fromLocalFile(file));
  } catch (...) {
  }
}

}  // namespace tess
