#pragma once
// Test implementations of the engine's user interfaces: a pane that keeps its text, a
// prompter that answers from a script and records what it was asked, an event log that
// records its entries.

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ports.h"
#include "platform/eventlog.h"

namespace tess::test {

class RecordingLogPane : public LogPane {
 public:
  void SetText(const std::string& text) override { text_ = text; }
  void PrefixText(const std::string& text) override { text_ = text + text_; }
  void Repaint() override { ++repaints_; }
  const std::string& Text() const { return text_; }
  int Repaints() const { return repaints_; }

 private:
  std::string text_;
  int repaints_ = 0;
};

struct PromptCall {
  std::string text, title;
  MsgIcon icon;
  MsgButtons buttons;
  int defaultButton;
  bool perFile = false;  // asked through AskAboutFile (offers the answer for the rest)
};

// Answers message boxes from a queue; an unexpected box fails the test by throwing.
class ScriptedPrompter : public Prompter {
 public:
  void Answer(MsgResult r) { answers_.push_back(r); }
  // The next per-file question is answered r with "the same for the rest" ticked.
  void AnswerRest(MsgResult r) {
    answers_.push_back(r);
    rest_.push_back(answers_.size() - 1 + taken_);
  }
  void AnswerInput(const std::string& s) { inputs_.push_back(s); }
  MsgResult AskAboutFile(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, int defaultButton, bool& applyToRest) override {
    const size_t index = taken_;
    const MsgResult r = MessageBox(text, title, icon, buttons, defaultButton);
    calls.back().perFile = true;
    applyToRest = !rest_.empty() && rest_.front() == index;
    if (applyToRest) rest_.pop_front();
    return r;
  }
  MsgResult MessageBox(const std::string& text, const std::string& title, MsgIcon icon,
                       MsgButtons buttons, int defaultButton) override {
    calls.push_back({text, title, icon, buttons, defaultButton});
    if (onAsk) onAsk(text);  // what happens while the box waits
    if (answers_.empty()) {
      if (buttons == MsgButtons::Ok) return MsgResult::Ok;
      throw std::logic_error("unexpected message box: " + text);
    }
    MsgResult r = answers_.front();
    answers_.pop_front();
    ++taken_;
    return r;
  }
  std::string InputBox(const std::string& prompt, const std::string& title,
                       const std::string& initial) override {
    inputCalls.push_back({prompt, title, initial});
    if (inputs_.empty()) return "";
    std::string s = inputs_.front();
    inputs_.pop_front();
    return s;
  }
  std::vector<PromptCall> calls;
  std::function<void(const std::string& text)> onAsk;
  struct InputCall { std::string prompt, title, initial; };
  std::vector<InputCall> inputCalls;

 private:
  std::deque<MsgResult> answers_;
  std::deque<size_t> rest_;  // the answers (by their place in the whole script) with the tick
  size_t taken_ = 0;         // answers taken so far
  std::deque<std::string> inputs_;
};

class RecordingEventLog : public EventLog {
 public:
  void LogError(const std::string& entry) override { entries.push_back(entry); }
  std::vector<std::string> entries;
};

}  // namespace tess::test
