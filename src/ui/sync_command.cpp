// The sync command: completes the folder texts, creates or updates the profile, keeps
// the window busy and runs SyncFolders on the window's inputs.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

#include "engine/context.h"
#include "engine/sync_run.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/runlock.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"

namespace tess {

namespace {

void AppendSeparator(QLineEdit& field) {
  const QString text = field.text();
  if (text.isEmpty() || text.back() != QLatin1Char(kSep)) field.setText(text + QLatin1Char(kSep));
}

}  // namespace

void frmTessarine::StartSync() {
  if (running_) return;  // only a modal box's event loop could come back in here
  const std::string name = CurrentProfileName();
  if (RefuseBadName(name)) return;
  running_ = true;
  QWidget* focusBefore = focusWidget();
  bool busy = false;
  try {
    AppendSeparator(*Text1);
    AppendSeparator(*Text2);
    const int index = SelectedIndex();
    if (index == -1) {
      // A typed name: a new entry, and the profile file gets the window's folders.
      const int added = InsertProfileEntry(name);
      profiles_->WriteProfileValue(kPathSection, kLocalKey, LocalRootText());
      profiles_->WriteProfileValue(kPathSection, kRemoveKey, RemovableRootText());
      if (Cipher) {
        const QString proposal = QLocale::c().toString(
            QDateTime::currentDateTime(), QString::fromLatin1(kPasswordProposalPattern));
        const std::string password =
            ActivePrompter().InputBox(kPasswordPrompt, kPasswordTitle, proposal.toStdString());
        if (!password.empty()) profiles_->WriteProfileValue(kPathSection, kCryptKey, password);
      }
      SelectProfileIndex(added);
    } else {
      const std::string local = profiles_->ReadProfileValue(kPathSection, kLocalKey, "");
      const std::string removable = profiles_->ReadProfileValue(kPathSection, kRemoveKey, "");
      if (local != LocalRootText() || removable != RemovableRootText()) {
        if (ActivePrompter().MessageBox(kMsgSaveChanges, kAppTitle, MsgIcon::Question,
                                        MsgButtons::OkCancel, 0) == MsgResult::Ok) {
          profiles_->WriteProfileValue(kPathSection, kLocalKey, LocalRootText());
          profiles_->WriteProfileValue(kPathSection, kRemoveKey, RemovableRootText());
        }
      }
    }
    WritePrevActive(SelectedIndex());

    setCursor(Qt::WaitCursor);
    SetInputsEnabled(false);
    busy = true;
    repaint();  // show the greyed fields: the run processes no events

    CryptKey = profiles_->ReadProfileValue(kPathSection, kCryptKey, "");
    if (!CryptKey.empty() && Cipher) Cipher->SetKey(CryptKey);

    // One run per profile, across this window, other instances and the CLI.
    std::unique_ptr<RunLock> lock = TryAcquireRunLock(RunLockPathFor(programFolder_, name));
    if (!lock) {
      ActivePrompter().MessageBox(kMsgProfileBusy, kAppTitle, MsgIcon::Information,
                                  MsgButtons::Ok, 0);
    } else {
      EngineContext ctx{FileSys, *profiles_, *pane_, *enginePrompter_, events_, Cipher, CryptKey};
      SyncInputs inputs;
      inputs.LocalRoot = LocalRootText();
      inputs.RemovableRoot = RemovableRootText();
      inputs.CheckOnly = chkNoCopy->isChecked();
      SyncFolders(ctx, inputs);
    }
  } catch (const ErrorValue& e) {
    try {
      ShowError(e.what(), MsgIcon::None);
    } catch (...) {
    }
  } catch (...) {
    // Not an error value: still leave the busy state before it goes on.
    SetInputsEnabled(true);
    unsetCursor();
    running_ = false;
    throw;
  }
  SetInputsEnabled(true);
  unsetCursor();
  if (busy) {
    pane_->Flush();
    if (focusBefore && focusBefore->isEnabled() && isActiveWindow()) focusBefore->setFocus();
  }
  running_ = false;
  if (closePending_) {
    closePending_ = false;
    close();
  }
}

}  // namespace tess
