// The sync command: completes the folder texts, creates or updates the profile, keeps
// the window busy and runs SyncFolders on the window's inputs.

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "engine/run_wiring.h"
#include "engine/sync_run.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "ui/drive_watch.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/password_question.h"
#include "ui/prev_active.h"
#include "ui/root_check.h"
#include "ui/run_bridge.h"

namespace tess {

namespace {

void AppendSeparator(QLineEdit& field) {
  const QString text = field.text();
  if (text.isEmpty() || text.back() != QLatin1Char(kSep)) field.setText(text + QLatin1Char(kSep));
}

// The save question with each changed folder as old → new, so that a slip of the
// keyboard shows before it is saved; a new folder that is not there says so.
std::string SaveQuestion(FileSystem& fs, const std::string& storedLocal, const std::string& local,
                         const std::string& storedRemovable, const std::string& removable) {
  std::string text = kMsgSaveChanges;
  const struct {
    const char* side;
    const std::string &stored, &shown;
  } folders[] = {{"ローカル", storedLocal, local}, {"リムーバブル", storedRemovable, removable}};
  for (const auto& f : folders) {
    if (f.stored == f.shown) continue;
    text += std::string("\r") + f.side + "： " + f.stored + " → " + f.shown;
    if (!fs.FolderExists(f.shown)) text += kNewFolderMissing;
  }
  return text;
}

}  // namespace

void frmTessarine::StartSync() {
  if (running_) return;  // only a modal box's event loop could come back in here
  const std::string name = CurrentProfileName();
  // Refused before anything is written, listed or added to the list.
  if (RefuseEmptyName(name) || RefuseBadName(name)) return;
  QWidget* focusBefore = focusWidget();
  bool busy = false;
  {
    // However the command ends, also by a failure that is not an error value and goes
    // on, the window leaves the busy state here.
    struct BusyState {
      frmTessarine& w;
      explicit BusyState(frmTessarine& window) : w(window) { w.running_ = true; }
      ~BusyState() {
        w.SetInputsEnabled(true);
        w.SetCommandsEnabled(true);
        w.unsetCursor();
        w.running_ = false;
      }
      BusyState(const BusyState&) = delete;
      BusyState& operator=(const BusyState&) = delete;
    } busyState{*this};
    std::string typedKey;  // a new profile's password, also where the profile cannot keep it
    try {
      AppendSeparator(*Text1);
      AppendSeparator(*Text2);
      // Refused before anything is written: the profile keeps its folders.
      if (const std::string problem = TypedRootProblem(FileSys, LocalRootText(), RemovableRootText());
          !problem.empty()) {
        ActivePrompter().MessageBox(problem, kAppTitle, MsgIcon::Critical, MsgButtons::Ok, 0);
        return;
      }
      const int index = SelectedIndex();
      if (index == -1) {
        // A typed name: a new entry, and the profile file gets the window's folders.
        const int added = InsertProfileEntry(name);
        profiles_->WriteProfileValue(kPathSection, kLocalKey, LocalRootText());
        profiles_->WriteProfileValue(kPathSection, kRemoveKey, RemovableRootText());
        if (Cipher) {
          typedKey = AskNewProfilePassword(ActivePrompter());
          if (!typedKey.empty())
            StoreNewProfileKey(FileSys, *profiles_, RemovableRootText(), typedKey);
        }
        SelectProfileIndex(added);
      } else {
        const std::string local = profiles_->ReadProfileValue(kPathSection, kLocalKey, "");
        const std::string removable = profiles_->ReadProfileValue(kPathSection, kRemoveKey, "");
        if (local != LocalRootText() || removable != RemovableRootText()) {
          const std::string question =
              SaveQuestion(FileSys, local, LocalRootText(), removable, RemovableRootText());
          if (ActivePrompter().MessageBox(question, kAppTitle, MsgIcon::Question,
                                          MsgButtons::OkCancel, 0) == MsgResult::Ok) {
            profiles_->WriteProfileValue(kPathSection, kLocalKey, LocalRootText());
            profiles_->WriteProfileValue(kPathSection, kRemoveKey, RemovableRootText());
          }
        }
      }
      WritePrevActive(SelectedIndex());

      setCursor(Qt::WaitCursor);
      SetInputsEnabled(false);
      SetCommandsEnabled(false);
      busy = true;

      CryptKey = KeyForRun(FileSys, *profiles_, RemovableRootText(), typedKey, ActivePrompter());
      if (!CryptKey.empty() && Cipher) Cipher->SetKey(CryptKey);

      // One run per profile, across this window, other instances and the CLI.
      std::unique_ptr<ProfileRun> run =
          ProfileRun::TryStart(FileSys, events_, programFolder_, name);
      if (!run) {
        ActivePrompter().MessageBox(kMsgProfileBusy, kAppTitle, MsgIcon::Information,
                                    MsgButtons::Ok, 0);
      } else {
        const std::string removableBefore = profiles_->ReadProfileValue(kPathSection, kRemoveKey, "");
        RunOnWorker(*run, chkNoCopy->isChecked());
        // The run found the paired drive at a new place and the user took it.
        const std::string removableNow = profiles_->ReadProfileValue(kPathSection, kRemoveKey, "");
        if (removableNow != removableBefore) SetRemovableRootText(removableNow);
      }
    } catch (const ErrorValue& e) {
      try {
        ShowError(e.what(), MsgIcon::None);
      } catch (...) {
      }
    }
  }
  if (busy) {
    pane_->Flush();
    if (focusBefore && focusBefore->isEnabled() && isActiveWindow()) focusBefore->setFocus();
  }
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

void frmTessarine::RunOnWorker(ProfileRun& run, bool checkOnly) {
  RunBridge bridge(*pane_, *enginePrompter_, this);
  // The window's controls and members are never read from the worker thread: what the
  // run needs is taken here, and it works through the bridge's ports.
  const SyncInputs inputs{LocalRootText(), RemovableRootText(), checkOnly};
  const std::string name = CurrentProfileName();
  FileCipher* const cipher = Cipher;
  const std::string cryptKey = CryptKey;
  RunTally tally;
  const RunPorts ports{bridge.Log(), bridge.Prompt(), &bridge.Progress(), &tally};
  const DrivePlaces places = drives_->Places();
  run.SetDrivePlaces(&places);
  bridge.SetProgressShown([this](const ProgressSnapshot& s) { ShowProgress(s); });
  bridge.SetQuestionShown([this](bool waiting) { ShowQuestionWaiting(waiting); });

  struct Row {
    frmTessarine& w;
    ~Row() {
      w.bridge_ = nullptr;
      w.ShowProgressRow(false);
      w.setWindowTitle(QString::fromUtf8(kAppTitle));
    }
  } row{*this};
  bridge_ = &bridge;
  trashFolders_.clear();
  ShowProgressRow(true);
  const QDateTime began = QDateTime::currentDateTime();
  const RunEnd end = bridge.Run([&] { return run.Run(ports, cipher, cryptKey, inputs); });
  bridge.DrainLog();
  if (end != RunEnd::Refused) AfterRun(tally, inputs, name, began);
}

void frmTessarine::ShowProgressRow(bool shown) {
  if (shown) {
    ProgressBar1->setRange(0, 0);
    ProgressBar1->setValue(0);
    Label4->clear();
    StopButton->setEnabled(true);
    TrashButton->hide();
  }
  for (QWidget* w : {static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(StopButton),
                     static_cast<QWidget*>(Label4)})
    w->setVisible(shown);
  // The stop button is the one control that takes a click during a run.
  StopButton->setCursor(Qt::ArrowCursor);
  PlaceLogPaneAndProgress();
}

void frmTessarine::ShowProgress(const ProgressSnapshot& s) {
  if (s.Phase == RunPhase::Listing || s.Total == 0) {
    ProgressBar1->setRange(0, 0);  // how much there is to do is not known yet
  } else {
    // The bar's range is an int: scale down very large totals.
    const size_t scale = s.Total / 1000000 + 1;
    ProgressBar1->setRange(0, static_cast<int>(s.Total / scale));
    ProgressBar1->setValue(static_cast<int>(s.Done / scale));
  }
  if (!s.Asking) ShowTitleProgress(s);
  if (bridge_ && bridge_->StopRequested()) return;  // keeps saying it is stopping
  Label4->setText(QString::fromStdString(ProgressStatusText(s)));
}

}  // namespace tess
