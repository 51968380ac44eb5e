/*
 * Fills a drive combo box from the mount table, lists folders beneath the chosen mount point and
 * hands the picked path back through Path and ReturnOK. Moves go through
 * FolderList::SetCurrentFolder, which rebuilds the list and then signals; FollowDir1 answers by
 * updating the path field, the remembered folder of the drive and the combo box. A pick in the
 * combo box goes the other way, through DriveChanged into the folder list. Row i of Drive1 stands
 * for drives_[i], so the two must keep the same order. The constructor fills the lists before it
 * connects the signals, and ShowModal runs LoadStep ahead of the first showing.
 */
#include "ui/folder_picker.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <set>

#include "engine/ports.h"
#include "platform/error.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "ui/twips.h"

namespace tess {

namespace {

constexpr const char* kCaption = "フォルダー選択";
constexpr const char* kCancelCaption = "ｷｬﾝｾﾙ";  // half-width katakana

// Design geometry in twips.
constexpr int kClientWidth = 6000, kClientHeight = 3195;
constexpr int kScreenLeft = 2760, kScreenTop = 3630;
constexpr TwipsRect kOKRect{4680, 120, 1215, 375};
constexpr TwipsRect kCancelRect{4680, 600, 1215, 375};
constexpr TwipsRect kDir1Rect{120, 480, 4455, 2610};
constexpr TwipsRect kDrive1Rect{120, 120, 4455, 300};
// The typed path, under the two buttons.
constexpr TwipsRect kPathEditRect{4680, 1080, 1215, 300};
constexpr const char* kPathPlaceholder = "パスを入力";
constexpr const char* kPathTip = "フォルダーのパスを入力して Enter で移動します。";

// /proc/self/mounts writes blanks, tabs, line breaks and backslashes in a mount point
// as three-digit octal escapes.
std::string UnescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three more characters must follow the backslash; a shorter tail is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      // The first digit stops at 3 so that the value fits one byte: \377 gives 3*64 + 7*8 + 7 =
      // 255. A blank arrives as \040, which gives 4*8 = 32.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The type is compared whole: "fuse.portal" is caught, while another "fuse." type passes. tmpfs is
// not listed either, so a tmpfs under /run is dropped by its place, in InKernelTree.
bool IsKernelFileSystem(std::string_view type) {
  static const std::set<std::string_view> kTypes = {
      "proc",     "sysfs",      "devtmpfs",  "devpts",     "cgroup",  "cgroup2",
      "securityfs", "pstore",   "bpf",       "debugfs",    "tracefs", "configfs",
      "fusectl",  "mqueue",     "hugetlbfs", "autofs",     "binfmt_misc", "efivarfs",
      "rpc_pipefs", "nsfs",     "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal"};
  return kTypes.count(type) != 0;
}

// True when path is folder or lies below it.
bool Contains(std::string_view folder, std::string_view path) {
  // The root needs its own case: it already ends in the separator, so the boundary test below
  // would look for a second one and turn down "/home".
  if (folder == kSepStr) return !path.empty() && path.front() == kSep;
  if (path.substr(0, folder.size()) != folder) return false;
  // The character after the prefix decides: "/mnt/a" contains "/mnt/a/x" but not "/mnt/ab".
  return path.size() == folder.size() || path[folder.size()] == kSep;
}

bool InKernelTree(std::string_view point) {
  // Tested before the loop because /run/media lies below /run and would be turned down there.
  if (Contains("/run/media", point)) return false;
  for (std::string_view tree : {"/proc", "/sys", "/dev", "/run"}) {
    if (Contains(tree, point)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> MountedDrives(FileSystem& fs) {
  // The set sorts the points and drops duplicates, such as a second mount on the same folder.
  // Starting with "/" keeps the root in the result even when the table cannot be read.
  std::set<std::string> points{std::string(kSepStr)};
  std::string table;
  if (fs.ReadWholeFile("/proc/self/mounts", table, nullptr)) {
    size_t pos = 0;
    while (pos < table.size()) {
      size_t end = table.find('\n', pos);
      // A last line without a line break still counts; pos then passes the end and the loop stops.
      if (end == std::string::npos) end = table.size();
      std::string_view line(table.data() + pos, end - pos);
      pos = end + 1;
      // device, mount point, type, options, ...
      size_t a = line.find(' ');
      if (a == std::string_view::npos) continue;
      size_t b = line.find(' ', a + 1);
      if (b == std::string_view::npos) continue;
      size_t c = line.find(' ', b + 1);
      std::string_view type = line.substr(b + 1, c == std::string_view::npos ? line.npos : c - b - 1);
      // Unescaped only after the line has been split: a blank inside the mount point is still \040
      // at the split and cannot be taken for a field separator.
      std::string point = UnescapeMountField(line.substr(a + 1, b - a - 1));
      if (point.empty() || point.front() != kSep) continue;
      if (IsKernelFileSystem(type) || InKernelTree(point)) continue;
      // The name tests come first, so the file system is asked only about points that passed them.
      if (!fs.FolderExists(point)) continue;
      points.insert(WithoutTrailingSeps(point));
    }
  }
  return {points.begin(), points.end()};
}

std::string DriveOf(std::string_view path, const std::vector<std::string>& drives) {
  std::string best;
  for (const std::string& d : drives) {
    // With "/" and "/mnt/usb" both containing "/mnt/usb/a", the longer one wins, whatever the
    // order of drives.
    if (Contains(d, path) && d.size() > best.size()) best = d;
  }
  return best;
}

std::string ProposedProfileName(std::string_view localRoot) {
  // Also guards the size() - 1 below, which would wrap round for an empty text.
  if (localRoot.empty()) return {};
  // The last character is left out of the search, so a trailing separator does not
  // count; a one-character text has nothing to search.
  const size_t p = localRoot.substr(0, localRoot.size() - 1).rfind(kSep);
  // "/home/a/Docs/" finds the separator at 7 and keeps "Docs/", which then loses its last
  // character. "/" finds none, keeps "/" and ends up empty.
  std::string name(p == std::string_view::npos ? localRoot : localRoot.substr(p + 1));
  if (EndsWithSep(name)) name.pop_back();
  return name;
}

// ---------------------------------------------------------------------------------------

FolderList::FolderList(FileSystem& fs, QWidget* parent) : QListWidget(parent), fs_(fs) {
  setObjectName("Dir1");
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemDoubleClicked, this, &FolderList::Enter);
}

std::string FolderList::PathOf(const QListWidgetItem& item) {
  // The path comes from the stored bytes, not from the shown text, which is indented and may have
  // lost bytes that are not valid UTF-8.
  return item.data(Qt::UserRole).toByteArray().toStdString();
}

void FolderList::SetCurrentFolder(const std::string& folder) {
  if (folder.empty() || folder.front() != kSep) RaiseError(kErrPathNotFound);
  // Works on its own copy: folder may refer to an entry of driveFolders_, which FollowDir1 writes
  // to when the signal below is emitted.
  const std::string path = WithoutTrailingSeps(folder);
  std::vector<FolderEntry> entries;
  // A failed listing raises here, before clear() and before current_ changes; that is what lets
  // callers catch the error and go on with the old list.
  fs_.ListFolderEntries(path, entries);
  std::vector<std::string> subfolders;
  for (FolderEntry& e : entries)
    if (e.kind == EntryKind::Folder) subfolders.push_back(std::move(e.name));

  // Hidden folders stay out of the way, as in the desktop's own file dialogs.
  subfolders.erase(std::remove_if(subfolders.begin(), subfolders.end(),
                                  [](const std::string& s) { return s.empty() || s[0] == '.'; }),
                   subfolders.end());
  // Names that differ only in case, such as "Docs" and "docs", are ordered by their bytes, so the
  // order does not depend on how the folder was read.
  std::sort(subfolders.begin(), subfolders.end(), [](const std::string& x, const std::string& y) {
    const int c = QString::fromUtf8(x).compare(QString::fromUtf8(y), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : x < y;
  });

  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [&](const std::string& full, const std::string& name, int depth, const QIcon& icon) {
    // Passing this as the parent appends the entry to the list, which then owns it. The order of
    // the add calls is thus the order of the rows.
    auto* item = new QListWidgetItem(icon, QString(depth * 2, ' ') + QString::fromUtf8(name), this);
    item->setData(Qt::UserRole, QByteArray::fromStdString(full));
    return item;
  };
  // The way down from the drive's root, the current folder last.
  std::string top = drives_.empty() ? std::string() : DriveOf(path, drives_);
  if (top.empty()) top.assign(1, kSep);
  QListWidgetItem* currentItem = add(top, top, 0, open);
  int depth = 0;
  // For the drive "/mnt/usb" and the path "/mnt/usb/a/b", start is 9: the loop adds "/mnt/usb/a"
  // at depth 1, then goes on from 11 and adds "/mnt/usb/a/b" at depth 2. The root has no separator
  // after its name to skip, so it starts at 1.
  size_t start = top == kSepStr ? 1 : top.size() + 1;
  while (start < path.size()) {
    size_t end = path.find(kSep, start);
    if (end == std::string::npos) end = path.size();
    // An empty element between doubled separators adds no entry and no depth.
    if (end > start) currentItem = add(path.substr(0, end), path.substr(start, end - start), ++depth, open);
    start = end + 1;
  }
  const std::string prefix = path == kSepStr ? path : path + kSep;
  for (const std::string& s : subfolders) add(prefix + s, s, depth + 1, closed);
  // This also highlights the current folder, so OK without a further click takes that folder.
  setCurrentItem(currentItem);

  // Set before the signal, because FollowDir1 reads CurrentFolder() while the signal is being
  // handled.
  current_ = path;
  emit CurrentFolderChanged();
}

void FolderList::Enter(QListWidgetItem* item) {
  if (!item) return;
  try {
    // PathOf returns a string of its own, which is needed here: SetCurrentFolder deletes item
    // along with the other entries.
    SetCurrentFolder(PathOf(*item));
  } catch (const ErrorValue&) {
    // A folder that has gone since it was listed: the list stays as it is.
  }
}

void FolderList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Enter(currentItem());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------

frmSelectFolder::ModalHook& frmSelectFolder::TestModalHook() {
  static ModalHook hook;
  return hook;
}

frmSelectFolder::frmSelectFolder(FileSystem& fs, Prompter& prompter, std::string startFolder,
                                 DriveLister drives)
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      fs_(fs),
      prompter_(prompter),
      startFolder_(std::move(startFolder)) {
  setObjectName("frmSelectFolder");
  setWindowTitle(kCaption);
  setSizeGripEnabled(false);

  // Created in tab order.
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  CancelButton = new QPushButton(kCancelCaption, this);
  CancelButton->setObjectName("CancelButton");
  for (QPushButton* b : {OKButton, CancelButton}) {
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
    // one of them.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  Dir1 = new FolderList(fs_, this);
  Drive1 = new QComboBox(this);
  Drive1->setObjectName("Drive1");
  Drive1->setEditable(false);
  setTabOrder(OKButton, CancelButton);
  PathEdit = new QLineEdit(this);
  PathEdit->setObjectName("PathEdit");
  // Lifts Qt's default limit of 32767 characters, so that a long path is not cut.
  PathEdit->setMaxLength(std::numeric_limits<int>::max());
  PathEdit->setPlaceholderText(kPathPlaceholder);
  PathEdit->setToolTip(kPathTip);
  setTabOrder(CancelButton, Dir1);
  setTabOrder(Dir1, Drive1);
  setTabOrder(Drive1, PathEdit);

  drives_ = drives ? drives(fs_) : MountedDrives(fs_);
  // With "/" in the list, DriveOf finds a drive for any absolute path, so the folder list and the
  // combo box can always be matched.
  if (std::find(drives_.begin(), drives_.end(), std::string(kSepStr)) == drives_.end()) {
    drives_.insert(drives_.begin(), std::string(kSepStr));
  }
  for (const std::string& d : drives_) Drive1->addItem(QString::fromUtf8(d));
  Dir1->SetDrives(drives_);

  // The lists show something before the load step moves them.
  for (const std::string& start : {startFolder_, std::string(kSepStr)}) {
    try {
      // The first folder that can be listed ends the loop. If neither can, the list stays empty
      // and the current folder keeps its initial "/".
      Dir1->SetCurrentFolder(start);
      break;
    } catch (const ErrorValue&) {
    }
  }
  // Called by hand, since the signal that normally leads here is not connected yet.
  FollowDir1();

  // Connected only now: adding the first entry to the empty combo box selected it, and
  // DriveChanged would have run in the middle of the setup.
  connect(Drive1, &QComboBox::currentIndexChanged, this, &frmSelectFolder::DriveChanged);
  connect(Dir1, &FolderList::CurrentFolderChanged, this, &frmSelectFolder::FollowDir1);
  connect(OKButton, &QPushButton::clicked, this, &frmSelectFolder::OnOK);
  connect(CancelButton, &QPushButton::clicked, this, &frmSelectFolder::OnCancel);
  connect(PathEdit, &QLineEdit::returnPressed, this, [this] { GoToTyped(); });

  ArrangeGeometry();
  OKButton->setFocus();
}

frmSelectFolder::~frmSelectFolder() = default;

void frmSelectFolder::ArrangeGeometry() {
  const int dx = logicalDpiX(), dy = logicalDpiY();
  // A twip is 1/1440 inch, so at 96 dpi the client area is 6000 * 96 / 1440 = 400 by 213 pixels.
  const QSize client(TwipsToPixels(kClientWidth, dx), TwipsToPixels(kClientHeight, dy));
  setFixedSize(client);
  // setGeometry places the client area (move() would place the frame).
  setGeometry(
      QRect(QPoint(TwipsToPixels(kScreenLeft, dx), TwipsToPixels(kScreenTop, dy)), client));
  OKButton->setGeometry(TwipsToPixels(kOKRect, dx, dy));
  CancelButton->setGeometry(TwipsToPixels(kCancelRect, dx, dy));
  Dir1->setGeometry(TwipsToPixels(kDir1Rect, dx, dy));
  Drive1->setGeometry(TwipsToPixels(kDrive1Rect, dx, dy));
  PathEdit->setGeometry(TwipsToPixels(kPathEditRect, dx, dy));
}

bool frmSelectFolder::GoToTyped() {
  const std::string typed = PathEdit->text().toStdString();
  try {
    if (typed.empty() || typed.front() != kSep) RaiseError(kErrPathNotFound);
    Dir1->SetCurrentFolder(typed);
  } catch (const ErrorValue& e) {
    prompter_.MessageBox(typed + "\r" + e.Description(), kAppTitle, MsgIcon::Critical, MsgButtons::Ok);
    PathEdit->setFocus();
    return false;
  }
  FollowDir1();
  return true;
}

void frmSelectFolder::ShowModal() {
  // The load step runs once per object; a later call shows the lists where they were left and does
  // not read Path again.
  if (!loaded_) {
    loaded_ = true;
    LoadStep();
  }
  if (const ModalHook& hook = TestModalHook()) {
    hook(*this);
    return;
  }
  setWindowModality(Qt::ApplicationModal);
  exec();
}

void frmSelectFolder::LoadStep() {
  // Each step stands alone; a folder that cannot be shown leaves the lists where they
  // could get to.
  if (Path.empty()) Path = startFolder_;
  try {
    // The drive goes first: changing it moves the folder list to that drive, and the next step
    // goes on to Path. When Path cannot be listed, the lists stay on its drive.
    SelectDrive(DriveOf(Path, drives_));
  } catch (const ErrorValue&) {
  }
  try {
    Dir1->SetCurrentFolder(Path);
  } catch (const ErrorValue&) {
  }
  ReturnOK = false;
}

void frmSelectFolder::SelectDrive(const std::string& drive) {
  auto it = std::find(drives_.begin(), drives_.end(), drive);
  if (drive.empty() || it == drives_.end()) RaiseError(kErrPathNotFound);
  // Qt signals only a real change of index, so choosing the drive already shown does not run
  // DriveChanged.
  Drive1->setCurrentIndex(static_cast<int>(it - drives_.begin()));
}

void frmSelectFolder::DriveChanged() {
  const int i = Drive1->currentIndex();
  if (i < 0 || i >= static_cast<int>(drives_.size())) return;
  const std::string& drive = drives_[static_cast<size_t>(i)];
  auto remembered = driveFolders_.find(drive);
  try {
    Dir1->SetCurrentFolder(remembered != driveFolders_.end() ? remembered->second : drive);
  } catch (const ErrorValue& e) {
    prompter_.MessageBox(e.Description(), kAppTitle, MsgIcon::Critical, MsgButtons::Ok);
    // Back to the drive the folder list is on, so that the two lists agree.
    try {
      // Changing the index back runs DriveChanged again, which lists the folder remembered for the
      // old drive. If that fails too, the drive is already the selected one, no signal follows and
      // the nesting ends.
      SelectDrive(DriveOf(Dir1->CurrentFolder(), drives_));
    } catch (const ErrorValue&) {
    }
  }
}

void frmSelectFolder::FollowDir1() {
  if (PathEdit) {
    PathEdit->setText(QString::fromStdString(Dir1->CurrentFolder()));
    // OnOK reads this flag to tell a path typed by the user from one put in here.
    PathEdit->setModified(false);
  }
  const std::string drive = DriveOf(Dir1->CurrentFolder(), drives_);
  if (drive.empty()) return;
  driveFolders_[drive] = Dir1->CurrentFolder();
  auto it = std::find(drives_.begin(), drives_.end(), drive);
  // Unblocked, the new index would run DriveChanged, which would list the folder just recorded a
  // second time.
  const QSignalBlocker block(Drive1);
  Drive1->setCurrentIndex(static_cast<int>(it - drives_.begin()));
}

void frmSelectFolder::OnOK() {
  // A typed path is the one the user means; else the highlighted folder; else the
  // current folder.
  const bool typed = PathEdit->isModified();
  // A typed path that cannot be shown keeps the picker open, after the message from GoToTyped.
  if (typed && !GoToTyped()) return;
  const QListWidgetItem* highlighted = Dir1->currentItem();
  // With "/home/a" current and its subfolder "b" highlighted, Path becomes "/home/a/b/" although
  // "b" was never entered. The current item can be unselected, hence the separate test.
  Path = !typed && highlighted && highlighted->isSelected() ? FolderList::PathOf(*highlighted)
                                                            : Dir1->CurrentFolder();
  Path = WithSep(std::move(Path));
  ReturnOK = true;
  // Ends exec(), so Path and ReturnOK must be set before it.
  done(QDialog::Accepted);
}

void frmSelectFolder::OnCancel() {
  Path.clear();
  done(QDialog::Rejected);
}

void frmSelectFolder::keyPressEvent(QKeyEvent* event) {
  // Handled here because QDialog's own Escape only rejects and would leave Path filled.
  if (event->key() == Qt::Key_Escape) {
    OnCancel();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The path field passes Enter on after emitting returnPressed; it stops here, since GoToTyped
    // has already run.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace tess
