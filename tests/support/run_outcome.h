#pragma once
// What a run leaves behind, for tests that hold two ways of running the same scenario
// against each other (one thread and many): the result, the pane without its completion
// time, the event log, the questions, both trees and the stamp section, with the roots of
// each setting and the run's own moments taken out.

#include <cstdint>
#include <string>

#include "engine/sync_run.h"
#include "support/engine_fixture.h"

namespace tess::test {

struct RunOutcome {
  RunEnd end = RunEnd::Completed;
  std::string log, events, prompts, local, removable, stamps;
};

// The outcome of the run that ended with end in f, over the roots L and R (each ending in
// "/"), shown as "<L>/" and "<R>/". Stamps other than those of keptTimes (unix seconds,
// the scenario's own) and the pass-over value are shown as "now".
RunOutcome OutcomeOf(const EngineFixture& f, RunEnd end, const std::string& L,
                     const std::string& R, int64_t keptTime);

// One EXPECT_EQ per part, so that a difference names the part.
void ExpectSame(const RunOutcome& one, const RunOutcome& other);

}  // namespace tess::test
