#pragma once
// The log pane Text3 as the engine's LogPane. New text goes in at the top of the
// document, so a long run costs the same per line however long the pane has grown.
// The pane keeps the exact text as the run wrote it (CR LF and any lone CR included):
// the document turns every line end into a block break, which cannot be read back
// exactly, so the pieces are kept in the order written and joined only when asked.
// Repaints come at most every ~30 ms (paint only, no input is processed) and always
// when Flush is called at the end of a run.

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
  size_t Bytes() const { return bytes_; }

  // Test hooks: the clock in milliseconds, and the paints made so far.
  void SetClock(std::function<int64_t()> nowMs) { nowMs_ = std::move(nowMs); }
  int Paints() const { return paints_; }

  static constexpr int64_t kRepaintIntervalMs = 30;

 private:
  void PaintNow();

  QPlainTextEdit& edit_;
  std::vector<std::string> pieces_;  // last piece = top of the pane
  size_t bytes_ = 0;
  std::function<int64_t()> nowMs_;
  QElapsedTimer clock_;
  int64_t lastPaintMs_ = 0;
  bool painted_ = false;
  int paints_ = 0;
};

}  // namespace tess
