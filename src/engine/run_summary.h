#pragma once
// The lines a run writes at its end, below the completion (or stop) line: what it did to
// each side, what it left out or failed, how much it wrote and how long it took; for a
// dry run what a real run would do, and for a run that ended early how far it got.
// Values in, texts out: the run, the window's progress row and the tests share them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/run_tally.h"
#include "engine/sync_run.h"

namespace tess {

// The mark put in front of a dry run's line that a real run would ask about.
inline constexpr const char* kQuestionMark = "質問:";

struct RunSummaryFacts {
  RunEnd End = RunEnd::Completed;
  bool CheckOnly = false;
  bool Stopped = false;        // the user stopped the run between two files
  int64_t Seconds = 0;         // from the start of the run to its end
  size_t FilesOfPair = 0;      // files of the two trees, each relative path once; 0: not listed
  std::vector<std::string> TrashFolders;  // where the run's deletions and losers went
};

// The summary in reading order: put in front of the pane as one text, under the line
// that ends the run. Each line begins with two blanks, as the decision lines do.
std::vector<std::string> RunSummaryLines(const RunTally& tally, const RunSummaryFacts& facts);

// Digit groups of three with ",", whatever the locale: 12,345.
std::string GroupedCount(uint64_t n);
// Bytes as the window shows them: "512 B", "1.5 KB", "12.3 MB", "1.2 GB" (1024 steps).
std::string ByteText(uint64_t bytes);
// A duration: "42秒", "3分05秒", "1時間02分".
std::string DurationText(int64_t seconds);

}  // namespace tess
