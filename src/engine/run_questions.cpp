/*
 * Puts the run's questions to the user through the context's prompt and counts in the tally each
 * one really shown. A per-file answer given for the rest of its kind is kept in rest_ and answers
 * later ones with neither prompt nor count.
 */
#include "engine/run_questions.h"

#include "engine/run_summary.h"
#include "engine/run_texts.h"
#include "platform/paths.h"

namespace tess {

MsgResult RunQuestions::Ask(const std::string& text, int defaultButton) {
  ++tally_.Questions;
  return ctx_.Prompt.MessageBox(text, kAppTitle, MsgIcon::Information, MsgButtons::YesNoCancel,
                                defaultButton);
}

MsgResult RunQuestions::AskAboutFile(Kind kind, const std::string& text, int defaultButton) {
  std::optional<MsgResult>& rest = rest_[static_cast<int>(kind)];
  if (rest) return *rest;
  ++tally_.Questions;
  bool applyToRest = false;
  const MsgResult answer = ctx_.Prompt.AskAboutFile(text, kAppTitle, MsgIcon::Information,
                                                    MsgButtons::YesNoCancel, defaultButton,
                                                    applyToRest);
  // Cancel is not kept, so a later question of this kind is still put to the user.
  if (applyToRest && (answer == MsgResult::Yes || answer == MsgResult::No)) rest = answer;
  return answer;
}

void RunQuestions::MarkQuestion() {
  ++tally_.Questions;
  // The count above goes up even when no mark is written.
  if (!ctx_.WriteSummary) return;
  ctx_.Log.PrefixText(kQuestionMark);
  ctx_.Log.Repaint();
}

void RunQuestions::MarkSkipped() {
  ctx_.Log.PrefixText(kSkipMark);
  ctx_.Log.Repaint();
}

}  // namespace tess
