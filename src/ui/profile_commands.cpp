// The profile list of cmbEnviron and the commands on the current profile: fill the
// list, restore the last used entry, load a profile's roots, edit and disable.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/context.h"
#include "engine/file_list.h"
#include "engine/file_ops.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "ui/log_pane.h"
#include "ui/main_window.h"
#include "ui/prev_active.h"

namespace tess {

namespace {

// The stored list position as a 16-bit integer, converted as the classic integer
// conversion of a text does: blanks around it, a sign, and a decimal fraction that
// rounds to the nearest integer, halves to the even one ("2.5" -> 2, "3.5" -> 4).
// Empty for any other text and for a result outside -32768 .. 32767.
std::optional<int> StoredIndex(const QString& stored) {
  const QString t = stored.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  auto digit = [&](qsizetype at) { return t[at] >= QLatin1Char('0') && t[at] <= QLatin1Char('9'); };
  constexpr long kOver = 100000;  // past the range; kept there so that long texts stay cheap
  long value = 0;
  int digits = 0;
  for (; i < t.size() && digit(i); ++i, ++digits) {
    value = std::min(kOver, value * 10 + (t[i].unicode() - '0'));
  }
  // The fraction: its first digit decides, unless it is a 5 followed by zeros only.
  int first = -1;
  bool restNonZero = false;
  if (i < t.size() && t[i] == QLatin1Char('.')) {
    for (++i; i < t.size() && digit(i); ++i, ++digits) {
      const int d = t[i].unicode() - '0';
      if (first < 0) {
        first = d;
      } else if (d != 0) {
        restNonZero = true;
      }
    }
  }
  if (digits == 0 || i != t.size()) return std::nullopt;
  if (first > 5 || (first == 5 && (restNonZero || value % 2 == 1))) value = std::min(kOver, value + 1);
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

// Takes the lines a listing writes about the names it leaves out: the command that
// lists here writes no log line.
class SilentLogPane : public LogPane {
 public:
  void SetText(const std::string&) override {}
  void PrefixText(const std::string&) override {}
  void Repaint() override {}
};

// A root as typed, joined to the relative paths with the separator; an empty text stays
// empty (it names no folder, never the top of the file system).
std::string RootForListing(std::string root) {
  return root.empty() ? root : WithSep(std::move(root));
}

}  // namespace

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
    const std::optional<int> index = StoredIndex(ReadPrevActive());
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
    SilentLogPane silent;
    EngineContext ctx{FileSys, *profiles_, silent, *enginePrompter_, events_, Cipher, CryptKey};
    const std::string localRoot = RootForListing(LocalRootText());
    const std::string removableRoot = RootForListing(RemovableRootText());
    FileList localList, removableList;
    GetFileList(ctx, localList, localRoot, "");
    GetFileList(ctx, removableList, removableRoot, "");
    for (size_t i = 0; i < localList.Count(); ++i) {
      profiles_->WriteProfileValue(kStampSection, FolderKeyOf(localList.PathAt(i)), "1");
    }
    for (size_t i = 0; i < removableList.Count(); ++i) {
      const std::string rel = removableList.PathAt(i);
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
