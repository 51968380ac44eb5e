/*
 * Gathers the pane, events, prompts, both trees and the profile's stamp section into strings,
 * replacing what differs between two equal runs by fixed words. The comparison then needs only
 * string equality.
 */
#include "support/run_outcome.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess::test {

RunOutcome OutcomeOf(const EngineFixture& f, RunEnd end, const std::string& L,
                     const std::string& R, int64_t keptTime) {
  auto withoutRoots = [&](std::string text) {
    // The search starts again from the front after each replacement, so a root must not be empty
    // or occur in its own placeholder, or the loop would not end.
    for (const auto& [root, name] : {std::pair{L, "<L>/"}, std::pair{R, "<R>/"}})
      for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), name);
    return text;
  };
  RunOutcome o;
  o.end = end;
  o.log = withoutRoots(f.log.Text());
  if (o.log.starts_with(kCompletionHead)) o.log = "<done>" + o.log.substr(o.log.find("\r\n"));
  if (o.log.starts_with(kStopHead)) o.log = "<stopped>" + o.log.substr(o.log.find("\r\n"));
  for (const auto& e : f.events.entries) o.events += withoutRoots(e) + "\n";
  for (const auto& c : f.prompt.calls) o.prompts += withoutRoots(c.text) + "\n";
  o.local = Snapshot(L.substr(0, L.size() - 1));
  o.removable = Snapshot(R.substr(0, R.size() - 1));
  std::istringstream in(ReadFile(f.ProfilePath()));
  std::string line;
  bool inStamps = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) inStamps = line.starts_with("[Tessarine]");
    if (!inStamps) continue;
    // getline leaves the "\r" on the line, hence the "\r" in both comparisons. "a.txt=1\r" stays
    // as it is, while a stamp of another moment becomes "a.txt=now".
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.substr(eq + 1) != StampAt(keptTime) + "\r" &&
        line.substr(eq + 1) != "1\r")
      line = line.substr(0, eq + 1) + "now";
    o.stamps += line + "\n";
  }
  return o;
}

// EXPECT rather than ASSERT, so one failing test shows all the parts that differ.
void ExpectSame(const RunOutcome& one, const RunOutcome& other) {
  EXPECT_EQ(one.end, other.end);
  EXPECT_EQ(one.log, other.log);
  EXPECT_EQ(one.events, other.events);
  EXPECT_EQ(one.prompts, other.prompts);
  EXPECT_EQ(one.local, other.local);
  EXPECT_EQ(one.removable, other.removable);
  EXPECT_EQ(one.stamps, other.stamps);
}

}  // namespace tess::test
