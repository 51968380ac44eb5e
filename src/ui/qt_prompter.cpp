/*
 * Turns the engine's questions into modal Qt dialogs and blocks until the user has answered. Both
 * message variants end in Show, which builds the box from a button table, runs it and maps the
 * clicked button back to a MsgResult; both text inputs end in AskText. Strings arrive as UTF-8
 * std::string, and message and prompt texts have their line ends normalised on the way. The boxes
 * hold no state between calls; only the parent window is shared.
 */
#include "ui/qt_prompter.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "ui/translations.h"

namespace tess {

// CR LF has to be replaced before lone CR: in the other order each pair would turn into two line
// breaks. "a", CR LF, "b", CR, "c" comes out as three lines.
QString DisplayText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

namespace {

QMessageBox::Icon QtIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Information:
      return QMessageBox::Information;
    case MsgIcon::Question:
      return QMessageBox::Question;
    case MsgIcon::Critical:
      return QMessageBox::Critical;
    case MsgIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonSpec {
  QMessageBox::StandardButton button;
  MsgResult result;
};

// The order of the entries matters: Show adds the buttons in this order and defaultButton is an
// index into it, so with YesNoCancel 0 is Yes, 1 is No and 2 is Cancel.
std::vector<ButtonSpec> ButtonsOf(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok:
      return {{QMessageBox::Ok, MsgResult::Ok}};
    case MsgButtons::OkCancel:
      return {{QMessageBox::Ok, MsgResult::Ok}, {QMessageBox::Cancel, MsgResult::Cancel}};
    case MsgButtons::YesNo:
      return {{QMessageBox::Yes, MsgResult::Yes}, {QMessageBox::No, MsgResult::No}};
    case MsgButtons::YesNoCancel:
      return {{QMessageBox::Yes, MsgResult::Yes},
              {QMessageBox::No, MsgResult::No},
              {QMessageBox::Cancel, MsgResult::Cancel}};
  }
  return {{QMessageBox::Ok, MsgResult::Ok}};
}

// What closing the box without a button (Escape, close box) answers.
MsgResult EscapeResult(MsgButtons buttons) {
  // Closing gives the least committing answer the box offers: No where there is no Cancel, and Ok
  // where that is the sole button.
  switch (buttons) {
    case MsgButtons::Ok:
      return MsgResult::Ok;
    case MsgButtons::YesNo:
      return MsgResult::No;
    case MsgButtons::OkCancel:
    case MsgButtons::YesNoCancel:
      break;
  }
  return MsgResult::Cancel;
}

// Ctrl+C copies the box as text (title, text, buttons), so that a user can paste a
// question or an error into a note or a report.
class CopyableBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event == QKeySequence::Copy) {
      QGuiApplication::clipboard()->setText(BoxText(*this));
      event->accept();
      return;
    }
    // Other keys must still reach QMessageBox, which handles Escape and the default button.
    QMessageBox::keyPressEvent(event);
  }
};

}  // namespace

QString BoxText(const QMessageBox& box) {
  const QString line = QStringLiteral("---------------------------\n");
  QString buttons;
  for (const QAbstractButton* b : box.buttons()) {
    // Three spaces go between captions, none before the first.
    if (!buttons.isEmpty()) buttons += QStringLiteral("   ");
    buttons += b->text();
  }
  return line + box.windowTitle() + QLatin1Char('\n') + line + box.text() + QLatin1Char('\n') +
         line + buttons + QLatin1Char('\n') + line;
}

MsgResult QtPrompter::MessageBox(const std::string& text, const std::string& title,
                                 MsgIcon icon, MsgButtons buttons, int defaultButton) {
  return Show(text, title, icon, buttons, defaultButton, nullptr);
}

MsgResult QtPrompter::AskAboutFile(const std::string& text, const std::string& title,
                                   MsgIcon icon, MsgButtons buttons, int defaultButton,
                                   bool& applyToRest) {
  return Show(text, title, icon, buttons, defaultButton, &applyToRest);
}

// A null applyToRest means a box without the check box. Otherwise the caller's flag is overwritten
// in every case, whatever it held before.
MsgResult QtPrompter::Show(const std::string& text, const std::string& title, MsgIcon icon,
                           MsgButtons buttons, int defaultButton, bool* applyToRest) {
  CopyableBox box(QtIcon(icon), QString::fromStdString(title), DisplayText(text),
                  QMessageBox::NoButton, parent_);
  // Qt's default format guesses whether a text is rich text, so a file name containing tags could
  // be rendered instead of shown.
  box.setTextFormat(Qt::PlainText);
  if (applyToRest) {
    *applyToRest = false;
    auto* check = new QCheckBox(QString::fromUtf8(kApplyToRestText));
    check->setObjectName(QStringLiteral("applyToRest"));
    box.setCheckBox(check);  // the box owns it
  }
  const std::vector<ButtonSpec> specs = ButtonsOf(buttons);
  std::vector<QPushButton*> pushed;
  for (const ButtonSpec& spec : specs) {
    QPushButton* b = box.addButton(spec.button);
    // Japanese texts also where Qt's translation is not installed.
    EnsureJapaneseText(*b, spec.button);
    pushed.push_back(b);
  }
  // An index outside the list is ignored and leaves the choice of default button to Qt.
  if (defaultButton >= 0 && defaultButton < static_cast<int>(pushed.size())) {
    box.setDefaultButton(pushed[static_cast<size_t>(defaultButton)]);
  }
  // Finds the button whose result equals EscapeResult, so that Escape and a click on that button
  // give the same answer; for YesNo this is No.
  const QMessageBox::StandardButton escape = [&] {
    const MsgResult r = EscapeResult(buttons);
    for (const ButtonSpec& spec : specs) {
      if (spec.result == r) return spec.button;
    }
    return specs.front().button;
  }();
  box.setEscapeButton(escape);
  box.exec();
  // The tick is read whichever button ended the box, so it can be true together with Cancel or No;
  // the caller decides what that means.
  if (applyToRest && box.checkBox()) *applyToRest = box.checkBox()->isChecked();
  QAbstractButton* clicked = box.clickedButton();
  // pushed and specs were filled in the same loop, so index i names the same button in both.
  for (size_t i = 0; i < pushed.size(); ++i) {
    if (clicked == pushed[i]) return specs[i].result;
  }
  // Reached when the box ended without one of its own buttons being clicked.
  return EscapeResult(buttons);
}

std::string QtPrompter::InputBox(const std::string& prompt, const std::string& title,
                                 const std::string& initial) {
  return AskText(prompt, title, initial, QLineEdit::Normal);
}

std::string QtPrompter::PasswordBox(const std::string& prompt, const std::string& title) {
  return AskText(prompt, title, "", QLineEdit::Password);
}

// Cancel returns an empty string, so callers cannot tell it from an empty text confirmed with OK.
std::string QtPrompter::AskText(const std::string& prompt, const std::string& title,
                                const std::string& initial, int echoMode) {
  QInputDialog dialog(parent_);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(static_cast<QLineEdit::EchoMode>(echoMode));
  dialog.setWindowTitle(QString::fromStdString(title));
  dialog.setLabelText(DisplayText(prompt));
  dialog.setTextValue(QString::fromStdString(initial));
  // The dialog makes its buttons only when shown: give it the texts beforehand.
  dialog.setOkButtonText(JapaneseButtonText(QDialogButtonBox::Ok));
  dialog.setCancelButtonText(QtStandardButtonText(QDialogButtonBox::Cancel));
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.textValue().toStdString();
}

}  // namespace tess
