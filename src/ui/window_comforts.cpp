// What the window does around a run besides running it: the window's size and place
// kept between starts, the trash of the last run, the run log file, the progress in the
// title, and the desktop's notice while the window is in the background.

#include <QByteArray>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include "engine/report.h"
#include "engine/run_log.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"
#include "ui/run_bridge.h"

namespace tess {

namespace {

constexpr const char* kGeometryKey = "Tessarine/WindowGeometry";
constexpr const char* kTitleSeparator = " - ";
// Lines of the pane's top the notice of a run's end carries: its end line and summary.
constexpr int kNoticeLines = 3;

QSettings UserSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kSettingsApp));
}

}  // namespace

void frmTessarine::RestoreWindowPlace() {
  const QByteArray stored = UserSettings().value(QString::fromLatin1(kGeometryKey)).toByteArray();
  if (!stored.isEmpty()) restoreGeometry(stored);
}

void frmTessarine::SaveWindowPlace() {
  QSettings settings = UserSettings();
  settings.setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
  settings.sync();  // a failed write only costs the place next time
}

void frmTessarine::OpenTrashFolders() {
  for (const std::string& folder : trashFolders_)
    editor_.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder + "/files")));
}

void frmTessarine::ShowQuestionWaiting(bool waiting) {
  if (!bridge_) return;
  ShowProgress(bridge_->Snapshot());
  if (waiting) {
    setWindowTitle(QString::fromUtf8(kStatusAsking) + QString::fromUtf8(kTitleSeparator) +
                   QString::fromUtf8(kAppTitle));
    Notify(kStatusAsking);
  }
}

void frmTessarine::ShowTitleProgress(const ProgressSnapshot& s) {
  QString title = QString::fromUtf8(kAppTitle);
  if (s.Phase != RunPhase::Listing && s.Total > 0) {
    const size_t percent = s.Done * 100 / s.Total;
    title = QString::number(percent) + QStringLiteral("%") + QString::fromUtf8(kTitleSeparator) + title;
  }
  if (windowTitle() != title) setWindowTitle(title);
}

void frmTessarine::Notify(const std::string& body) {
  if (isActiveWindow()) return;  // the user is looking at the window
  if (notifier_) notifier_(QString::fromUtf8(kAppTitle), QString::fromStdString(body));
}

void frmTessarine::AfterRun(const RunTally& tally, const SyncInputs& inputs, const std::string& name,
                            const QDateTime& began) {
  setWindowTitle(QString::fromUtf8(kAppTitle));
  if (tally.Trashed > 0) trashFolders_ = tally.TrashFolders;
  TrashButton->setVisible(!trashFolders_.empty());
  PlaceLogPaneAndProgress();

  const std::string pane = LogText();
  if (!runLogFolder_.empty()) {
    const std::string header =
        FormatDateTime(DateFromUnix(began.toSecsSinceEpoch())) + "  " + name + "  ローカル: " +
        inputs.LocalRoot + "  リムーバブル: " + inputs.RemovableRoot +
        (inputs.CheckOnly ? "  （確認のみ）" : "");
    const std::string path = RunLogPathFor(runLogFolder_, name);
    try {
      AppendRunLog(FileSys, path, RunLogEntry(header, pane));
    } catch (const ErrorValue& e) {
      pane_->PrefixText("  実行記録を保存できませんでした: " + path + "  [" +
                        std::to_string(e.Number()) + "] " + e.Description() + kCrLf);
      pane_->Flush();
    }
  }

  std::string body;
  size_t pos = 0;
  for (int i = 0; i < kNoticeLines && pos < pane.size(); ++i) {
    size_t eol = pane.find(kCrLf, pos);
    if (eol == std::string::npos) eol = pane.size();
    body += (body.empty() ? "" : "\n") + pane.substr(pos, eol - pos);
    pos = eol + 2;
  }
  Notify(body);
}

}  // namespace tess
