#pragma once
// The engine's message and input boxes as QMessageBox and QInputDialog. A CR or CR LF in
// a text is a line break on screen; texts are shown as plain text, never as markup.

#include <QString>
#include <string>

#include "engine/ports.h"

class QMessageBox;
class QWidget;

namespace tess {

// The check box of a per-file question (objectName "applyToRest").
inline constexpr const char* kApplyToRestText = "以降の同じ種類の質問にも、この答えを使う";

// CR LF and lone CR become "\n" for display.
QString DisplayText(const std::string& text);

// What Ctrl+C in a box puts on the clipboard: the title, the text and the buttons'
// captions between separator lines.
QString BoxText(const QMessageBox& box);

class QtPrompter : public Prompter {
 public:
  // The boxes are modal over parent (may be null).
  explicit QtPrompter(QWidget* parent) : parent_(parent) {}

  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton = 0) override;
  // The box with the check box kApplyToRestText under its text, unticked.
  MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, int defaultButton, bool& applyToRest) override;
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& initial) override;
  std::string PasswordBox(const std::string& prompt, const std::string& title) override;

 private:
  // The input dialog; echoMode is a QLineEdit::EchoMode.
  std::string AskText(const std::string& prompt, const std::string& title,
                      const std::string& initial, int echoMode);
  MsgResult Show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, int defaultButton, bool* applyToRest);

  QWidget* parent_;
};

}  // namespace tess
