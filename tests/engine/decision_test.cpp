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
  const DateTime stamp = DateFromUnix(kT);
  const std::optional<int> none;
  struct Row {
    const char* name;
    DateTime stamp;
    std::optional<int> local, removable;  // seconds after kT; empty: no copy
    Decision expected;
  } rows[] = {
      {"PassOverBothPresent", kPassOverStamp, 100, 200, Decision::Nothing},
      {"PassOverRemovableAbsent", kPassOverStamp, 100, none, Decision::Nothing},
      {"PassOverLocalAbsent", kPassOverStamp, none, 100, Decision::Nothing},
      {"NoCopyAtAll", stamp, none, none, Decision::Nothing},
      // local pass
      {"RemovableGone", stamp, 0, none, Decision::OfferLocalDeletion},
      {"RemovableGoneLocalChanged", stamp, 100, none, Decision::OfferLocalDeletion},
      {"BothChanged", stamp, 3, 3, Decision::BothChanged},
      {"LocalChanged", stamp, 3, 2, Decision::UpdateRemovable},
      {"RemovableChanged", stamp, 2, 3, Decision::UpdateLocal},
      {"NeitherChanged", stamp, 2, 2, Decision::Nothing},
      {"BothOlderThanStamp", stamp, -50, -50, Decision::Nothing},
      {"NewLocally", 0.0, 0, none, Decision::CopyToRemovable},
      {"NewOnBoth", 0.0, 0, 5, Decision::BothNew},
      {"NewOnBothIdenticalTimes", 0.0, 7, 7, Decision::BothNew},
      // removable pass
      {"LocalGoneDriveUnchanged", stamp, none, 2, Decision::DeleteRemovable},
      {"LocalGoneDriveOlder", stamp, none, -100, Decision::DeleteRemovable},
      {"LocalGoneDriveChanged", stamp, none, 3, Decision::AskRemovableDeletion},
      {"NewOnDrive", 0.0, none, 0, Decision::CopyToLocal},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto at = [](std::optional<int> s) -> std::optional<DateTime> {
      if (!s) return std::nullopt;
      return DateFromUnix(kT + *s);
    };
    EXPECT_EQ(Decide(r.stamp, at(r.local), at(r.removable)), r.expected);
  }
}

}  // namespace
}  // namespace tess
