// A run stopped by the user between two files, and the progress it reports on the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kCompletionHead;
using test::kStopHead;
using test::ReadFile;
using test::Snapshot;
using test::WriteFile;

struct Report {
  RunPhase phase;
  size_t done, total;
  std::string folder;
};

// Records every report and asks for a stop once stopAfter files of the passes have
// been reported (never when stopAfter is negative).
class StoppingProgress : public RunProgress {
 public:
  explicit StoppingProgress(int stopAfter) : stopAfter_(stopAfter) {}
  void Report(RunPhase phase, size_t done, size_t total, std::string_view folder) override {
    reports.push_back({phase, done, total, std::string(folder)});
    if (phase != RunPhase::Listing) ++files_;
  }
  bool StopRequested() const override { return stopAfter_ >= 0 && files_ >= stopAfter_; }
  std::vector<struct Report> reports;

 private:
  int stopAfter_;
  int files_ = 0;
};

class SyncStopTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  RunEnd SyncStoppedBy(StoppingProgress& progress) {
    f.ctx.Progress = &progress;
    return Sync();
  }
  // The names of the files in the local list order the run reported.
  std::vector<std::string> ReportedFiles(const StoppingProgress& p, RunPhase phase) const {
    std::vector<std::string> out;
    for (const auto& r : p.reports)
      if (r.phase == phase) out.push_back(r.folder);
    return out;
  }
};

// Stopped after n files of the local pass: exactly those n are copied, each with its
// stamp; the others are untouched; the stop line stands where the completion line would.
TEST_F(SyncStopTest, StopInTheLocalPassKeepsWhatWasDoneWithItsStamps) {
  for (int stopAfter : {1, 2, 3}) {
    SCOPED_TRACE(stopAfter);
    for (const std::string& dir : {localDir.Path(), removableDir.Path()}) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directory(dir);
    }
    std::filesystem::remove(f.ProfilePath());
    for (const char* rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "d.txt"})
      WriteFile(localDir.Path(), rel, rel);

    StoppingProgress progress(stopAfter);
    EXPECT_EQ(SyncStoppedBy(progress), RunEnd::Cancelled);

    const std::string log = f.log.Text();
    ASSERT_TRUE(log.starts_with(kStopHead)) << log;
    const size_t eol = log.find("\r\n");
    DateTime when;
    EXPECT_TRUE(ParseDateTime(log.substr(kStopHead.size(), eol - kStopHead.size()), when));
    EXPECT_EQ(log.find(kCompletionHead), std::string::npos);

    // The files copied are the ones whose lines the pane holds, each with a stamp.
    int copied = 0;
    for (const char* rel : {"a.txt", "sub/b.txt", "sub/deep/c.txt", "d.txt"}) {
      const bool there = std::filesystem::exists(removableDir / rel);
      const bool logged = log.find(std::string(rel) + "  リムーバブルへコピー") != std::string::npos;
      EXPECT_EQ(there, logged) << rel;
      EXPECT_EQ(there, !f.profile.ReadStampText(rel).empty()) << rel;
      if (there) {
        EXPECT_EQ(ReadFile(removableDir / rel), rel);
        ++copied;
      }
    }
    EXPECT_EQ(copied, stopAfter);
    // No half-made copy is left beside its target.
    EXPECT_EQ(Snapshot(removableDir.Path()).find(".tessarine-"), std::string::npos);
  }
}

// Stopped in the removable pass after a deletion on the drive: the deletion's stamp is
// dropped as when the run completes, the copy before it keeps its stamp.
TEST_F(SyncStopTest, StopInTheRemovablePassSettlesDroppedStamps) {
  WriteFile(removableDir.Path(), "gone.txt", "x");
  WriteFile(removableDir.Path(), "new.txt", "y");
  WriteFile(removableDir.Path(), "later.txt", "z");
  WriteFile(f.programDir.Path(), f.profileName + ".ini",
            "[Tessarine]\r\ngone.txt=" + FormatDateTime(clock.Now()) + "\r\n");

  StoppingProgress progress(2);
  EXPECT_EQ(SyncStoppedBy(progress), RunEnd::Cancelled);
  ASSERT_TRUE(f.log.Text().starts_with(kStopHead)) << f.log.Text();

  // Which two came first is the folder's order; each of the two is settled.
  int settled = 0;
  if (!std::filesystem::exists(removableDir / "gone.txt")) {
    EXPECT_TRUE(f.profile.ReadStampText("gone.txt").empty());
    ++settled;
  } else {
    EXPECT_FALSE(f.profile.ReadStampText("gone.txt").empty());
  }
  for (const char* rel : {"new.txt", "later.txt"}) {
    const bool copied = std::filesystem::exists(localDir / rel);
    EXPECT_EQ(copied, !f.profile.ReadStampText(rel).empty()) << rel;
    settled += copied;
  }
  EXPECT_EQ(settled, 2);
}

// The reports: every listed folder of both roots, then one per file with the files of
// both lists as the total and the file's relative folder, counting on across the passes.
TEST_F(SyncStopTest, ReportsListingThenEveryFileOfBothPasses) {
  WriteFile(localDir.Path(), "sub/a.txt", "a");
  WriteFile(localDir.Path(), "b.txt", "b");
  WriteFile(removableDir.Path(), "r/c.txt", "c");

  StoppingProgress progress(-1);
  EXPECT_EQ(SyncStoppedBy(progress), RunEnd::Completed);

  std::vector<std::string> listed = ReportedFiles(progress, RunPhase::Listing);
  std::vector<std::string> folders{L(), L() + "sub/", R(), R() + "r/"};
  std::sort(listed.begin(), listed.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(listed, folders);

  std::vector<std::string> local = ReportedFiles(progress, RunPhase::LocalPass);
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::string>{"", "sub/"}));
  // After the local pass has copied b.txt and sub/a.txt, the removable list has them too.
  size_t expectedDone = 0;
  for (const auto& r : progress.reports) {
    if (r.phase == RunPhase::Listing) continue;
    EXPECT_EQ(r.total, 2u + 1u);
    EXPECT_EQ(r.done, expectedDone++);
  }
  EXPECT_EQ(ReportedFiles(progress, RunPhase::RemovablePass),
            (std::vector<std::string>{"r/"}));
}

// Without a progress port (the CLI) nothing changes: the run completes as before.
TEST_F(SyncStopTest, NoProgressPortRunsToCompletion) {
  WriteFile(localDir.Path(), "a.txt", "a");
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.log.Text().starts_with(kCompletionHead));
}

}  // namespace
}  // namespace tess
