#pragma once
// The engine talks to the user only through these small interfaces; the window, the CLI
// and the tests implement them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tess {

// The title of the program's message boxes: the product's name (error.h).
inline constexpr const char* kAppTitle = kProductName;

// The log pane: newest text on top.
class LogPane {
 public:
  virtual ~LogPane() = default;
  virtual void SetText(const std::string& text) = 0;
  // Puts text in front of the whole pane text.
  virtual void PrefixText(const std::string& text) = 0;
  // Shows the current text (the window repaints at a bounded rate).
  virtual void Repaint() = 0;
};

enum class MsgIcon { None, Information, Question, Critical };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

// Modal message and input boxes. Texts arrive exactly as the system builds them (CR or
// CR LF line breaks included).
class Prompter {
 public:
  virtual ~Prompter() = default;
  // defaultButton: index of the default button among buttons, 0 for the first.
  virtual MsgResult MessageBox(const std::string& text, const std::string& title,
                               MsgIcon icon, MsgButtons buttons, int defaultButton = 0) = 0;
  // A question about one file of the run: as MessageBox, and the box also offers to give
  // the same answer to the run's further questions of its kind (a check box, unticked).
  // applyToRest is set when the user ticked it. A prompter without that offer asks
  // through MessageBox and never sets it.
  virtual MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                                 MsgButtons buttons, int defaultButton, bool& applyToRest) {
    applyToRest = false;
    return MessageBox(text, title, icon, buttons, defaultButton);
  }
  // Returns the entered text, or "" on Cancel.
  virtual std::string InputBox(const std::string& prompt, const std::string& title,
                               const std::string& initial) = 0;
  // An input box whose entry is masked, for a password; "" on Cancel. By default the
  // input box with nothing filled in.
  virtual std::string PasswordBox(const std::string& prompt, const std::string& title) {
    return InputBox(prompt, title, "");
  }
};

// The stages of a run that a front end shows while it waits.
enum class RunPhase { Listing, LocalPass, RemovablePass };

// What a run tells a front end that shows its progress, and how that front end asks it
// to stop. Called on the run's thread, once per listed folder and once per file: an
// implementation must be cheap and must not wait for the user.
class RunProgress {
 public:
  virtual ~RunProgress() = default;
  // Listing: done = files listed so far, total = 0, folder = the full path being listed.
  // Passes: done of total = the files of the pair looked at so far (each relative path
  // once, whichever side holds it), folder = the relative folder of the file in hand
  // ("" for the root).
  virtual void Report(RunPhase phase, size_t done, size_t total, std::string_view folder) = 0;
  // After each copy: the content bytes the run has written so far.
  virtual void Written(uint64_t bytes) { (void)bytes; }
  // True once the user asked the run to stop. The run looks only between two files, so
  // that no copy, deletion or stamp is cut in half.
  virtual bool StopRequested() const = 0;
};

}  // namespace tess
