#include "engine/judge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/run_texts.h"
#include "engine/sync_run.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kT;

// Each row names only the facts it sets; the rest are as a FileFacts starts.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

FileState At(int64_t sec, uint64_t size = 10) { return FileState{sec, 0, size}; }

// Every way to a verdict: what goes first when several facts hold, the record against the
// stamp rule, and when a record is not enough to decide by.
TEST(Judge, EveryWayToAVerdict) {
  const DateTime stamp = DateFromUnix(kT);
  const CopyRecord record{0, At(kT), At(kT)};
  using K = Verdict::Kind;
  struct Row {
    const char* name;
    FileFacts facts;
    K kind;
    Decision decision;
    bool byRecord;
    std::string line;
  } rows[] = {
      {"PassOverGoesBeforeTheDriveRules",
       {.stamp = kPassOverStamp, .copies = {kT + 9, std::nullopt, At(kT + 9), std::nullopt},
        .driveLine = "f  drive"},
       K::PassedOver, Decision::Nothing, false, ""},
      {"TheDriveRulesGoBeforeACaseTwin",
       {.stamp = stamp, .copies = {kT, std::nullopt, At(kT), std::nullopt}, .caseTwin = true,
        .driveLine = "f  drive"},
       K::LeftOut, Decision::Nothing, false, "f  drive"},
      {"ACaseTwinIsLeftOutWithItsLine",
       {.stamp = stamp, .copies = {kT, std::nullopt, At(kT), std::nullopt}, .caseTwin = true},
       K::LeftOut, Decision::Nothing, false, std::string("f") + kLineCaseTwin},
      {"ARecordProvesAnUnchangedPairAgainstALateClock",
       {.stamp = stamp, .record = record, .copies = {kT, kT, At(kT), At(kT)}},
       K::Decided, Decision::Nothing, true, ""},
      {"AnEditWithinTheSlackIsSeenByTheRecord",
       {.stamp = DateFromUnix(kT + 1), .record = record,
        .copies = {kT + 1, kT, At(kT + 1, 11), At(kT)}},
       K::Decided, Decision::UpdateRemovable, true, ""},
      {"TheStampRuleMissesThatEditWithoutTheRecord",
       {.stamp = DateFromUnix(kT + 1), .copies = {kT + 1, kT, At(kT + 1, 11), At(kT)}},
       K::Decided, Decision::Nothing, false, ""},
      {"ARecordWithoutTheStateOfACopyThereIsNotEnough",
       {.stamp = stamp, .record = record, .copies = {kT + 9, kT, std::nullopt, At(kT)}},
       K::Decided, Decision::UpdateRemovable, false, ""},
      {"ADriveClockShiftedByTheRecordsShiftIsNoChange",
       {.stamp = stamp, .record = record, .removableShift = 3600,
        .copies = {kT, kT + 3600, At(kT), At(kT + 3600)}},
       K::Decided, Decision::Nothing, true, ""},
      {"NoStampNoRecordNewLocally",
       {.copies = {kT, std::nullopt, At(kT), std::nullopt}},
       K::Decided, Decision::CopyToRemovable, false, ""},
      {"TheDrivesCopyGoneSinceItsRecord",
       {.stamp = stamp, .record = record, .copies = {kT, std::nullopt, At(kT), std::nullopt}},
       K::Decided, Decision::OfferLocalDeletion, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Verdict v = Judge("f", r.facts);
    EXPECT_EQ(v.kind, r.kind);
    EXPECT_EQ(v.decision, r.decision);
    EXPECT_EQ(v.byRecord, r.byRecord);
    EXPECT_EQ(v.line, r.line);
  }
}

// The deletion guard counts what the pass will do: stamped local files whose drive copies
// are gone, but whose dates the drive's rules leave out, cost nothing and are not asked
// about as a loss; the pass leaves each out with its line and deletes nothing.
TEST(JudgeInTheRun, TheGuardDoesNotCountFilesThatThePassLeavesOut) {
  test::TwoTrees t;
  const int64_t future = t.clock.at + 3 * 86400;
  std::string stamps;
  for (int i = 0; i < 12; ++i) {
    const std::string rel = "d/f" + std::to_string(i) + ".txt";
    test::WriteFile(t.localDir.Path(), rel, "L", future);
    stamps += rel + "=" + test::StampAt(kT) + "\r\n";
  }
  t.Profile(stamps);
  const std::string before = t.LocalTree();
  EXPECT_EQ(t.Sync(), RunEnd::Completed);
  EXPECT_TRUE(t.f.prompt.calls.empty()) << t.f.prompt.calls[0].text;
  EXPECT_EQ(t.LocalTree(), before);
  const std::vector<std::string> lines = test::PaneLines(t.f.log.Text());
  size_t future_lines = 0;
  for (const std::string& line : lines) future_lines += line.find("の更新日時が未来") != std::string::npos;
  EXPECT_EQ(future_lines, 12u);
}

}  // namespace
}  // namespace tess
