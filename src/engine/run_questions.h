#pragma once
// The questions of a run: what Enter answers, the answer the user gave for the rest of a
// kind, and the marks a dry run leaves where a real run would ask. Each question is
// counted; the run forgets what it checked while one waited.

#include <optional>
#include <string>

#include "engine/context.h"
#include "engine/run_tally.h"

namespace tess {

class RunQuestions {
 public:
  // The per-file questions; the user may answer the rest of a kind at once.
  enum class Kind { LocalDeletion, RemovableDeletion, BothChanged, BothNew };

  RunQuestions(EngineContext& ctx, RunTally& tally) : ctx_(ctx), tally_(tally) {}

  // A question of the whole run. defaultButton: what Enter answers (kDefaultNo where Yes
  // deletes or goes on towards deletions).
  MsgResult Ask(const std::string& text, int defaultButton = 0);
  // A question about one file; the answer given for the rest of its kind answers it.
  MsgResult AskAboutFile(Kind kind, const std::string& text, int defaultButton);
  // A dry run's line that a real run would ask about: marked, and counted.
  void MarkQuestion();
  // A declined deletion: the pane's first line is that file's decision line.
  void MarkSkipped();

 private:
  EngineContext& ctx_;
  RunTally& tally_;
  std::optional<MsgResult> rest_[4];
};

}  // namespace tess
