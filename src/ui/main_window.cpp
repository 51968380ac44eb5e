#include "ui/main_window.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <limits>

#include "engine/run_log.h"
#include "engine/sodium_cipher.h"
#include "ui/desktop_notice.h"
#include "ui/drive_watch.h"
#include "ui/log_pane.h"
#include "ui/profile_order.h"
#include "ui/qt_prompter.h"
#include "ui/run_bridge.h"
#include "ui/twips.h"

namespace tess {

namespace {

constexpr int kRawNameRole = Qt::UserRole;

// The progress row under the log pane, in twips: a gap, the bar with the stop button
// beside it, and the status line; the row's height is taken from the log pane.
constexpr int kProgressGap = 60;
constexpr int kProgressBarHeight = 255;
constexpr int kStopButtonWidth = 615;

}  // namespace

frmTessarine::frmTessarine(FileSystem& fs, std::string programFolder, EventLog& events,
                           Prompter* prompter, QWidget* parent)
    : QWidget(parent),
      FileSys(fs),
      programFolder_(std::move(programFolder)),
      events_(events),
      prompter_(prompter),
      editor_(),
      notifier_(NotifyDesktop),
      runLogFolder_(RunLogFolder()) {
  SetEditorStarter(EditorStarter::System());
  setObjectName(QStringLiteral("frmTessarine"));
  setWindowTitle(QString::fromUtf8(kAppTitle));
  ownPrompter_ = std::make_unique<QtPrompter>(this);
  BuildControls();
  pane_ = std::make_unique<QtLogPane>(*Text3);
  enginePrompter_ =
      std::make_unique<PaneFlushingPrompter>(*pane_, [this]() -> Prompter& { return ActivePrompter(); });
  profiles_ = std::make_unique<ProfileStore>(FileSys, programFolder_,
                                             [this] { return CurrentProfileName(); });
  ownCipher_ = std::make_unique<SodiumCipher>();
  Cipher = ownCipher_.get();
  resize(TwipsToPixels(client_.Width, logicalDpiX()),
         TwipsToPixels(client_.Height, logicalDpiY()));
  for (const Placed& p : placed_) ApplyGeometry(p);
  cmbEnviron->setFocus();
  drives_ = new DriveArrivals(FileSys, programFolder_, [this] { return ProfileEntries(); }, this);
  connect(drives_, &DriveArrivals::Arrived, this, &frmTessarine::OfferDriveSync);
  drives_->SetPlaces(DrivePlacesFromEnvironment());
}

frmTessarine::~frmTessarine() { Cipher = nullptr; }

void frmTessarine::BuildControls() {
  auto place = [this](QWidget* w, const char* name, TwipsRect r) {
    w->setObjectName(QString::fromLatin1(name));
    placed_.push_back({w, r});
  };
  auto button = [&](QPushButton*& b, const char* name, const char* caption, TwipsRect r) {
    b = new QPushButton(QString::fromUtf8(caption), this);
    // Enter on a button that has the focus presses that button, as on the other platform.
    b->setAutoDefault(true);
    place(b, name, r);
  };

  cmbEnviron = new QComboBox(this);
  cmbEnviron->setEditable(true);
  // The list is kept sorted by the window itself; the combo box adds nothing on its own,
  // completes nothing and does not select an entry because the typed text matches it.
  cmbEnviron->setInsertPolicy(QComboBox::NoInsert);
  cmbEnviron->setDuplicatesEnabled(true);
  cmbEnviron->setCompleter(nullptr);
  QObject::disconnect(cmbEnviron->lineEdit(), &QLineEdit::editingFinished, cmbEnviron, nullptr);
  cmbEnviron->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
  place(cmbEnviron, "cmbEnviron", {840, 120, 1935, 300});

  button(Command3, "Command3", "同期", {2880, 120, 615, 255});
  Command3->setDefault(true);

  chkNoCopy = new QCheckBox(QString::fromUtf8("確認"), this);
  chkNoCopy->setToolTip(QString::fromUtf8("チェックを入れるとファイルをコピーしません。"));
  place(chkNoCopy, "chkNoCopy", {3600, 120, 735, 255});

  button(Command4, "Command4", "編集", {4320, 120, 615, 255});
  Command4->setToolTip(QString::fromUtf8("設定ファイルを編集します。"));
  button(Command5, "Command5", "無効", {5040, 120, 615, 255});
  Command5->setToolTip(QString::fromUtf8("無効化された設定ファイルを作成します"));

  Text1 = new QLineEdit(this);
  Text1->setMaxLength(std::numeric_limits<int>::max());
  place(Text1, "Text1", {1200, 480, 3375, 270});
  button(Command1, "Command1", "参照", {4680, 480, 615, 255});
  Text2 = new QLineEdit(this);
  Text2->setMaxLength(std::numeric_limits<int>::max());
  place(Text2, "Text2", {1200, 840, 3375, 270});
  button(Command2, "Command2", "参照", {4680, 840, 615, 255});

  Text3 = new QPlainTextEdit(this);
  Text3->setReadOnly(true);
  Text3->setUndoRedoEnabled(false);
  Text3->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Text3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Text3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Text3->setTabChangesFocus(true);
  // Read-only, but the user can still select and copy.
  Text3->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  place(Text3, "Text3", {120, 1200, 5175, 1935});

  Label1 = new QLabel(QString::fromUtf8("ローカル"), this);
  place(Label1, "Label1", {120, 540, 975, 255});
  Label2 = new QLabel(QString::fromUtf8("リムーバブル"), this);
  place(Label2, "Label2", {120, 900, 1095, 255});
  Label3 = new QLabel(QString::fromUtf8("タイトル"), this);
  place(Label3, "Label3", {120, 180, 615, 255});
  for (QLabel* l : {Label1, Label2, Label3}) {
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFocusPolicy(Qt::NoFocus);
  }

  // The progress row: not one of the designed controls, so ArrangeControls does not
  // place it; it follows the log pane (PlaceLogPaneAndProgress).
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  StopButton = new QPushButton(QString::fromUtf8("中止"), this);
  StopButton->setObjectName(QStringLiteral("StopButton"));
  StopButton->setAutoDefault(false);
  StopButton->setToolTip(QString::fromUtf8("処理中のファイルが終わったところで同期を中止します。"));
  Label4 = new QLabel(this);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setTextFormat(Qt::PlainText);
  Label4->setFocusPolicy(Qt::NoFocus);
  for (QWidget* w : {static_cast<QWidget*>(ProgressBar1), static_cast<QWidget*>(StopButton),
                     static_cast<QWidget*>(Label4)})
    w->hide();
  connect(StopButton, &QPushButton::clicked, this, [this] { RequestStop(); });
  TrashButton = new QPushButton(QString::fromUtf8("ゴミ箱を開く"), this);
  TrashButton->setObjectName(QStringLiteral("TrashButton"));
  TrashButton->setAutoDefault(false);
  TrashButton->setToolTip(
      QString::fromUtf8("前回の同期で削除・上書きしたファイルを移したゴミ箱を開きます。"));
  TrashButton->hide();
  connect(TrashButton, &QPushButton::clicked, this, [this] { OpenTrashFolders(); });

  // The stop button follows the log pane, so that Tab reaches it during a run.
  QWidget* order[] = {cmbEnviron, Command3, chkNoCopy, Command4, Command5,  Text1,
                      Command1,   Text2,    Command2,  Text3,    StopButton, TrashButton};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

  connect(cmbEnviron, &QComboBox::currentIndexChanged, this, &frmTessarine::OnIndexChanged);
  connect(cmbEnviron, &QComboBox::activated, this, &frmTessarine::OnActivated);
  connect(cmbEnviron->lineEdit(), &QLineEdit::textEdited, this, [this] {
    if (!quietSelection_) typed_ = true;
  });
  connect(cmbEnviron->lineEdit(), &QLineEdit::returnPressed, this, &frmTessarine::OnEnterInField);
  connect(Text1, &QLineEdit::returnPressed, this, &frmTessarine::OnEnterInField);
  connect(Text2, &QLineEdit::returnPressed, this, &frmTessarine::OnEnterInField);

  connect(Command1, &QPushButton::clicked, this, [this] { BrowseLocalRoot(); });
  connect(Command2, &QPushButton::clicked, this, [this] { BrowseRemovableRoot(); });
  connect(Command3, &QPushButton::clicked, this, [this] { StartSync(); });
  connect(Command4, &QPushButton::clicked, this, [this] { EditProfile(); });
  connect(Command5, &QPushButton::clicked, this, [this] { DisableAllFolders(); });
}

// ---------------------------------------------------------------------------
// Texts and the profile list

std::string frmTessarine::ProfileText() const { return cmbEnviron->currentText().toStdString(); }
std::string frmTessarine::LocalRootText() const { return Text1->text().toStdString(); }
std::string frmTessarine::RemovableRootText() const { return Text2->text().toStdString(); }

void frmTessarine::SetProfileText(const std::string& text) {
  cmbEnviron->setEditText(QString::fromStdString(text));
}
void frmTessarine::SetLocalRootText(const std::string& text) {
  Text1->setText(QString::fromStdString(text));
}
void frmTessarine::SetRemovableRootText(const std::string& text) {
  Text2->setText(QString::fromStdString(text));
}

int frmTessarine::SelectedIndex() const {
  if (typed_) return -1;
  const int index = cmbEnviron->currentIndex();
  if (index < 0) return -1;
  // Text put in by code (not by the user's typing) also leaves no entry selected.
  if (cmbEnviron->currentText() != cmbEnviron->itemText(index)) return -1;
  return index;
}

std::string frmTessarine::CurrentProfileName() const {
  const int index = SelectedIndex();
  if (index >= 0) {
    // The entry's exact file-name bytes, also when they are not valid UTF-8.
    return cmbEnviron->itemData(index, kRawNameRole).toByteArray().toStdString();
  }
  return ProfileText();
}

std::vector<std::string> frmTessarine::ProfileEntries() const {
  std::vector<std::string> names;
  for (int i = 0; i < cmbEnviron->count(); ++i) {
    names.push_back(cmbEnviron->itemData(i, kRawNameRole).toByteArray().toStdString());
  }
  return names;
}

int frmTessarine::InsertProfileEntry(const std::string& name) {
  const QString text = QString::fromStdString(name);
  const QByteArray raw = QByteArray::fromStdString(name);
  // Equal names go after the entries already there.
  int lo = 0, hi = cmbEnviron->count();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const QString midText = cmbEnviron->itemText(mid);
    const QByteArray midRaw = cmbEnviron->itemData(mid, kRawNameRole).toByteArray();
    if (ProfileNameLess(text, raw, midText, midRaw)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // An entry added to an empty combo box is selected by Qt on its own; the selection
  // stays as it was, and so does the text the user typed.
  const bool wasQuiet = quietSelection_;
  quietSelection_ = true;
  const int before = cmbEnviron->currentIndex();
  const QString editText = cmbEnviron->currentText();
  cmbEnviron->insertItem(lo, text, raw);
  if (before < 0 && cmbEnviron->currentIndex() >= 0) {
    cmbEnviron->setCurrentIndex(-1);
    cmbEnviron->setEditText(editText);
  }
  quietSelection_ = wasQuiet;
  return lo;
}

void frmTessarine::SelectProfileIndex(int index) {
  if (index < -1 || index >= cmbEnviron->count()) return;
  if (index == -1) {
    if (SelectedIndex() < 0) return;
    const bool wasQuiet = quietSelection_;
    quietSelection_ = true;
    cmbEnviron->setCurrentIndex(-1);
    quietSelection_ = wasQuiet;
    typed_ = false;
    return;
  }
  if (cmbEnviron->currentIndex() != index) {
    const bool wasCode = codeSelection_;
    codeSelection_ = true;
    cmbEnviron->setCurrentIndex(index);  // OnIndexChanged loads the roots
    codeSelection_ = wasCode;
    return;
  }
  // Already Qt's current entry (the user had typed over it): select it again.
  typed_ = false;
  if (cmbEnviron->currentText() != cmbEnviron->itemText(index)) {
    cmbEnviron->setEditText(cmbEnviron->itemText(index));
  }
  LoadProfileRoots();
}

void frmTessarine::OnIndexChanged(int index) {
  if (quietSelection_) return;
  typed_ = false;
  // A pick by the user raises activated right after this: that one must not load again.
  loadedByChange_ = codeSelection_ ? -1 : index;
  if (index >= 0) LoadProfileRoots();
}

void frmTessarine::OnActivated(int index) {
  if (quietSelection_ || index < 0) return;
  const bool loaded = loadedByChange_ == index;
  loadedByChange_ = -1;
  if (loaded) return;
  // A pick of the entry that was already current: no index change, but a selection.
  typed_ = false;
  if (cmbEnviron->currentText() != cmbEnviron->itemText(index)) {
    cmbEnviron->setEditText(cmbEnviron->itemText(index));
  }
  LoadProfileRoots();
}

// ---------------------------------------------------------------------------
// Prompter, log pane

Prompter& frmTessarine::ActivePrompter() { return prompter_ ? *prompter_ : *ownPrompter_; }

void frmTessarine::SetPrompter(Prompter* prompter) { prompter_ = prompter; }

std::string frmTessarine::LogText() const { return pane_->Text(); }

// ---------------------------------------------------------------------------
// Layout

TwipsRect& frmTessarine::GeometryOf(const QWidget* control) {
  for (Placed& p : placed_) {
    if (p.widget == control) return p.twips;
  }
  static TwipsRect none;
  none = {};
  return none;
}

TwipsRect frmTessarine::ControlTwips(const QWidget* control) const {
  for (const Placed& p : placed_) {
    if (p.widget == control) return p.twips;
  }
  return {};
}

void frmTessarine::ApplyGeometry(const Placed& p) {
  // The log pane shares its rectangle with the progress row while one is shown.
  if (p.widget == Text3) return PlaceLogPaneAndProgress();
  const int dx = logicalDpiX(), dy = logicalDpiY();
  int width = TwipsToPixels(p.twips.Width, dx);
  // A caption is never cut: a label takes at least its text's width in its font (the
  // design width stays the minimum; the twips keep the design numbers).
  if (auto* label = qobject_cast<QLabel*>(p.widget)) {
    width = std::max(width, label->fontMetrics().horizontalAdvance(label->text()) + 2);
  }
  p.widget->setGeometry(TwipsToPixels(p.twips.Left, dx), TwipsToPixels(p.twips.Top, dy), width,
                        TwipsToPixels(p.twips.Height, dy));
}

void frmTessarine::PlaceLogPaneAndProgress() {
  if (!Text3) return;
  const int dx = logicalDpiX(), dy = logicalDpiY();
  const TwipsRect t3 = ControlTwips(Text3);
  const int left = TwipsToPixels(t3.Left, dx), top = TwipsToPixels(t3.Top, dy);
  const int width = TwipsToPixels(t3.Width, dx), height = TwipsToPixels(t3.Height, dy);
  const bool progress = ProgressBar1 && ProgressBar1->isVisibleTo(this);
  const bool trash = TrashButton && TrashButton->isVisibleTo(this);
  if (!progress && !trash) {
    Text3->setGeometry(left, top, width, height);
    return;
  }
  const int gap = TwipsToPixels(kProgressGap, dy);
  const int barHeight = std::max(TwipsToPixels(kProgressBarHeight, dy),
                                 StopButton->fontMetrics().height() + 6);
  const int statusHeight = Label4->fontMetrics().height() + 4;
  if (!progress) {
    // The trash button alone, at the right under the pane.
    const int paneHeight = std::max(0, height - gap - barHeight);
    Text3->setGeometry(left, top, width, paneHeight);
    const int trashWidth = TrashButton->fontMetrics().horizontalAdvance(TrashButton->text()) + 24;
    TrashButton->setGeometry(left + width - trashWidth, top + paneHeight + gap, trashWidth, barHeight);
    return;
  }
  const int row = gap + barHeight + gap / 2 + statusHeight;
  const int paneHeight = std::max(0, height - row);
  Text3->setGeometry(left, top, width, paneHeight);
  const int stopWidth = std::max(TwipsToPixels(kStopButtonWidth, dx),
                                 StopButton->fontMetrics().horizontalAdvance(StopButton->text()) + 16);
  const int barTop = top + paneHeight + gap;
  StopButton->setGeometry(left + width - stopWidth, barTop, stopWidth, barHeight);
  ProgressBar1->setGeometry(left, barTop, std::max(0, width - stopWidth - gap), barHeight);
  Label4->setGeometry(left, barTop + barHeight + gap / 2, width, statusHeight);
}

void frmTessarine::SetClientTwips(int width, int height) {
  client_ = {width, height};
  resize(TwipsToPixels(width, logicalDpiX()), TwipsToPixels(height, logicalDpiY()));
}

bool frmTessarine::ArrangeControls() {
  const int dx = logicalDpiX(), dy = logicalDpiY();
  // Keep the exact twips when the size is the one last set from twips.
  const int w = width() == TwipsToPixels(client_.Width, dx) ? client_.Width
                                                           : PixelsToTwips(width(), dx);
  const int h = height() == TwipsToPixels(client_.Height, dy) ? client_.Height
                                                             : PixelsToTwips(height(), dy);
  return ArrangeControlsAt(w, h, isMinimized());
}

bool frmTessarine::ArrangeControlsAt(int clientWidth, int clientHeight, bool minimised) {
  if (minimised) return false;
  client_ = {clientWidth, clientHeight};
  // One correction per notification: the size change raises the next notification,
  // which goes on from there.
  if (clientWidth < kMinClientWidth) {
    SetClientTwips(kMinClientWidth, clientHeight);
    return true;
  }
  if (clientHeight < kMinClientHeight) {
    SetClientTwips(clientWidth, kMinClientHeight);
    return true;
  }
  TwipsRect& c1 = GeometryOf(Command1);
  TwipsRect& c2 = GeometryOf(Command2);
  TwipsRect& t1 = GeometryOf(Text1);
  TwipsRect& t2 = GeometryOf(Text2);
  TwipsRect& t3 = GeometryOf(Text3);
  const int margin = t3.Left;
  c1.Left = clientWidth - c1.Width - margin;
  c2.Left = c1.Left;
  t1.Width = c1.Left - margin - t1.Left;
  t2.Width = t1.Width;
  t3.Width = clientWidth - 2 * margin;
  t3.Height = clientHeight - t3.Top - margin;
  // A window squeezed below the design leaves nothing negative to the widgets.
  for (TwipsRect* r : {&t1, &t2, &t3}) {
    if (r->Width < 0) r->Width = 0;
    if (r->Height < 0) r->Height = 0;
  }
  for (const Placed& p : placed_) {
    if (p.widget == Command1 || p.widget == Command2 || p.widget == Text1 ||
        p.widget == Text2 || p.widget == Text3) {
      ApplyGeometry(p);
    }
  }
  return false;
}

void frmTessarine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  bool corrected = ArrangeControls();
  // The first notification comes while the window is being shown, before it counts as
  // visible: a size set then raises no notification of its own, so take the next step
  // here (at most the height after the width).
  for (int step = 0; corrected && !isVisible() && step < 2; ++step) corrected = ArrangeControls();
}

void frmTessarine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new font can widen the captions.
  if (event->type() == QEvent::FontChange) {
    for (const Placed& p : placed_) ApplyGeometry(p);
  }
  // Restoring from the minimised state may bring no size change of its own.
  if (event->type() == QEvent::WindowStateChange && !isMinimized() && isVisible()) {
    ArrangeControls();
  }
}

// ---------------------------------------------------------------------------
// Busy state, keys, close

void frmTessarine::SetInputsEnabled(bool enabled) {
  cmbEnviron->setEnabled(enabled);
  Text1->setEnabled(enabled);
  Text2->setEnabled(enabled);
}

void frmTessarine::SetCommandsEnabled(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(Command3), static_cast<QWidget*>(chkNoCopy),
                     static_cast<QWidget*>(Command4), static_cast<QWidget*>(Command5),
                     static_cast<QWidget*>(Command1), static_cast<QWidget*>(Command2)})
    w->setEnabled(enabled);
}

void frmTessarine::RequestStop() {
  if (!bridge_) return;
  bridge_->RequestStop();
  StopButton->setEnabled(false);
  Label4->setText(QString::fromUtf8(kStatusStopping));
}

void frmTessarine::SetEditorStarter(EditorStarter starter) {
  editor_ = std::move(starter);
  if (!editor_.Failed) editor_.Failed = [this](const QString& file) { ShowEditorFailure(file); };
}

void frmTessarine::ShowEditorFailure(const QString& file) {
  ActivePrompter().MessageBox(kMsgEditorNotStarted + file.toStdString(), kAppTitle,
                              MsgIcon::Information, MsgButtons::Ok, 0);
}

void frmTessarine::OnEnterInField() {
  // Command3 is the default button: Enter in the fields acts as its click. The click
  // comes once the key has been handled: a run started inside the field's handling would
  // hand the key on to the window only when it has ended, and with the focus no longer
  // in a field the window would take it for an Enter of its own and run again.
  if (Command3->isEnabled())
    QMetaObject::invokeMethod(Command3, &QAbstractButton::click, Qt::QueuedConnection);
}

void frmTessarine::keyPressEvent(QKeyEvent* event) {
  // Escape stops a run as the stop button does.
  if (event->key() == Qt::Key_Escape && bridge_) {
    RequestStop();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QWidget* focus = focusWidget();
    const bool field = focus == Text1 || focus == Text2 || focus == cmbEnviron ||
                       focus == cmbEnviron->lineEdit();
    // The fields have pressed the default button already (returnPressed).
    if (!field && Command3->isEnabled()) Command3->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void frmTessarine::closeEvent(QCloseEvent* event) {
  if (running_) {
    // The run is asked to stop at the next file boundary; the window closes when it
    // has ended. No: the run goes on and the window stays.
    event->ignore();
    if (askingClose_) return;
    if (closePending_ || !bridge_) {
      closePending_ = true;
      return;
    }
    askingClose_ = true;
    const bool stop = ActivePrompter().MessageBox(kMsgStopOnClose, kAppTitle, MsgIcon::Question,
                                                  MsgButtons::YesNo, 0) == MsgResult::Yes;
    askingClose_ = false;
    // The run may have ended while the question was shown.
    if (stop && running_) {
      closePending_ = true;
      RequestStop();
    } else if (stop) {
      close();
    }
    return;
  }
  Cipher = nullptr;
  SaveWindowPlace();
  event->accept();
}

void frmTessarine::ShowError(const std::string& numberAndDescription, MsgIcon icon) {
  ActivePrompter().MessageBox(numberAndDescription, kAppTitle, icon, MsgButtons::Ok, 0);
}

bool frmTessarine::RefuseEmptyName(const std::string& name) {
  if (!name.empty()) return false;
  ActivePrompter().MessageBox(kMsgEmptyProfileName, kAppTitle, MsgIcon::Critical,
                              MsgButtons::Ok, 0);
  return true;
}

bool frmTessarine::RefuseBadName(const std::string& name) {
  if (!IsRefusedProfileName(name)) return false;
  ActivePrompter().MessageBox(kMsgBadProfileName, kAppTitle, MsgIcon::Critical, MsgButtons::Ok,
                              0);
  return true;
}

}  // namespace tess
