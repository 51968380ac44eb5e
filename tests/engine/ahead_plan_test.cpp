// Copies made ahead are placed on one look at their root and folder per folder (at most
// a batch of copies, or a second): a root taken away halfway still ends the run before
// any copy goes where the root's path now leads, the copies placed meanwhile go to the
// drive they were meant for with nothing stamped that is not there, and a kill at any
// placement or write leaves nothing that the next run cannot finish without a question.

#include "engine/ahead_plan.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::kT;
using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 20;

std::string Rel(int folder, int k) {
  return "d" + std::to_string(folder) + "/f" + std::to_string(k) + ".txt";
}

struct AheadTrees : test::TwoTrees {
  TempDir outside;
  std::string away() const { return removableDir.Path() + ".away"; }

  AheadTrees() {
    fs.MakeCopiesAhead(true);
    f.ctx.CopyThreads = 4;
    f.ctx.AwaitCopiesAhead = true;  // the placements come from the pool on a busy machine too
  }
  // A first run's trees: the local files, an empty drive folder, a profile without
  // stamps, put in place by rename (the store of this process saw the one before, and a
  // file written over in place would be taken for an editor's save). With inStep, each
  // folder holds a stamped file on both sides already, so that no copy needs to make
  // its folder and every copy can come from the pool.
  void FirstRun(int folders, int files, bool inStep = false) {
    StartOver();
    std::string stamps;
    for (int d = 0; d < folders; ++d) {
      for (int k = 0; k < files; ++k) WriteFile(localDir.Path(), Rel(d, k), "local " + Rel(d, k), kT + k);
      if (!inStep) continue;
      const std::string kept = "d" + std::to_string(d) + "/kept.txt";
      WriteFile(localDir.Path(), kept, "kept", kT);
      WriteFile(removableDir.Path(), kept, "kept", kT);
      stamps += kept + "=" + test::StampAt(kT + 10) + "\r\n";
    }
    WriteFile(f.programDir.Path(), "next.ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n[Tessarine]\r\n" + stamps);
    ASSERT_EQ(std::rename((f.programDir.Path() + "/next.ini").c_str(), f.ProfilePath().c_str()), 0);
  }
  // Every file that has a stamp is on the drive (drive) with the local content, and the
  // drive holds no temporary file.
  void ExpectStampedOnDrive(const std::string& drive, int folders, int files) {
    EXPECT_EQ(Snapshot(drive).find(".tessarine-"), std::string::npos) << Snapshot(drive);
    for (int d = 0; d < folders; ++d)
      for (int k = 0; k < files; ++k) {
        const std::string rel = Rel(d, k);
        if (test::FreshStampOf(f, rel).empty()) continue;
        EXPECT_EQ(access((drive + "/" + rel).c_str(), F_OK) == 0 ? ReadFile(drive + "/" + rel) : "",
                  "local " + rel)
            << "stamped, not on the drive";
      }
  }
  // The next run brings the trees in step without a question, and the run after it
  // finds nothing to do: the records of the copies say what the drive shows.
  void ExpectTheNextRunsFinish() {
    f.prompt.calls.clear();
    clock.at += 10;
    ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
    EXPECT_EQ(Snapshot(localDir.Path()), Snapshot(removableDir.Path()));
    clock.at += 10;
    ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(Lines().empty()) << f.log.Text();
  }
};

TEST(AheadPlanPlacing, ARootTakenAwayHalfwayEndsTheRunWithinItsFolderAndLosesNothing) {
  const struct {
    const char* name;
    std::function<void(AheadTrees&)> takeAway;  // the drive folder goes to away()
    std::function<void(AheadTrees&)> expectNothingThere;
  } rows[] = {
      {"swapped for an empty folder",
       [](AheadTrees& t) { test::MakeDirs(t.removableDir.Path()); },
       [](AheadTrees& t) { EXPECT_EQ(Snapshot(t.removableDir.Path()), ""); }},
      {"replaced by a link to a folder outside both trees",
       [](AheadTrees& t) {
         ASSERT_EQ(symlink(t.outside.Path().c_str(), t.removableDir.Path().c_str()), 0);
       },
       [](AheadTrees& t) { EXPECT_EQ(Snapshot(t.outside.Path()), ""); }},
      {"pulled",
       [](AheadTrees&) {},
       [](AheadTrees& t) { EXPECT_NE(access(t.removableDir.Path().c_str(), F_OK), 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AheadTrees t;
    t.FirstRun(kFolders, kFilesPerFolder, true);
    // Halfway through the second folder's copies, between two placements.
    std::vector<std::string> placing;
    size_t swappedAt = 0;
    t.fs.OnCall(FsOp::PlaceCopy, [&](const std::string& path) {
      placing.push_back(path.substr(t.R().size()));
      if (placing.size() != kFilesPerFolder + kFilesPerFolder / 2) return;
      swappedAt = placing.size();
      ASSERT_EQ(std::rename(t.removableDir.Path().c_str(), t.away().c_str()), 0);
      row.takeAway(t);
    });
    ASSERT_EQ(t.Sync(), RunEnd::Failed) << t.f.log.Text();
    t.fs.Clear();
    ASSERT_GT(swappedAt, 0u);
    ASSERT_EQ(t.f.events.entries.size(), 1u);
    EXPECT_TRUE(t.f.events.entries[0].ends_with("  [76] " + DescriptionOf(76)));
    row.expectNothingThere(t);
    // What was placed after the root went is on the drive meant, in the folder in hand.
    const std::string swapFolder = FolderPartWithSep(placing[swappedAt - 1]);
    std::set<std::string> after;
    for (size_t i = swappedAt - 1; i < placing.size(); ++i)
      if (access((t.away() + "/" + placing[i]).c_str(), F_OK) == 0) after.insert(placing[i]);
    EXPECT_LE(after.size(), AheadPlan::kPlacesPerLook);
    for (const std::string& rel : after) EXPECT_EQ(FolderPartWithSep(rel), swapFolder) << rel;
    t.ExpectStampedOnDrive(t.away(), kFolders, kFilesPerFolder);

    // The drive back where it was: the next run finishes the work.
    test::RemoveTree(t.removableDir.Path());
    (void)unlink(t.removableDir.Path().c_str());
    ASSERT_EQ(std::rename(t.away().c_str(), t.removableDir.Path().c_str()), 0);
    t.ExpectTheNextRunsFinish();
  }
}

// A kill before any placement of a copy made ahead, or at any write after it (its record,
// the stamps): the next run finishes without a question, and the one after it finds the
// records true.
TEST(AheadPlanPlacing, AKillAtAnyPlacementOrWriteLeavesNothingTheNextRunCannotFinish) {
  constexpr int kFolders2 = 2, kFiles2 = 10;
  AheadTrees t;
  test::KillAtEachCall(
      t.fs, {FsOp::PlaceCopy, FsOp::WriteAt, FsOp::ReplaceFileAtomically}, "placing or write",
      4 * kFolders2 * kFiles2 + 20, [&] { t.FirstRun(kFolders2, kFiles2); }, [&] { t.Sync(); },
      [&](bool) {
        t.ExpectStampedOnDrive(t.removableDir.Path(), kFolders2, kFiles2);
        t.ExpectTheNextRunsFinish();
      });
}

}  // namespace
}  // namespace tess
