// The browse buttons of the main window and the profile name they propose.

#include <QDir>

#include "ui/folder_picker.h"
#include "ui/main_window.h"

namespace tess {

namespace {

// One browse action: a picker of its own, opened at field (at the home folder when the
// field is empty: the user's folders are there, not in the program's), shown modally
// with no owner and gone when the action ends. Returns what the picker's Path holds at
// the end (empty after Cancel).
std::string BrowseFrom(frmTessarine& window, const std::string& field) {
  frmSelectFolder picker(window.FileSys, window.ActivePrompter(), QDir::homePath().toStdString());
  picker.Path = field;
  picker.ShowModal();
  return picker.Path;
}

}  // namespace

void frmTessarine::BrowseLocalRoot() {
  const std::string chosen = BrowseFrom(*this, LocalRootText());
  if (!chosen.empty()) SetLocalRootText(chosen);
  ProposeProfileName();
}

void frmTessarine::BrowseRemovableRoot() {
  const std::string chosen = BrowseFrom(*this, RemovableRootText());
  if (!chosen.empty()) SetRemovableRootText(chosen);
}

void frmTessarine::ProposeProfileName() {
  if (!ProfileText().empty()) return;
  const std::string root = LocalRootText();
  if (root.empty()) return;
  const std::string name = ProposedProfileName(root);
  if (!name.empty()) SetProfileText(name);
}

}  // namespace tess
