#include "ui/log_pane.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace tess {

QtLogPane::QtLogPane(QPlainTextEdit& edit) : edit_(edit) {
  clock_.start();
  nowMs_ = [this] { return clock_.elapsed(); };
}

void QtLogPane::SetText(const std::string& text) {
  pieces_.clear();
  bytes_ = 0;
  if (!text.empty()) {
    pieces_.push_back(text);
    bytes_ = text.size();
  }
  shown_ = pieces_.size();
  edit_.setPlainText(QString::fromStdString(text));
  edit_.verticalScrollBar()->setValue(0);
}

void QtLogPane::PrefixText(const std::string& text) {
  if (text.empty()) return;
  pieces_.push_back(text);
  bytes_ += text.size();
}

void QtLogPane::Repaint() {
  const int64_t now = nowMs_();
  if (painted_ && now - lastPaintMs_ < kRepaintIntervalMs) return;  // the next one shows it
  lastPaintMs_ = now;
  painted_ = true;
  Commit();
  PaintNow();
}

void QtLogPane::Flush() {
  lastPaintMs_ = nowMs_();
  painted_ = true;
  Commit();
  PaintNow();
}

void QtLogPane::Commit() {
  if (shown_ == pieces_.size()) return;
  std::string top;
  for (size_t i = pieces_.size(); i > shown_; --i) top += pieces_[i - 1];
  shown_ = pieces_.size();
  // The newest line is on top: keep the view there when the user has not scrolled away.
  QScrollBar* bar = edit_.verticalScrollBar();
  const bool atTop = bar->value() == bar->minimum();
  QTextCursor cursor(edit_.document());
  cursor.movePosition(QTextCursor::Start);
  cursor.insertText(QString::fromStdString(top));
  if (atTop) bar->setValue(bar->minimum());
}

void QtLogPane::PaintNow() {
  ++paints_;
  // Paints the pane (frame, text and scroll bar) at once; no input event is processed.
  edit_.repaint();
}

std::string QtLogPane::Text() const {
  std::string out;
  out.reserve(bytes_);
  for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) out += *it;
  return out;
}

}  // namespace tess
