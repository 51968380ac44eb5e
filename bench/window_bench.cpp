// One sync run inside the main window, for the benchmarks: builds frmTessarine over a
// profile folder and two roots, presses the sync button (StartSync) and answers Yes to
// every question, on whatever Qt platform is set (the harness uses offscreen).
//
//   window_bench --program-dir DIR --local DIR --removable DIR --profile NAME [--check]
//
// stdout: the time StartSync took, the size of the log pane, and the longest gap between
// two turns of the window's event loop during the run (a 1 ms timer's longest interval:
// how long the window could not paint, move or take a click). Exit 0 when the pane ends
// with the completion line on top, 1 otherwise, 2 for bad arguments.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/ports.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"

namespace {

// Yes to every question (OK where that is the only button); Cancel in input boxes. The
// questions go to stderr, so that a run that asks shows why.
class YesPrompter : public tess::Prompter {
 public:
  tess::MsgResult MessageBox(const std::string& text, const std::string&, tess::MsgIcon,
                             tess::MsgButtons buttons, int) override {
    ++asked;
    std::fprintf(stderr, "window_bench: asked: %s\n", text.c_str());
    return buttons == tess::MsgButtons::Ok || buttons == tess::MsgButtons::OkCancel
               ? tess::MsgResult::Ok
               : tess::MsgResult::Yes;
  }
  std::string InputBox(const std::string&, const std::string&, const std::string&) override {
    ++asked;
    return "";
  }
  int asked = 0;
};

int Usage() {
  std::fputs("usage: window_bench --program-dir DIR --local DIR --removable DIR --profile NAME [--check]\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string programDir, local, removable, profile;
  bool check = false;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString a = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i].toStdString();
      return true;
    };
    bool ok = true;
    if (a == "--program-dir") ok = value(programDir);
    else if (a == "--local") ok = value(local);
    else if (a == "--removable") ok = value(removable);
    else if (a == "--profile") ok = value(profile);
    else if (a == "--check") check = true;
    else ok = false;
    if (!ok) return Usage();
  }
  if (programDir.empty() || local.empty() || removable.empty() || profile.empty()) return Usage();

  std::unique_ptr<tess::FileSystem> fs = tess::MakePosixFileSystem();
  std::unique_ptr<tess::EventLog> events = tess::MakeSyslogEventLog();
  YesPrompter prompter;
  tess::frmTessarine window(*fs, programDir, *events, &prompter);
  window.show();
  QApplication::processEvents();
  window.SetProfileText(profile);
  window.SetLocalRootText(local);
  window.SetRemovableRootText(removable);
  window.chkNoCopy->setChecked(check);
  QApplication::processEvents();

  // The run works on its own thread while StartSync turns the event loop: a precise
  // 1 ms timer fires on every turn, and its longest gap is the longest time the window
  // did not answer.
  QElapsedTimer sinceTick;
  qint64 longestGapNs = 0;
  int ticks = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (ticks++ > 0) longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
    sinceTick.restart();
  });
  tick.start();
  sinceTick.start();

  QElapsedTimer timer;
  timer.start();
  window.StartSync();
  const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
  tick.stop();

  const std::string text = window.LogText();
  size_t lines = 0;
  for (size_t p = 0; (p = text.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
  std::printf("StartSync %.3f s, %zu lines (%zu bytes) in the pane, %d questions\n", seconds,
              lines, text.size(), prompter.asked);
  std::printf("event loop: %d turns, longest gap %.1f ms\n", ticks,
              static_cast<double>(longestGapNs) / 1e6);
  return text.starts_with("  同期完了!! ") ? 0 : 1;
}
