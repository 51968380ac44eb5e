// The Qt message and input boxes behind the engine's prompter.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>

#include "ui/qt_prompter.h"

namespace tess::test {
namespace {

// Runs inspect on the modal box once it is up (inside its own event loop).
void WhenModal(std::function<void(QWidget*)> inspect) {
  // The zero-delay timer is queued before the caller opens its box, because the prompter call
  // blocks until the box closes; the box's own event loop then fires it. The lambda holds its own
  // copy of inspect, which outlives this function. Locals that inspect captures by reference stay
  // valid because the caller is still blocked in the prompter call.
  QTimer::singleShot(0, [inspect] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      // Not up yet: try again on the next turn of the loop.
      WhenModal(inspect);
      return;
    }
    inspect(modal);
  });
}

// One row of the table: icon, buttons and defaultButton go into the call, the qt fields are what
// the open box must show, press is how it is answered, and want is the result expected back.
struct BoxCase {
  MsgIcon icon;
  MsgButtons buttons;
  int defaultButton;
  QMessageBox::Icon qtIcon;
  QMessageBox::StandardButtons qtButtons;
  QMessageBox::StandardButton qtDefault;
  QMessageBox::StandardButton press;  // NoButton: Escape
  MsgResult want;
};

// The rows answered by Escape pin down what dismissal means for each button set: No for YesNo,
// Cancel for YesNoCancel, and Ok where Ok is the sole button. defaultButton counts from zero in
// button order, so 2 in Yes, No, Cancel makes Cancel the default.
const BoxCase kBoxCases[] = {
    {.icon = MsgIcon::None, .buttons = MsgButtons::Ok, .defaultButton = 0,
     .qtIcon = QMessageBox::NoIcon, .qtButtons = QMessageBox::Ok, .qtDefault = QMessageBox::Ok,
     .press = QMessageBox::Ok, .want = MsgResult::Ok},
    {.icon = MsgIcon::Question, .buttons = MsgButtons::OkCancel, .defaultButton = 0,
     .qtIcon = QMessageBox::Question, .qtButtons = QMessageBox::Ok | QMessageBox::Cancel,
     .qtDefault = QMessageBox::Ok, .press = QMessageBox::Cancel, .want = MsgResult::Cancel},
    {.icon = MsgIcon::Question, .buttons = MsgButtons::YesNo, .defaultButton = 0,
     .qtIcon = QMessageBox::Question, .qtButtons = QMessageBox::Yes | QMessageBox::No,
     .qtDefault = QMessageBox::Yes, .press = QMessageBox::NoButton, .want = MsgResult::No},
    {.icon = MsgIcon::Information, .buttons = MsgButtons::YesNoCancel, .defaultButton = 0,
     .qtIcon = QMessageBox::Information,
     .qtButtons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
     .qtDefault = QMessageBox::Yes, .press = QMessageBox::No, .want = MsgResult::No},
    {.icon = MsgIcon::Information, .buttons = MsgButtons::YesNoCancel, .defaultButton = 2,
     .qtIcon = QMessageBox::Information,
     .qtButtons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
     .qtDefault = QMessageBox::Cancel, .press = QMessageBox::NoButton, .want = MsgResult::Cancel},
    {.icon = MsgIcon::Critical, .buttons = MsgButtons::Ok, .defaultButton = 0,
     .qtIcon = QMessageBox::Critical, .qtButtons = QMessageBox::Ok, .qtDefault = QMessageBox::Ok,
     .press = QMessageBox::NoButton, .want = MsgResult::Ok},
};

TEST(QtPrompterTest, MessageBoxShowsTextTitleIconButtonsAndDefault) {
  QtPrompter prompter(nullptr);
  for (const BoxCase& c : kBoxCases) {
    // The last digit is the default button's position, which tells the two YesNoCancel rows apart
    // in a failure message.
    SCOPED_TRACE(static_cast<int>(c.buttons) * 10 + c.defaultButton);
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton def = QMessageBox::NoButton;
    // Starts at a value other than the expected PlainText, so the check below passes only if the
    // box was really inspected.
    Qt::TextFormat format = Qt::AutoText;
    // Everything is copied into locals while the box is up, since the checks run after MessageBox
    // has returned.
    WhenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      format = box->textFormat();
      // defaultButton() gives a widget pointer; standardButton() maps it back to the enum value
      // the table holds.
      def = box->standardButton(box->defaultButton());
      if (c.press == QMessageBox::NoButton) {
        box->reject();  // Escape or the close box
      } else {
        box->button(c.press)->click();
      }
    });
    const MsgResult r = prompter.MessageBox("一行目\r二行目\r\n<b>三</b>", "題", c.icon, c.buttons,
                                            c.defaultButton);
    EXPECT_EQ(r, c.want);
    // The lone CR and the CR LF pair each become a single line feed, and the tags come through as
    // literal characters.
    EXPECT_EQ(text, QString::fromUtf8("一行目\n二行目\n<b>三</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(title, QString::fromUtf8("題"));
    EXPECT_EQ(icon, c.qtIcon);
    EXPECT_EQ(buttons, c.qtButtons);
    EXPECT_EQ(def, c.qtDefault);
  }
}

TEST(QtPrompterTest, InputBoxReturnsTheTextOrEmptyOnCancel) {
  QtPrompter prompter(nullptr);
  QString label, title, initial;
  WhenModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    label = dialog->labelText();
    title = dialog->windowTitle();
    initial = dialog->textValue();
    // Replaces the proposed text after it has been read, so the result shows that the edited value
    // is returned and not the proposal.
    dialog->setTextValue(QStringLiteral("secret"));
    dialog->accept();
  });
  EXPECT_EQ(prompter.InputBox("入力\rしてください", "題", "20240102030405"), "secret");
  EXPECT_EQ(label, QString::fromUtf8("入力\nしてください"));
  EXPECT_EQ(title, QString::fromUtf8("題"));
  EXPECT_EQ(initial, "20240102030405");

  // The proposal is left untouched in the field, so an empty result shows that cancelling discards
  // it.
  WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(prompter.InputBox("p", "t", "proposal"), "");
}

TEST(QtPrompterTest, DisplayTextBreaksLinesAtCrAndCrLf) {
  EXPECT_EQ(DisplayText("a\rb\r\nc\nd"), "a\nb\nc\nd");
  // The first CR is not followed by LF and counts as a break of its own; the CR LF after it is one
  // more, giving two.
  EXPECT_EQ(DisplayText("\r\r\n"), "\n\n");
}

// A per-file question: the box carries the unticked check box under its text, Enter
// answers the default button いいえ, and the tick comes back with the answer. A plain
// box has no check box.
TEST(QtPrompterTest, PerFileQuestionOffersTheSameAnswerForTheRest) {
  QtPrompter prompter(nullptr);
  // The last row ticks the box and then escapes: the tick must come back even when the answer is
  // Cancel.
  const struct {
    bool tick;
    int key;  // Qt::Key_Return presses the default button
    MsgResult want;
  } rows[] = {{false, Qt::Key_Return, MsgResult::No}, {true, Qt::Key_Return, MsgResult::No},
              {true, Qt::Key_Escape, MsgResult::Cancel}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.tick) + " " + std::to_string(r.key));
    // Begins as true so that the later EXPECT_FALSE cannot pass unless the lambda ran.
    bool startedTicked = true;
    QString caption, objectName;
    WhenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      ASSERT_NE(box->checkBox(), nullptr);
      startedTicked = box->checkBox()->isChecked();
      caption = box->checkBox()->text();
      objectName = box->checkBox()->objectName();
      // Position 1 in Yes, No, Cancel is No.
      EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      if (r.tick) box->checkBox()->setChecked(true);
      QTest::keyClick(box, static_cast<Qt::Key>(r.key));
    });
    // Begins as the opposite of the expected value, so AskAboutFile has to write it in every row,
    // unticked ones included.
    bool rest = !r.tick;
    EXPECT_EQ(prompter.AskAboutFile("q", "Tessarine", MsgIcon::Information, MsgButtons::YesNoCancel,
                                    1, rest),
              r.want);
    EXPECT_EQ(rest, r.tick);
    EXPECT_FALSE(startedTicked);
    EXPECT_EQ(caption, QString::fromUtf8(kApplyToRestText));
    EXPECT_EQ(objectName, QStringLiteral("applyToRest"));
  }
  // Begins as true for the same reason: only a look at the plain box can clear it.
  bool hasCheckBox = true;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    hasCheckBox = box->checkBox() != nullptr;
    // Yes is not the default here, so the result must come from the click.
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_EQ(prompter.MessageBox("q", "Tessarine", MsgIcon::Information, MsgButtons::YesNoCancel, 1),
            MsgResult::Yes);
  EXPECT_FALSE(hasCheckBox);
}

}  // namespace
}  // namespace tess::test
