#pragma once
// The folder picker frmSelectFolder: a small fixed-size tool window with a drive list
// (the mounted file systems) and a folder list, shown modally by the two browse
// buttons of the main window.

#include <QDialog>
#include <QListWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace tess {

class FileSystem;
class Prompter;

// The "drive" list of this platform: the mount points of real file systems, "/" always
// among them, sorted. Reads /proc/self/mounts through fs; a mount whose point is not
// a folder (a bind-mounted file) or that belongs to the kernel's own trees (/proc,
// /sys, /dev, /run except /run/media) is left out. Never raises: "/" alone when the
// table cannot be read.
std::vector<std::string> MountedDrives(FileSystem& fs);

// The drive of an absolute path: the longest of drives that contains it (compared at
// separator boundaries). Empty when none does (a relative path).
std::string DriveOf(std::string_view path, const std::vector<std::string>& drives);

// The profile name proposed for a local root text: its last path element, the
// separator in the last place ignored. "/" (and any text that is separators alone)
// proposes nothing: the result is empty.
std::string ProposedProfileName(std::string_view localRoot);

// The folder list Dir1: the folders from the root of the current folder's drive (its
// mount point; "/" when no drives are set) down to the current folder, then the current
// folder's subfolders (hidden ones left out), sorted by name. Nothing above the drive's
// root is shown, so the list cannot climb out of the drive. A single click highlights;
// a double click (or Enter) on an entry makes it the current folder.
class FolderList : public QListWidget {
  Q_OBJECT

 public:
  FolderList(FileSystem& fs, QWidget* parent = nullptr);

  // The current folder: a full path with no trailing separator except "/" itself.
  const std::string& CurrentFolder() const { return current_; }
  // Makes folder the current folder (a trailing separator is allowed). Raises
  // ErrorValue 76 for a relative path, the listing's error when the folder cannot be
  // read; the list then keeps what it showed.
  void SetCurrentFolder(const std::string& folder);
  // The full path an entry stands for.
  static std::string PathOf(const QListWidgetItem& item);
  // The drives (mount points) whose roots the list starts at.
  void SetDrives(std::vector<std::string> drives) { drives_ = std::move(drives); }

 signals:
  void CurrentFolderChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Enters the folder of item; an error leaves the list as it was.
  void Enter(QListWidgetItem* item);

  FileSystem& fs_;
  std::string current_ = "/";
  std::vector<std::string> drives_;
};

class frmSelectFolder : public QDialog {
  Q_OBJECT

 public:
  using DriveLister = std::function<std::vector<std::string>(FileSystem&)>;
  // Shows the picker modally in place of exec(): receives the loaded picker and
  // presses its buttons or closes it. For tests; empty in the program.
  using ModalHook = std::function<void(frmSelectFolder&)>;
  static ModalHook& TestModalHook();

  // startFolder: where the picker opens when Path is empty (the browse buttons give the
  // home folder). The lists start there, or at "/" when it cannot be listed.
  frmSelectFolder(FileSystem& fs, Prompter& prompter, std::string startFolder,
                  DriveLister drives = MountedDrives);
  ~frmSelectFolder() override;

  // Before ShowModal: the folder to show first (empty for none). After OK: the chosen
  // folder, ending in "/". After Cancel: empty. After the close box: what the load
  // step left in it.
  std::string Path;
  // False once the picker has loaded; true after OK.
  bool ReturnOK = false;

  // Runs the load step on the first call, then shows the picker modally with no
  // owner; returns when it hides itself (OK, Cancel) or is closed.
  void ShowModal();

  // Controls: caption -> command (all in folder_picker.cpp).
  QComboBox* Drive1 = nullptr;         // mounted drives -> DriveChanged
  FolderList* Dir1 = nullptr;          // folders of the drive; double click -> FolderList::Enter
  QPushButton* OKButton = nullptr;     // OK -> OnOK
  QPushButton* CancelButton = nullptr;  // ｷｬﾝｾﾙ -> OnCancel
  // The current folder as a path the user can type over; Enter (or OK) goes there.
  QLineEdit* PathEdit = nullptr;       // -> GoToTyped

 protected:
  // Escape is Cancel; Enter is bound to neither button (in the folder list it enters
  // the highlighted folder).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void LoadStep();
  void DriveChanged();
  void OnOK();
  void OnCancel();
  // Selects drive in Drive1; raises 76 when it is not in the list. The drive change
  // runs when the selection changes.
  void SelectDrive(const std::string& drive);
  // Keeps Drive1 on the drive of Dir1 after Dir1 moved, without a drive change.
  void FollowDir1();
  void ArrangeGeometry();
  // Makes the typed path the current folder; false (after a message) when it cannot be.
  bool GoToTyped();

  FileSystem& fs_;
  Prompter& prompter_;
  std::string startFolder_;
  std::vector<std::string> drives_;
  // The folder each drive was last shown at: a drive change returns there.
  std::map<std::string, std::string> driveFolders_;
  bool loaded_ = false;
};

}  // namespace tess
