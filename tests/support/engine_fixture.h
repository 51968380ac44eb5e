#pragma once
// An engine context for tests: a fresh program folder holding the current profile
// "test", the recording fakes of fakes.h, and a file system (the real one unless a test
// hands in its own, for example a FaultInjectingFileSystem over RealFileSystem()).
// The profile store goes through the same file system as the engine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/context.h"
#include "engine/file_list.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/drive_marker.h"
#include "platform/filesystem.h"
#include "profiles/copy_records.h"
#include "profiles/profile_store.h"
#include "support/fakes.h"
#include "support/fake_mount.h"
#include "support/fault_fs.h"
#include "support/tree.h"

namespace tess::test {

// One real (posix) file system shared by the tests of a process.
FileSystem& RealFileSystem();

// A clock that stands where the test puts it (unix seconds).
class FixedClock : public Clock {
 public:
  explicit FixedClock(int64_t unixSeconds) : at(unixSeconds) {}
  DateTime Now() const noexcept override { return DateFromUnix(at); }
  int64_t at;
};

// The moment a scenario's clock stands at unless the test moves it: an hour after the
// fixture was made, so that it is later than every file the test writes "now", and the
// same for every run of the test.
int64_t ScenarioClockStart();

class EngineFixture {
 public:
  EngineFixture();                          // the real file system
  explicit EngineFixture(FileSystem& fs);   // fs must outlive the fixture
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  TempDir programDir;                 // the program folder; profiles live here
  // The user's data folder of the run's home trash, and the trash's clock: a run never
  // fills the real user's trash, and a DeletionDate is kTrashClock in local time.
  static constexpr int64_t kTrashClock = 1767225600;  // 2026-01-01 00:00:00 UTC
  TempDir dataHome;
  TrashPlaces trashPlaces;
  std::string profileName = "test";  // the current profile (change freely)
  FileSystem& fs;
  ProfileStore profile;
  RecordingLogPane log;
  ScriptedPrompter prompt;
  RecordingEventLog events;
  EngineContext ctx;

  // The current profile file's path.
  std::string ProfilePath() const { return profile.ProfilePath(); }
};

// One run of f's context over the two roots (each ending in "/").
RunEnd Sync(EngineFixture& f, const std::string& local, const std::string& removable,
            bool checkOnly = false);
// The texts of the questions f's prompter was asked, in order.
std::vector<std::string> Prompts(const EngineFixture& f);
// The pane's completion line of a run at unix time at, with its line break.
std::string CompletionLine(int64_t at);

// A run's setting: a local and a removable tree beside an engine context whose file
// system can be given faults, and whose run reads a clock that stands still (clock.at).
// L() and R() are the roots as a run takes them. fs.AddMount(removableDir.Path()) puts
// the removable tree on a drive of its own.
struct TwoTrees {
  FakeMountFs fs{RealFileSystem()};
  EngineFixture f{fs};
  TempDir localDir, removableDir;
  FixedClock clock{ScenarioClockStart()};

  TwoTrees() { f.ctx.Time = &clock; }
  TwoTrees(const TwoTrees&) = delete;
  TwoTrees& operator=(const TwoTrees&) = delete;

  // One run over L() and R() (or the roots given).
  RunEnd Sync(bool checkOnly = false) { return SyncOn(L(), R(), checkOnly); }
  RunEnd SyncOn(const std::string& local, const std::string& removable,
                bool checkOnly = false) {
    return test::Sync(f, local, removable, checkOnly);
  }
  // The pane's lines below its completion line (when it has one), oldest first.
  std::vector<std::string> Lines() const;
  // The pane's text below a completion line at the clock's moment; "(not completed)" +
  // the text when it has none, "(bad completion line)" + the text when it has another.
  std::string PaneText() const;
  // The texts of the questions asked, in order.
  std::vector<std::string> Prompts() const { return test::Prompts(f); }
  // The completion line of a run at the clock's moment.
  std::string Completion() const { return CompletionLine(clock.at); }

  std::string L() const { return localDir.Path() + "/"; }
  std::string R() const { return removableDir.Path() + "/"; }
  std::string LocalTree() const { return Snapshot(localDir.Path()); }
  std::string RemovableTree() const { return Snapshot(removableDir.Path()); }

  // The current profile with both roots and the given lines of the stamp section, paired
  // with the removable tree (its marker written there), as after a first run.
  void Profile(const std::string& stampLines) {
    WriteFile(removableDir.Path(), kDriveMarkerName, std::string("id=") + kPairId + "\n");
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\nDriveId=" + kPairId +
                  "\r\n[Tessarine]\r\n" + stampLines);
  }
  static constexpr const char* kPairId = "0123456789abcdef0123456789abcdef";
  // Both trees empty again and the run's records gone, for a test that starts over.
  void StartOver() {
    RemoveTree(localDir.Path());
    RemoveTree(removableDir.Path());
    MakeDirs(localDir.Path());
    MakeDirs(removableDir.Path());
    (void)unlink(CopyRecordsPathFor(f.ProfilePath()).c_str());
  }
  // The same without a pairing: a profile made before, or by hand, or a run on other roots.
  void UnpairedProfile(const std::string& stampLines) {
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n[Tessarine]\r\n" +
                  stampLines);
  }
};

// The paths of list, in its order.
inline std::vector<std::string> PathsOf(const FileList& list) {
  std::vector<std::string> paths;
  paths.reserve(list.Count());
  for (size_t i = 0; i < list.Count(); ++i) paths.push_back(list.PathAt(i));
  return paths;
}

// Adds each of paths to list (times and sizes 0); every one must be taken.
inline void AddPaths(FileList& list, const std::vector<std::string>& paths) {
  for (std::string p : paths) {
    const size_t hash = FileList::KeyHash(p);
    ASSERT_TRUE(list.Add(std::move(p), 0, hash)) << p;
  }
}

}  // namespace tess::test
