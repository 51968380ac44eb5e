// The main window as a control: its controls, their design geometry, tab order, and the
// resize rules in twips.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "window_fixture.h"

namespace tess::test {
namespace {

// Checks the main window's geometry in twips, the unit of the design table, and again in pixels
// through Px, which rounds to the nearest pixel with halves going up: 270 twips at 120 dpi are
// 22.5 pixels and give 23. kControls holds the design once and serves both the start-up check and
// the stretching check. The layout tests feed client sizes to ArrangeControlsAt and compare the
// outcome through ExpectLayout, which reads it with LayoutOf. Calls within one test build on each
// other, because a call that corrects the size leaves the layout to the next one.
int Px(int twips, int dpi) { return static_cast<int>((static_cast<long long>(twips) * dpi + 720) / 1440); }

// The expected state of one control right after construction. The rectangle is left, top, width
// and height in twips; captions and tool tips are UTF-8 and must be converted with fromUtf8 before
// they are compared.
struct ControlSpec {
  const char* name;
  const char* kind;
  const char* caption;
  TwipsRect design;
  const char* toolTip;
};

// The first ten rows stand in tab order, the three labels follow. In the design the pane and the
// browse buttons share a right edge: 120 + 5175 and 4680 + 615 both give 5295.
const ControlSpec kControls[] = {
    {.name = "cmbEnviron", .kind = "QComboBox", .caption = "", .design = {840, 120, 1935, 300},
     .toolTip = ""},
    {.name = "Command3", .kind = "QPushButton", .caption = "同期", .design = {2880, 120, 615, 255},
     .toolTip = ""},
    {.name = "chkNoCopy", .kind = "QCheckBox", .caption = "確認", .design = {3600, 120, 735, 255},
     .toolTip = "チェックを入れるとファイルをコピーしません。"},
    {.name = "Command4", .kind = "QPushButton", .caption = "編集", .design = {4320, 120, 615, 255},
     .toolTip = "設定ファイルを編集します。"},
    {.name = "Command5", .kind = "QPushButton", .caption = "無効", .design = {5040, 120, 615, 255},
     .toolTip = "無効化された設定ファイルを作成します"},
    {.name = "Text1", .kind = "QLineEdit", .caption = "", .design = {1200, 480, 3375, 270},
     .toolTip = ""},
    {.name = "Command1", .kind = "QPushButton", .caption = "参照", .design = {4680, 480, 615, 255},
     .toolTip = ""},
    {.name = "Text2", .kind = "QLineEdit", .caption = "", .design = {1200, 840, 3375, 270},
     .toolTip = ""},
    {.name = "Command2", .kind = "QPushButton", .caption = "参照", .design = {4680, 840, 615, 255},
     .toolTip = ""},
    {.name = "Text3", .kind = "QPlainTextEdit", .caption = "", .design = {120, 1200, 5175, 1935},
     .toolTip = ""},
    {.name = "Label1", .kind = "QLabel", .caption = "ローカル", .design = {120, 540, 975, 255},
     .toolTip = ""},
    {.name = "Label2", .kind = "QLabel", .caption = "リムーバブル", .design = {120, 900, 1095, 255},
     .toolTip = ""},
    {.name = "Label3", .kind = "QLabel", .caption = "タイトル", .design = {120, 180, 615, 255},
     .toolTip = ""},
};

// Check boxes and push buttons both match the QAbstractButton cast. A widget of a kind not handled
// here gives "?", which no row of kControls expects, so it fails the comparison instead of passing
// for an empty caption.
QString CaptionOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  return QStringLiteral("?");
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, ControlsCarryTheirNamesCaptionsToolTipsAndDesignGeometry) {
  EXPECT_EQ(window->objectName(), "frmTessarine");
  EXPECT_EQ(window->windowTitle(), "Tessarine");
  EXPECT_TRUE(window->isWindow());
  // The two axes can differ in dpi, so lefts and widths are converted with dx, tops and heights
  // with dy.
  const int dx = window->logicalDpiX(), dy = window->logicalDpiY();
  EXPECT_EQ(window->size(), QSize(Px(kDesignClientWidth, dx), Px(kDesignClientHeight, dy)));
  for (const ControlSpec& spec : kControls) {
    SCOPED_TRACE(spec.name);
    QWidget* w = window->findChild<QWidget*>(QString::fromLatin1(spec.name));
    // The checks below dereference the widget, so a name that is not found has to end the test
    // here.
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->inherits(spec.kind));
    EXPECT_EQ(CaptionOf(w), QString::fromUtf8(spec.caption));
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(spec.toolTip));
    EXPECT_EQ(window->ControlTwips(w), spec.design);
    const QRect design(Px(spec.design.Left, dx), Px(spec.design.Top, dy),
                       Px(spec.design.Width, dx), Px(spec.design.Height, dy));
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // A label is at least as wide as the design and as its caption in its font.
      EXPECT_EQ(w->geometry().topLeft(), design.topLeft());
      EXPECT_EQ(w->height(), design.height());
      EXPECT_GE(w->width(), design.width());
      EXPECT_GE(w->width(), label->fontMetrics().horizontalAdvance(label->text()));
    } else {
      EXPECT_EQ(w->geometry(), design);
    }
    EXPECT_TRUE(w->isEnabled());
  }
  EXPECT_TRUE(window->cmbEnviron->isEditable());
  EXPECT_EQ(window->cmbEnviron->count(), 0);
  EXPECT_FALSE(window->chkNoCopy->isChecked());
  EXPECT_TRUE(window->Command3->isDefault());
  EXPECT_TRUE(window->Text3->isReadOnly());
  EXPECT_EQ(window->Text3->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(window->Text3->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_NE(window->Text3->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // QLineEdit stops at 32767 characters by default, so reaching 1 << 20 (1048576) takes an
  // explicit maximum; long paths would otherwise be cut.
  EXPECT_GE(window->Text1->maxLength(), 1 << 20);  // no length limit
  EXPECT_GE(window->Text2->maxLength(), 1 << 20);
  EXPECT_NE(window->Cipher, nullptr);  // the window's own component
  EXPECT_TRUE(window->CryptKey.empty());
  EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(MainWindowTest, TabOrderFollowsTheTabIndexesAndLabelsTakeNoFocus) {
  const std::vector<QWidget*> expected = {
      window->cmbEnviron, window->Command3, window->chkNoCopy, window->Command4,
      window->Command5,   window->Text1,    window->Command1,  window->Text2,
      window->Command2,   window->Text3};
  std::vector<QWidget*> seen;
  QWidget* w = window->cmbEnviron;
  // The focus chain is a ring that may also hold inner widgets such as a line edit or a viewport,
  // so other widgets are skipped and each expected one is recorded at its first visit. The guard
  // ends the walk when a control is not in the chain; the comparison then fails instead of the
  // loop running forever.
  for (int guard = 0; guard < 200 && seen.size() < expected.size(); ++guard) {
    if (std::find(expected.begin(), expected.end(), w) != expected.end() &&
        std::find(seen.begin(), seen.end(), w) == seen.end()) {
      seen.push_back(w);
    }
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(seen, expected);
  for (QLabel* l : {window->Label1, window->Label2, window->Label3}) {
    EXPECT_EQ(l->focusPolicy(), Qt::NoFocus);
  }
  QWidget* first = window->focusWidget();
  // An editable combo box contains a line edit, so the initial focus may be reported on either of
  // the two.
  EXPECT_TRUE(first == window->cmbEnviron || first == window->cmbEnviron->lineEdit());
}

// The values that resizing can change, all in twips. One number stands for both browse buttons and
// one for both path fields.
struct Layout {
  TwipsSize client;
  int buttonsLeft, fieldsWidth, paneWidth, paneHeight;
};

// Checks first that the two buttons and the two fields agree, since the result carries the value
// of the first of each pair.
Layout LayoutOf(const frmTessarine& w) {
  const TwipsRect c1 = w.ControlTwips(w.Command1), c2 = w.ControlTwips(w.Command2);
  const TwipsRect t1 = w.ControlTwips(w.Text1), t2 = w.ControlTwips(w.Text2);
  const TwipsRect t3 = w.ControlTwips(w.Text3);
  EXPECT_EQ(c1.Left, c2.Left);
  EXPECT_EQ(t1.Width, t2.Width);
  return {w.ClientTwips(), c1.Left, t1.Width, t3.Width, t3.Height};
}

void ExpectLayout(const frmTessarine& w, Layout want) {
  const Layout got = LayoutOf(w);
  EXPECT_EQ(got.client, want.client);
  EXPECT_EQ(got.buttonsLeft, want.buttonsLeft);
  EXPECT_EQ(got.fieldsWidth, want.fieldsWidth);
  EXPECT_EQ(got.paneWidth, want.paneWidth);
  EXPECT_EQ(got.paneHeight, want.paneHeight);
}

// A client height below 3285 is raised to it and that call stops there, so the controls keep their
// design values. The second call brings the corrected size and moves them.
TEST_F(MainWindowTest, FirstNotificationRaisesTheHeightTheNextOneLaysOut) {
  window->ArrangeControlsAt(5805, 3195);
  ExpectLayout(*window, {{5805, 3285}, 4680, 3375, 5175, 1935});  // corrected, not laid out
  const int dx = window->logicalDpiX(), dy = window->logicalDpiY();
  EXPECT_EQ(window->size(), QSize(Px(5805, dx), Px(3285, dy)));
  window->ArrangeControlsAt(5805, 3285);
  // The pane and the buttons end 120 twips before the right edge: 120 + 5565 and 5070 + 615 both
  // give 5685, which is 5805 - 120. The fields end 120 before the buttons: 1200 + 3750 = 4950. The
  // pane's height is 3285 - 1200 - 120 = 1965.
  ExpectLayout(*window, {{5805, 3285}, 5070, 3750, 5565, 1965});
  EXPECT_EQ(window->Command1->x(), Px(5070, dx));
  EXPECT_EQ(window->Text1->width(), Px(3750, dx));
  EXPECT_EQ(window->Text3->size(), QSize(Px(5565, dx), Px(1965, dy)));
}

// The width has its own minimum of 5775. A height of 4000 is large enough and passes through the
// correction unchanged.
TEST_F(MainWindowTest, TooNarrowSpringsBackToTheMinimumWidth) {
  window->ArrangeControlsAt(5000, 4000);
  ExpectLayout(*window, {{5775, 4000}, 4680, 3375, 5175, 1935});
  window->ArrangeControlsAt(5775, 4000);
  ExpectLayout(*window, {{5775, 4000}, 5040, 3720, 5535, 4000 - 1200 - 120});
}

// One call corrects one dimension, the width before the height, so a size that is wrong in both
// needs three calls until the controls are laid out.
TEST_F(MainWindowTest, TooNarrowAndTooLowCorrectsWidthThenHeightThenLaysOut) {
  window->ArrangeControlsAt(5000, 3000);
  ExpectLayout(*window, {{5775, 3000}, 4680, 3375, 5175, 1935});
  window->ArrangeControlsAt(5775, 3000);
  ExpectLayout(*window, {{5775, 3285}, 4680, 3375, 5175, 1935});
  window->ArrangeControlsAt(5775, 3285);
  ExpectLayout(*window, {{5775, 3285}, 5040, 3720, 5535, 1965});
}

TEST_F(MainWindowTest, MinimisedChangesNothingAndLargeSizesStretchOnlyFieldsButtonsAndPane) {
  window->ArrangeControlsAt(20000, 12000);
  ExpectLayout(*window, {{20000, 12000}, 19265, 17945, 19760, 10680});
  // Taken after the large layout and before the minimised call, so the loop below compares the
  // stretched controls with their design.
  std::vector<TwipsRect> before;
  for (const ControlSpec& spec : kControls) {
    before.push_back(window->ControlTwips(window->findChild<QWidget*>(spec.name)));
  }
  // 1000 by 1000 is below both minimums and would be corrected if the minimised flag did not come
  // first.
  window->ArrangeControlsAt(1000, 1000, /*minimised=*/true);
  ExpectLayout(*window, {{20000, 12000}, 19265, 17945, 19760, 10680});
  // Only the browse buttons' left, the fields' widths and the pane's size ever move.
  for (size_t i = 0; i < std::size(kControls); ++i) {
    const ControlSpec& spec = kControls[i];
    SCOPED_TRACE(spec.name);
    const TwipsRect now = before[i];
    const std::string name = spec.name;
    EXPECT_EQ(now.Top, spec.design.Top);
    if (name != "Command1" && name != "Command2") {
      EXPECT_EQ(now.Left, spec.design.Left);
    }
    if (name != "Text1" && name != "Text2" && name != "Text3") {
      EXPECT_EQ(now.Width, spec.design.Width);
    }
    if (name != "Text3") {
      EXPECT_EQ(now.Height, spec.design.Height);
    }
  }
}

TEST_F(MainWindowTest, ShownWindowLaysOutThroughItsOwnSizeNotifications) {
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  QCoreApplication::processEvents();
  // The same result as the two explicit calls for 5805 by 3285, reached here by the resize events
  // alone.
  ExpectLayout(*window, {{5805, 3285}, 5070, 3750, 5565, 1965});
  const int dx = window->logicalDpiX(), dy = window->logicalDpiY();
  // The user drags it narrower and lower than the minimum.
  window->resize(Px(4500, dx), Px(2000, dy));
  QCoreApplication::processEvents();
  ExpectLayout(*window, {{5775, 3285}, 5040, 3720, 5535, 1965});
  EXPECT_EQ(window->size(), QSize(Px(5775, dx), Px(3285, dy)));

  window->showMinimized();
  QCoreApplication::processEvents();
  // Some platforms do not minimise on request, so this part runs where the state was really
  // reached.
  if (window->isMinimized()) {
    window->ArrangeControls();
    ExpectLayout(*window, {{5775, 3285}, 5040, 3720, 5535, 1965});
  }
  window->showNormal();
  window->resize(Px(9000, dx), Px(6000, dy));
  QCoreApplication::processEvents();
  // With the window restored, layout works again: 9000 - 735 = 8265 for the buttons and 6000 -
  // 1320 = 4680 for the pane's height.
  ExpectLayout(*window, {{9000, 6000}, 8265, 6945, 8760, 4680});
}

TEST(ProfileNameRefusal, SeparatorsAndNulAreRefused) {
  EXPECT_TRUE(IsRefusedProfileName("a/b"));
  EXPECT_TRUE(IsRefusedProfileName("/etc/passwd"));
  // The explicit length of 3 keeps the NUL and the "b"; a plain literal would end at the NUL and
  // test just "a".
  EXPECT_TRUE(IsRefusedProfileName(std::string("a\0b", 3)));
  EXPECT_FALSE(IsRefusedProfileName(""));
  EXPECT_FALSE(IsRefusedProfileName("My data"));
  EXPECT_FALSE(IsRefusedProfileName(".."));  // stays inside: "...ini" in the folder
  EXPECT_FALSE(IsRefusedProfileName("C:"));
}

}  // namespace
}  // namespace tess::test
