#pragma once
// The main window frmTessarine: the profile combo box, the two root folder fields with
// their browse buttons, the sync, edit and disable buttons, the check-only box and the
// log pane, with the resize rules, the busy state and the profile commands.
// Positions and sizes are kept in twips (ui/twips.h).

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "engine/ports.h"
#include "engine/run_tally.h"
#include "engine/sync_run.h"
#include "platform/eventlog.h"
#include "platform/filesystem.h"
#include "platform/mounts.h"
#include "profiles/profile_store.h"
#include "ui/editor_starter.h"
#include "ui/twips.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tess {

class DriveArrivals;
class ProfileRun;
class QtLogPane;
class QtPrompter;
class PaneFlushingPrompter;
class RunBridge;
struct ProgressSnapshot;

inline constexpr int kDesignClientWidth = 5805;
inline constexpr int kDesignClientHeight = 3195;
inline constexpr int kMinClientWidth = 5775;
inline constexpr int kMinClientHeight = 3285;

// Shown (critical, title "Tessarine") for a profile name that would address a file
// outside the program folder; nothing is written for it.
inline constexpr const char* kMsgBadProfileName =
    "プロファイル名に使えない文字（/）が含まれています。\r別の名前を入力してください。";

// Shown (critical) by the sync command for an empty profile name: the profile file would
// be the hidden ".ini" and the list would get an empty entry.
inline constexpr const char* kMsgEmptyProfileName =
    "タイトル（プロファイル名）が入力されていません。\rタイトルを入力してから同期してください。";
// Asked when the window is closed during a run.
inline constexpr const char* kMsgStopOnClose =
    "同期処理の実行中です。\r中止してから閉じますか？\r（処理中のファイルが終わったところで中止します）";
// Shown by the edit command when no program could be started for the profile.
inline constexpr const char* kMsgEditorNotStarted =
    "設定ファイルを開くプログラムを起動できませんでした。\r次のファイルをテキストエディターで開いてください。\r";
// The status line while a stop waits for the file in hand.
inline constexpr const char* kStatusStopping = "中止しています（処理中のファイルが終わるまでお待ちください）";

// The question of the sync command when the window's folders differ from the profile's.
inline constexpr const char* kMsgSaveChanges = "設定の変更を保存しますか？";
// After a changed folder of that question that does not exist.
inline constexpr const char* kNewFolderMissing = "（このフォルダーはありません）";
// The question of the disable command.
inline constexpr const char* kMsgDisableAll = "全フォルダーを同期対象外とします。\r\nよろしいですか？";
// The password input box of a new profile (only while a cipher component is attached).
inline constexpr const char* kPasswordPrompt =
    "リムーバブルファイルを暗号化する場合はパスワードを入力してください。";
inline constexpr const char* kPasswordTitle = "暗号化しない場合はキャンセル";

class frmTessarine : public QWidget {
  Q_OBJECT

 public:
  // fs and events must outlive the window. programFolder is where the profiles live
  // (the app passes tess::ProgramFolder(); tests a temporary folder). prompter null:
  // the window's own message and input boxes.
  frmTessarine(tess::FileSystem& fs, std::string programFolder, tess::EventLog& events,
               tess::Prompter* prompter = nullptr, QWidget* parent = nullptr);
  ~frmTessarine() override;

  // --- members the engine and the commands use ---
  tess::FileSystem& FileSys;
  tess::FileCipher* Cipher = nullptr;  // the window's own component; emptied on close
  std::string CryptKey;

  // --- controls (objectName = the control's name): caption -> command, its file ---
  QComboBox* cmbEnviron = nullptr;  // profile name (タイトル) -> LoadProfileRoots, profile_commands.cpp
  QPushButton* Command3 = nullptr;  // 同期 -> StartSync, sync_command.cpp
  QCheckBox* chkNoCopy = nullptr;   // 確認: check only, read by StartSync, sync_command.cpp
  QPushButton* Command4 = nullptr;  // 編集 -> EditProfile, profile_commands.cpp
  QPushButton* Command5 = nullptr;  // 無効 -> DisableAllFolders, profile_commands.cpp
  QLineEdit* Text1 = nullptr;       // local root (ローカル); Enter -> Command3
  QPushButton* Command1 = nullptr;  // 参照 -> BrowseLocalRoot, browse_actions.cpp
  QLineEdit* Text2 = nullptr;       // removable root (リムーバブル); Enter -> Command3
  QPushButton* Command2 = nullptr;  // 参照 -> BrowseRemovableRoot, browse_actions.cpp
  QPlainTextEdit* Text3 = nullptr;  // the log pane, newest line on top (QtLogPane, log_pane.cpp)
  QLabel* Label1 = nullptr;         // ローカル
  QLabel* Label2 = nullptr;         // リムーバブル
  QLabel* Label3 = nullptr;         // タイトル
  // The progress row under the log pane, shown only while a run is under way
  // (ShowProgressRow, sync_command.cpp).
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* StopButton = nullptr;  // 中止 -> RequestStop, main_window.cpp
  QLabel* Label4 = nullptr;           // phase, files done of total, current folder
  // In the progress row's place after a run that put files in a trash, until the next
  // run: ゴミ箱を開く -> OpenTrashFolders, window_comforts.cpp.
  QPushButton* TrashButton = nullptr;

  // --- accessors for the folder picker actions and the start-up ---
  const std::string& ProgramFolderPath() const { return programFolder_; }
  // The current profile name: the exact name of the selected entry, or the typed text.
  std::string CurrentProfileName() const;
  // The text of cmbEnviron, Text1 and Text2 as UTF-8.
  std::string ProfileText() const;
  std::string LocalRootText() const;
  std::string RemovableRootText() const;
  void SetProfileText(const std::string& text);
  void SetLocalRootText(const std::string& text);
  void SetRemovableRootText(const std::string& text);
  // The prompter in use (the scripted one in tests).
  tess::Prompter& ActivePrompter();
  void SetPrompter(tess::Prompter* prompter);  // null: the window's own boxes
  tess::EventLog& Events() { return events_; }
  tess::ProfileStore& Profiles() { return *profiles_; }
  QtLogPane& LogPane() { return *pane_; }
  // The exact text of the log pane (CR LF line ends as the run wrote them).
  std::string LogText() const;
  // Replaces how the edit command starts the editor (tests record instead).
  void SetEditorStarter(EditorStarter starter);

  // The selected index of cmbEnviron: -1 when none is selected, also after the user has
  // typed into its text field.
  int SelectedIndex() const;
  // Selects entry index (-1: none) the way code sets the selected index: the entry's
  // name becomes the text and LoadProfileRoots runs.
  void SelectProfileIndex(int index);
  // The entries of cmbEnviron, in list order, as their exact names.
  std::vector<std::string> ProfileEntries() const;

  // --- behaviours of the window ---
  // Resize rules for the window's current client size (on every size notification).
  // True when it corrected the size (and so laid nothing out).
  bool ArrangeControls();
  // The same rules for a client size given in twips (test hook).
  bool ArrangeControlsAt(int clientWidthTwips, int clientHeightTwips, bool minimised = false);
  TwipsSize ClientTwips() const { return client_; }
  // The design-unit geometry of a control of this window.
  TwipsRect ControlTwips(const QWidget* control) const;
  void SetInputsEnabled(bool enabled);
  // The buttons and the check box, disabled with the inputs while a run is under way so
  // that they look as they act: clicks on them are dropped, not kept for later.
  void SetCommandsEnabled(bool enabled);
  // Asks the run under way to stop at the next file boundary (the 中止 button).
  void RequestStop();
  // True from the start of the sync command to its end.
  bool IsBusy() const { return running_; }

  // --- comforts around a run (window_comforts.cpp) ---
  // The window's size and place as the user left it last time (QSettings), before the
  // window is first shown; nothing when none is stored. The close stores them.
  void RestoreWindowPlace();
  void SaveWindowPlace();
  // The trash folders that took files in the last run (empty: the button is hidden),
  // and opens each one's files/ folder in the file manager.
  const std::vector<std::string>& TrashFolders() const { return trashFolders_; }
  void OpenTrashFolders();
  // How the window tells the desktop, while it is not the active window, that a run
  // ended or that a question waits (default: NotifyDesktop).
  using Notifier = std::function<void(const QString& summary, const QString& body)>;
  void SetNotifier(Notifier notifier) { notifier_ = std::move(notifier); }
  // Where the run logs go (default RunLogFolder()); empty: nowhere.
  void SetRunLogFolder(std::string folder) { runLogFolder_ = std::move(folder); }
  const std::string& RunLogFolderPath() const { return runLogFolder_; }

  // --- commands ---
  void StartSync();
  void FillProfileList();     // raises the listing's error (tess::ErrorValue)
  void RestoreLastProfile();  // never raises
  void LoadProfileRoots();
  void EditProfile();
  void DisableAllFolders();

  // Drives mounted while the window is open (src/ui/drive_watch.cpp): where to watch
  // (the environment's places until a test sets its own), and the offer to sync a
  // profile whose paired drive has just been mounted (いいえ is the default: no run
  // without the user's word).
  void SetDrivePlaces(const tess::DrivePlaces& places);
  void OfferDriveSync(const QString& profile, const QString& root);

  // Folder picker actions (src/ui/browse_actions.cpp).
  void BrowseLocalRoot();
  void BrowseRemovableRoot();
  void ProposeProfileName();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Placed {
    QWidget* widget;
    TwipsRect twips;
  };

  void BuildControls();
  void ApplyGeometry(const Placed& p);
  TwipsRect& GeometryOf(const QWidget* control);
  void SetClientTwips(int width, int height);
  int InsertProfileEntry(const std::string& name);
  void OnIndexChanged(int index);
  void OnActivated(int index);
  void OnEnterInField();
  bool RefuseBadName(const std::string& name);
  void ShowError(const std::string& numberAndDescription, tess::MsgIcon icon);
  bool RefuseEmptyName(const std::string& name);
  // The run on a worker thread with the progress row shown (sync_command.cpp).
  void RunOnWorker(ProfileRun& run, bool checkOnly);
  void ShowProgressRow(bool shown);
  void ShowProgress(const ProgressSnapshot& s);
  void ShowQuestionWaiting(bool waiting);
  void ShowTitleProgress(const ProgressSnapshot& s);
  // After the run: the trash button, the run log, the title and the notification.
  void AfterRun(const RunTally& tally, const SyncInputs& inputs, const std::string& name,
                const QDateTime& began);
  void Notify(const std::string& body);
  // The log pane's pixels and the progress row below it, from the pane's twips.
  void PlaceLogPaneAndProgress();
  void ShowEditorFailure(const QString& file);

  std::string programFolder_;
  tess::EventLog& events_;
  tess::Prompter* prompter_ = nullptr;
  std::unique_ptr<QtPrompter> ownPrompter_;
  std::unique_ptr<QtLogPane> pane_;
  std::unique_ptr<PaneFlushingPrompter> enginePrompter_;  // what the engine asks through
  std::unique_ptr<tess::ProfileStore> profiles_;
  std::unique_ptr<tess::FileCipher> ownCipher_;  // what Cipher refers to until the window closes
  EditorStarter editor_;

  std::vector<Placed> placed_;
  TwipsSize client_{kDesignClientWidth, kDesignClientHeight};

  bool typed_ = false;          // the user typed into cmbEnviron since the last selection
  bool quietSelection_ = false;  // list changes by code that must not load a profile
  bool codeSelection_ = false;   // SelectProfileIndex is setting the index
  int loadedByChange_ = -1;      // index the user's last index change loaded already
  bool running_ = false;
  bool closePending_ = false;
  bool askingClose_ = false;     // the stop question of a close is on screen
  RunBridge* bridge_ = nullptr;  // the run under way, if any
  DriveArrivals* drives_ = nullptr;
  bool offeringDrive_ = false;   // the offer of a drive just mounted is on screen
  std::vector<std::string> trashFolders_;  // of the last run
  Notifier notifier_;
  std::string runLogFolder_;
};

}  // namespace tess
