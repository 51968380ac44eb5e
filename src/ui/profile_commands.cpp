// The profile list of cmbEnviron and the commands on the current profile: fill the
// list, restore the last used entry, load a profile's roots, edit and disable.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include "engine/context.h"
#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "platform/error.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"

namespace tess {

void frmTessarine::FillProfileList() {
  const bool wasQuiet = quietSelection_;
  quietSelection_ = true;
  cmbEnviron->clear();
  cmbEnviron->setEditText(QString());
  typed_ = false;
  quietSelection_ = wasQuiet;
  // Each entry is placed by the list's own order, whatever order the folder gives.
  for (const std::string& name : ScanProfileNames(FileSys, programFolder_)) {
    InsertProfileEntry(name);
  }
}

void frmTessarine::RestoreLastProfile() {
  // A stored position that does not fit the list selects nothing, without a message.
  try {
    const std::optional<int> index = ToInt16(ReadPrevActive());
    if (!index || *index < -1 || *index >= cmbEnviron->count()) return;
    SelectProfileIndex(*index);
  } catch (...) {
  }
}

void frmTessarine::LoadProfileRoots() {
  Text1->setText(QString::fromStdString(profiles_->ReadProfileValue(kPathSection, kLocalKey, "")));
  Text2->setText(
      QString::fromStdString(profiles_->ReadProfileValue(kPathSection, kRemoveKey, "")));
}

void frmTessarine::EditProfile() {
  if (running_) return;
  try {
    const std::string name = CurrentProfileName();
    if (RefuseBadName(name)) return;
    // The editor gets the file's absolute path as one argument, so that it opens the
    // profile the program reads and writes whatever the working folder.
    QString file = QFile::decodeName(QByteArray::fromStdString(ProfilePathFor(programFolder_, name)));
    if (QDir::isRelativePath(file)) file = QDir::current().absoluteFilePath(file);
    editor_.Open(file);
  } catch (...) {
  }
}

void frmTessarine::DisableAllFolders() {
  if (running_) return;
  const std::string name = CurrentProfileName();
  if (RefuseBadName(name)) return;
  if (ActivePrompter().MessageBox(kMsgDisableAll, kAppTitle, MsgIcon::Question,
                                  MsgButtons::YesNo, 0) != MsgResult::Yes) {
    return;
  }
  try {
    EngineContext ctx{FileSys, *profiles_, *pane_, *enginePrompter_, events_, Cipher, CryptKey};
    const std::string localRoot = LocalRootText();
    const std::string removableRoot = RemovableRootText();
    // Both roots as they stand: this command adds no separator.
    FileList localList, removableList;
    GetFileList(ctx, localList, localRoot, "");
    GetFileList(ctx, removableList, removableRoot, "");
    for (const std::string& rel : localList.Items()) {
      profiles_->WriteProfileValue(kStampSection, FolderKeyOf(rel), "1");
    }
    for (const std::string& rel : removableList.Items()) {
      if (!FileSys.FindOrdinaryFile(localRoot + rel, nullptr)) {
        profiles_->WriteProfileValue(kStampSection, FolderKeyOf(rel), "1");
      }
    }
  } catch (const ErrorValue& e) {
    // The command ends here; the keys written so far stay.
    ShowError(e.what(), MsgIcon::Critical);
  }
}

}  // namespace tess
