#pragma once
// How the edit command starts the text editor: "notepad" when a program of that name is
// on PATH, otherwise the desktop's default application for the file. The file goes as
// one argument, never through a shell. Tests replace the three steps to record them.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace tess {

struct EditorStarter {
  // The full path of a program on PATH, or empty.
  std::function<QString(const QString& name)> FindExecutable;
  // Starts program with args, does not wait. False when it could not be started.
  std::function<bool(const QString& program, const QStringList& args)> StartDetached;
  // Opens url with the desktop's default application.
  std::function<bool(const QUrl& url)> OpenUrl;
  // Told the file when no program could be started for it, so that the user can open
  // it by hand (the window shows its full path).
  std::function<void(const QString& file)> Failed;

  // The real steps: QStandardPaths, QProcess, QDesktopServices.
  static EditorStarter System();
  // Opens file (an absolute path) in the editor. Never raises; when nothing could be
  // started, calls Failed.
  void Open(const QString& file) const;
};

}  // namespace tess
