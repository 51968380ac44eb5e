// A copy is changed when it differs from what the run recorded it was right after the
// file's last copy: no zone, DST, machine clock or old file date hides an edit or makes
// up a conflict. One change, one sync, compare the trees; the clock is fixed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "profiles/copy_records.h"
#include "platform/datetime.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kT;
using test::ReadFile;
using test::SetMtime;
using test::WriteFile;
using test::ZoneScope;

constexpr int64_t kHour = 3600;

class ChangeRecordTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  // A run at unix time at, on a fresh pane and prompter.
  RunEnd SyncAt(int64_t at, bool checkOnly = false) {
    clock.at = at;
    f.log.SetText("");
    f.prompt.calls.clear();
    return Sync(checkOnly);
  }
};

using Strings = std::vector<std::string>;

// The edits that a clock hid, and the conflicts that it made up. Each row: a first run
// copies a.txt (content "v1", dated first) to the drive at clock one in zone one; then
// change() happens; the second run, at clock two in zone two, must do what the row says.
struct ClockCase {
  const char* name;
  const char* zoneOne;
  const char* zoneTwo;
  int64_t first;    // a.txt's last-write time before the first run
  int64_t clockOne, clockTwo;
  std::function<void(ChangeRecordTest&)> change;
  Strings lines;    // of the second run
  std::string local, removable;  // a.txt afterwards
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockCases : public ChangeRecordTest, public ::testing::WithParamInterface<ClockCase> {
 public:
  void EditLocal(const std::string& content, int64_t at) { WriteFile(localDir.Path(), "a.txt", content, at); }
  void EditDrive(const std::string& content, int64_t at) { WriteFile(removableDir.Path(), "a.txt", content, at); }
};

TEST_P(ClockCases, SecondRunSeesWhatChanged) {
  const ClockCase& c = GetParam();
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "v1", c.first);
  {
    ZoneScope zone(c.zoneOne);
    ASSERT_EQ(SyncAt(c.clockOne), RunEnd::Completed) << f.log.Text();
    ASSERT_EQ(Lines(), Strings{"a.txt  リムーバブルへコピー"});
  }
  c.change(*this);
  ZoneScope zone(c.zoneTwo);
  ASSERT_EQ(SyncAt(c.clockTwo), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(Lines(), c.lines);
  EXPECT_TRUE(f.prompt.calls.empty()) << f.prompt.calls.front().text;
  EXPECT_EQ(ReadFile(L() + "a.txt"), c.local);
  EXPECT_EQ(ReadFile(R() + "a.txt"), c.removable);
  // And the run after it finds the trees in step.
  ASSERT_EQ(SyncAt(c.clockTwo + 10), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f.log.Text();
}

const Strings kToDrive{"a.txt  リムーバブルへ更新"};
const Strings kToLocal{"a.txt  ローカルへ更新"};

INSTANTIATE_TEST_SUITE_P(
    Clocks, ClockCases,
    ::testing::Values(
        ClockCase{"EditSavedASecondAfterTheCopy", "Asia/Tokyo", "Asia/Tokyo", kT - 100, kT,
                  kT + 100, [](auto& t) { static_cast<ClockCases&>(t).EditLocal("v2!", kT + 1); },
                  kToDrive, "v2!", "v2!"},
        ClockCase{"EditAfterAZoneChangeEastToWest", "Asia/Tokyo", "America/New_York", kT - 100,
                  kT, kT + 2 * kHour,
                  [](auto& t) { static_cast<ClockCases&>(t).EditLocal("v2!", kT + kHour); },
                  kToDrive, "v2!", "v2!"},
        ClockCase{"EditInTheRepeatedHourOfDst", "America/New_York", "America/New_York",
                  1793511600 - 100, 1793511600, 1793513400 + 60,
                  [](auto& t) { static_cast<ClockCases&>(t).EditLocal("v2!", 1793513400); },
                  kToDrive, "v2!", "v2!"},
        ClockCase{"EditAfterARunWithTheClockADayAhead", "Asia/Tokyo", "Asia/Tokyo", kT - 100,
                  kT + 24 * kHour, kT + 2 * kHour,
                  [](auto& t) { static_cast<ClockCases&>(t).EditLocal("v2!", kT + kHour); },
                  kToDrive, "v2!", "v2!"},
        ClockCase{"DriveEditedOnAMachineTenMinutesBehind", "Asia/Tokyo", "Asia/Tokyo", kT - 100,
                  kT, kT + kHour,
                  [](auto& t) { static_cast<ClockCases&>(t).EditDrive("v2!", kT - 600); },
                  kToLocal, "v2!", "v2!"},
        ClockCase{"DriveTimesShownHoursEarlyByItsDriver", "Asia/Tokyo", "Asia/Tokyo", kT - 100,
                  kT, kT + kHour,
                  [](auto& t) { static_cast<ClockCases&>(t).EditDrive("v2!", kT + 60 - 9 * kHour); },
                  kToLocal, "v2!", "v2!"},
        ClockCase{"AFileMovedOverKeepsItsOlderTime", "Asia/Tokyo", "Asia/Tokyo", kT - 100, kT,
                  kT + kHour,
                  [](auto& t) { static_cast<ClockCases&>(t).EditLocal("the draft", kT - 5000); },
                  kToDrive, "the draft", "the draft"},
        // No conflict that a clock makes up: nothing changed, nothing to say.
        ClockCase{"UnchangedAfterAZoneChangeWestToEast", "America/New_York", "Asia/Tokyo",
                  kT - 100, kT, kT + kHour, [](auto&) {}, {}, "v1", "v1"},
        ClockCase{"AFileDatedAheadOfTheClock", "Asia/Tokyo", "Asia/Tokyo", kT + 60, kT,
                  kT + 10, [](auto&) {}, {}, "v1", "v1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stamp lost (or never written) for equal copies: recorded without a question, once.
TEST_F(ChangeRecordTest, LostStampsOfEqualCopiesAskNothing) {
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "same", kT - 100);
  WriteFile(localDir.Path(), "b.txt", "differs", kT - 100);
  ASSERT_EQ(SyncAt(kT), RunEnd::Completed);
  WriteFile(removableDir.Path(), "b.txt", "DIFFERS", kT - 100);  // the same size
  Profile("");  // the stamps are gone
  f.prompt.Answer(MsgResult::Yes);
  ASSERT_EQ(SyncAt(kT + 100), RunEnd::Completed) << f.log.Text();
  ASSERT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_TRUE(f.prompt.calls[0].text.find("\rb.txt\r") != std::string::npos) << f.prompt.calls[0].text;
  Strings lines = Lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Strings{"a.txt  両方とも同じ内容", "b.txt  リムーバブルへ更新"}));
  ASSERT_EQ(SyncAt(kT + 200), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f.log.Text();
}

// A stamp edited by hand since its record: the record no longer holds, and the stamp
// rule decides as it always did (here: both look changed, and are equal).
TEST_F(ChangeRecordTest, AStampEditedByHandTurnsTheStampRuleBackOn) {
  Profile("");
  WriteFile(localDir.Path(), "a.txt", "v1", kT - 100);
  ASSERT_EQ(SyncAt(kT), RunEnd::Completed);
  Profile("a.txt=" + test::StampAt(kT - 1000) + "\r\n");
  ASSERT_EQ(SyncAt(kT + 100), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(Lines(), Strings{"a.txt  両方とも同じ内容"});
}

// Every drive time moved by one whole hour (a FAT driver in another zone), sizes as they
// were: one line, no copy, no question; the records take the new times.
TEST_F(ChangeRecordTest, AShiftOfTheWholeDriveIsOneLineAndNoCopy) {
  Profile("");
  const Strings rels{"a.txt", "sub/b.txt", "sub/c.txt"};
  for (const auto& rel : rels) WriteFile(localDir.Path(), rel, "content of " + rel, kT - 100);
  ASSERT_EQ(SyncAt(kT), RunEnd::Completed);
  for (const auto& rel : rels) SetMtime(R() + rel, test::Mtime(R() + rel) + kHour);
  WriteFile(removableDir.Path(), "sub/c.txt", "edited on the drive", kT + 5 * kHour);

  ASSERT_EQ(SyncAt(kT + 10 * kHour, true), RunEnd::Completed);  // a dry run says the same
  const Strings want{"  リムーバブルのファイル 2 個の時刻が一律に +1:00 ずれています。"
                     "ドライブの時刻のずれとして扱い、コピーしません",
                     "sub/c.txt  ローカルへ更新"};
  EXPECT_EQ(Lines(), want);
  ASSERT_EQ(SyncAt(kT + 10 * kHour), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(Lines(), want);
  EXPECT_TRUE(f.prompt.calls.empty());
  EXPECT_EQ(test::Mtime(L() + "a.txt"), kT - 100);
  EXPECT_EQ(ReadFile(L() + "sub/c.txt"), "edited on the drive");
  ASSERT_EQ(SyncAt(kT + 11 * kHour), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f.log.Text();
}

// The records file removed, or an older copy of it put back, while a run appends to it:
// the run goes on, writes no more records into either, and the runs after it bring
// every edit across without a question.
TEST_F(ChangeRecordTest, ARecordsFileRemovedOrReplacedDuringARunMisleadsNoLaterRun) {
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed" : "an older copy put back");
    StartOver();
    Profile("");
    for (const char* rel : {"a.txt", "b.txt"}) WriteFile(localDir.Path(), rel, rel, kT - 100);
    ASSERT_EQ(SyncAt(kT), RunEnd::Completed) << f.log.Text();
    const std::string records = CopyRecordsPathFor(f.ProfilePath());
    const std::string older = ReadFile(records);
    WriteFile(localDir.Path(), "a.txt", "a edited", kT + 10);
    WriteFile(localDir.Path(), "c.txt", "new", kT + 10);
    fs.Clear();
    bool done = false;
    fs.OnCall(test::FsOp::WriteAt, [&](const std::string& path) {
      if (path != records || done) return;
      done = true;
      if (remove) {
        ASSERT_EQ(std::remove(records.c_str()), 0);
      } else {
        test::ReplaceLikeAnEditor(records, older);
      }
    });
    ASSERT_EQ(SyncAt(kT + 20), RunEnd::Completed) << f.log.Text();
    fs.Clear();
    ASSERT_TRUE(done);
    if (remove) {
      FileIdentity none;
      EXPECT_FALSE(test::RealFileSystem().StatIdentity(records, none)) << "made anew in the run";
    } else {
      EXPECT_EQ(ReadFile(records), older);
    }
    WriteFile(localDir.Path(), "b.txt", "b edited", kT + 30);
    WriteFile(removableDir.Path(), "c.txt", "new, edited on the drive", kT + 30);
    ASSERT_EQ(SyncAt(kT + 40), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
    Strings lines = Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Strings{"b.txt  リムーバブルへ更新", "c.txt  ローカルへ更新"}));
    EXPECT_EQ(test::Snapshot(localDir.Path()), test::Snapshot(removableDir.Path()));
  }
}

// Killed at any write of a run (copies, stamps, records): the next run finishes the
// work, and the run after it finds nothing to do and asks nothing.
TEST_F(ChangeRecordTest, AKillAtAnyWriteLeavesNoRecordThatMisleads) {
  auto setUp = [&] {
    StartOver();
    Profile("");
    for (const char* rel : {"a.txt", "b.txt", "sub/c.txt"})
      WriteFile(localDir.Path(), rel, std::string("local ") + rel, kT - 100);
    WriteFile(removableDir.Path(), "d.txt", "drive d", kT - 100);
  };
  auto check = [&](bool) {
    // Equal copies that a kill left without a stamp are recorded, not asked about.
    ASSERT_EQ(SyncAt(kT + 1), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
    EXPECT_EQ(test::Snapshot(localDir.Path()), test::Snapshot(removableDir.Path()));
    WriteFile(localDir.Path(), "a.txt", "edited at once", kT + 2);
    ASSERT_EQ(SyncAt(kT + 3), RunEnd::Completed);
    EXPECT_EQ(Lines(), Strings{"a.txt  リムーバブルへ更新"}) << f.log.Text();
  };
  test::KillAtEachCall(fs, {test::FsOp::CopyFile, test::FsOp::WriteAt, test::FsOp::ReplaceFileAtomically},
                       "write", 40, setUp, [&] { SyncAt(kT); }, check);
}

// Killed at any write of a first run of more files than one batch of stamps holds (the
// stamps of new files go to the profile together): the profile keeps every line whole,
// and the next run brings the trees in step without a question, with every file stamped.
TEST_F(ChangeRecordTest, AKillInABatchOfStampsLosesNoFileAndTearsNoLine) {
  constexpr int kFiles = 70;
  auto rel = [](int i) { return "s/f" + std::to_string(100 + i) + ".txt"; };
  auto setUp = [&] {
    StartOver();
    Profile("");
    // Put in place by rename, as a fresh profile: the store of this process saw the last
    // one, and a file written over in place would be taken for an editor's save.
    WriteFile(f.programDir.Path(), "next.ini", ReadFile(f.ProfilePath()));
    ASSERT_EQ(std::rename((f.programDir.Path() + "/next.ini").c_str(), f.ProfilePath().c_str()), 0);
    for (int i = 0; i < kFiles; ++i) WriteFile(localDir.Path(), rel(i), "local " + rel(i), kT - 100);
  };
  auto check = [&](bool) {
    const std::string text = ReadFile(f.ProfilePath());
    const std::string stamps = text.substr(text.find("[Tessarine]\r\n") + 13);
    for (size_t pos = 0; pos < stamps.size();) {
      const size_t eol = stamps.find("\r\n", pos);
      ASSERT_NE(eol, std::string::npos) << "torn end: " << stamps.substr(pos);
      const std::string line = stamps.substr(pos, eol - pos);
      ASSERT_TRUE(line.starts_with("s/f1") && line.find(".txt=" + test::StampAt(kT)) == 6 &&
                  line.size() == 6 + 5 + test::StampAt(kT).size())
          << "torn line: " << line;
      pos = eol + 2;
    }
    ASSERT_EQ(SyncAt(kT + 1), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
    EXPECT_EQ(test::Snapshot(localDir.Path()), test::Snapshot(removableDir.Path()));
    for (int i = 0; i < kFiles; ++i) EXPECT_NE(test::FreshStampOf(f, rel(i)), "") << rel(i);
  };
  // Each write of the profile in turn (the batches of stamps among them); the records'
  // writes between them are the other test's.
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at profile write " + std::to_string(at));
    setUp();
    fs.Clear();
    int calls = 0;
    for (test::FsOp op : {test::FsOp::WriteAt, test::FsOp::ReplaceFileAtomically})
      fs.OnCall(op, [&](const std::string& path) {
        if (path == f.ProfilePath() && ++calls == at) kill(getpid(), SIGKILL);
      });
    const bool killed = test::KilledInChild([&] { SyncAt(kT); });
    fs.Clear();
    check(killed);
    if (HasFatalFailure() || !killed) break;
    ASSERT_LT(at, kFiles);
  }
}

}  // namespace
}  // namespace tess
