#pragma once
// The log pane Text3 as the engine's LogPane. The pane keeps the exact text as the run
// wrote it (CR LF and any lone CR included): the document turns every line end into a
// block break, which cannot be read back exactly, so the pieces are kept in the order
// written and joined only when asked.
//
// The document follows at most every ~30 ms: the lines written since the last paint go
// in at the top of the document in one insertion, and the pane is painted (paint only,
// no input is processed). One insertion per line would cost many times the run itself
// on a long run. Flush brings the document up to date and paints at once: at the end
// of a run, and before any box is shown, so the user sees what the question is about.

#include <QElapsedTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/ports.h"

class QPlainTextEdit;

namespace tess {

class QtLogPane : public LogPane {
 public:
  explicit QtLogPane(QPlainTextEdit& edit);

  void SetText(const std::string& text) override;
  void PrefixText(const std::string& text) override;
  void Repaint() override;
  // Paints now, whatever the time since the last paint.
  void Flush();

  // The exact pane text.
  std::string Text() const;
  // True when the document shows all of it.
  bool Current() const { return shown_ == pieces_.size(); }
  size_t Bytes() const { return bytes_; }

  // Test hooks: the clock in milliseconds, and the paints made so far.
  void SetClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  int Paints() const { return paints_; }

  static constexpr int64_t kRepaintIntervalMs = 30;

 private:
  void PaintNow();
  void Commit();  // puts the pieces not yet shown on top of the document

  QPlainTextEdit& edit_;
  std::vector<std::string> pieces_;  // last piece = top of the pane
  size_t shown_ = 0;                 // pieces already in the document
  size_t bytes_ = 0;
  std::function<int64_t()> nowMs_;
  QElapsedTimer clock_;
  int64_t lastPaintMs_ = 0;
  bool painted_ = false;
  int paints_ = 0;
};

// Brings the pane's document up to date before each box of inner: a box stops the run
// until it is answered, and the user must see the lines it is about.
class PaneFlushingPrompter : public Prompter {
 public:
  PaneFlushingPrompter(QtLogPane& pane, std::function<Prompter&()> inner)
      : pane_(pane), inner_(std::move(inner)) {}
  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton = 0) override {
    pane_.Flush();
    return inner_().MessageBox(text, title, icon, buttons, defaultButton);
  }
  MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, int defaultButton, bool& applyToRest) override {
    pane_.Flush();
    return inner_().AskAboutFile(text, title, icon, buttons, defaultButton, applyToRest);
  }
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& initial) override {
    pane_.Flush();
    return inner_().InputBox(prompt, title, initial);
  }

 private:
  QtLogPane& pane_;
  std::function<Prompter&()> inner_;
};

}  // namespace tess
