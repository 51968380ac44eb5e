/*
 * Checks the choice Decide makes from a stamp and the times of the local and the removable copy,
 * either of which may be absent. The cases are rows of one table, with times as offsets from kT; a
 * single loop turns them into DateTime values and compares the result with the expected Decision.
 * No file is created, so a new case needs just a row.
 */
#include "engine/decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/run_helpers.h"

namespace tess {
namespace {

using test::kT;  // every time is kT + n seconds

// Every row of both tables, with the edges of the 2-second slack.
TEST(Decide, EveryRowOfBothTables) {
  // The stamp is kT itself, so an offset is also the distance from the stamp: 2 still counts as
  // unchanged and 3 as changed. With local 3 and removable 2, only the local side has changed and
  // UpdateRemovable is expected.
  const DateTime stamp = DateFromUnix(kT);
  const std::optional<int> none;
  struct Row {
    const char* name;
    // With 0.0 the two times are not weighed against each other: 7 and 7 still give BothNew.
    DateTime stamp;
    // Zero is a copy dated exactly kT, not a missing one. A negative offset is older than the
    // stamp and counts as unchanged.
    std::optional<int> local, removable;  // seconds after kT; empty: no copy
    Decision expected;
  } rows[] = {
      {.name = "PassOverBothPresent", .stamp = kPassOverStamp, .local = 100, .removable = 200,
       .expected = Decision::Nothing},
      {.name = "PassOverRemovableAbsent", .stamp = kPassOverStamp, .local = 100, .removable = none,
       .expected = Decision::Nothing},
      {.name = "PassOverLocalAbsent", .stamp = kPassOverStamp, .local = none, .removable = 100,
       .expected = Decision::Nothing},
      {.name = "NoCopyAtAll", .stamp = stamp, .local = none, .removable = none,
       .expected = Decision::Nothing},
      // local pass
      {.name = "RemovableGone", .stamp = stamp, .local = 0, .removable = none,
       .expected = Decision::OfferLocalDeletion},
      {.name = "RemovableGoneLocalChanged", .stamp = stamp, .local = 100, .removable = none,
       .expected = Decision::OfferLocalDeletion},
      {.name = "BothChanged", .stamp = stamp, .local = 3, .removable = 3,
       .expected = Decision::BothChanged},
      {.name = "LocalChanged", .stamp = stamp, .local = 3, .removable = 2,
       .expected = Decision::UpdateRemovable},
      {.name = "RemovableChanged", .stamp = stamp, .local = 2, .removable = 3,
       .expected = Decision::UpdateLocal},
      {.name = "NeitherChanged", .stamp = stamp, .local = 2, .removable = 2,
       .expected = Decision::Nothing},
      {.name = "BothOlderThanStamp", .stamp = stamp, .local = -50, .removable = -50,
       .expected = Decision::Nothing},
      {.name = "NewLocally", .stamp = 0.0, .local = 0, .removable = none,
       .expected = Decision::CopyToRemovable},
      {.name = "NewOnBoth", .stamp = 0.0, .local = 0, .removable = 5,
       .expected = Decision::BothNew},
      {.name = "NewOnBothIdenticalTimes", .stamp = 0.0, .local = 7, .removable = 7,
       .expected = Decision::BothNew},
      // removable pass
      {.name = "LocalGoneDriveUnchanged", .stamp = stamp, .local = none, .removable = 2,
       .expected = Decision::DeleteRemovable},
      {.name = "LocalGoneDriveOlder", .stamp = stamp, .local = none, .removable = -100,
       .expected = Decision::DeleteRemovable},
      {.name = "LocalGoneDriveChanged", .stamp = stamp, .local = none, .removable = 3,
       .expected = Decision::AskRemovableDeletion},
      {.name = "NewOnDrive", .stamp = 0.0, .local = none, .removable = 0,
       .expected = Decision::CopyToLocal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto at = [](std::optional<int> s) -> std::optional<DateTime> {
      if (!s) return std::nullopt;
      // The offset is added in Unix seconds, before the conversion, so rows do not depend on the
      // unit of DateTime.
      return DateFromUnix(kT + *s);
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(Decide(r.stamp, at(r.local), at(r.removable)), r.expected);
  }
}

}  // namespace
}  // namespace tess
