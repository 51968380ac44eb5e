/*
 * Turns the facts gathered about one file into a verdict through a chain of early returns, where
 * the first rule that applies settles it. The early rules leave the decision at Nothing; just the
 * last two steps choose one, through DecideByRecord or Decide.
 */
#include "engine/judge.h"

#include "engine/run_texts.h"

namespace tess {

namespace {

std::optional<DateTime> AsDate(std::optional<int64_t> t) {
  if (!t) return std::nullopt;
  return DateFromUnix(*t);
}

}  // namespace

Verdict Judge(const std::string& rel, const FileFacts& facts) {
  Verdict v;
  if (facts.stamp == kPassOverStamp) {
    v.kind = Verdict::Kind::PassedOver;
    return v;
  }
  if (!facts.driveLine.empty()) {
    v.kind = Verdict::Kind::LeftOut;
    v.driveRule = true;
    v.line = facts.driveLine;
    return v;
  }
  if (facts.caseTwin) {
    v.kind = Verdict::Kind::LeftOut;
    v.line = rel + kLineCaseTwin;
    return v;
  }
  const Copies& c = facts.copies;
  // A copy that exists but has no known state rules the record out, while a missing copy does not.
  if (facts.record && facts.stamp != 0.0 && (!c.local || c.localState) &&
      (!c.removable || c.removableState)) {
    v.byRecord = true;
    v.decision = DecideByRecord(facts.stamp, {facts.record->local, facts.record->removable},
                                c.localState, c.removableState, facts.removableShift);
    return v;
  }
  // Two copies in step share one time: one conversion to local time serves both.
  const std::optional<DateTime> localDate = AsDate(c.local);
  // Two missing copies also compare equal, and both dates are then empty.
  const std::optional<DateTime> removableDate = c.removable == c.local ? localDate : AsDate(c.removable);
  v.decision = Decide(facts.stamp, localDate, removableDate);
  return v;
}

}  // namespace tess
