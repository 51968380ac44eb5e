// Copies made ahead on a pool give the run that copies one file after the other: the
// same pane, event log, questions, trees and stamps, whatever the run meets on the way
// (a failed copy, a full drive, a question answered Cancel, a stop, an edit or a link
// made while a question waits), and no temporary file stays behind.

#include "engine/copy_ahead.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_ops.h"
#include "engine/sync_run.h"
#include "platform/paths.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/run_outcome.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kT;
using test::ReadFile;
using test::Snapshot;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

constexpr int kMany = 8;

// 12 folders of 3 subfolders of 6 small files, a file too large to be copied ahead, and
// files at the top: more copies than the pool holds at once, in many folders.
void MakeTree(const std::string& root) {
  test::WriteWideTree(root, 12, 3, 6, [](const std::string& folder, int k) {
    return k < 0 ? test::TreeFile{"top of " + folder, kT}
                 : test::TreeFile{folder + std::to_string(k), kT + k};
  });
  WriteFile(root, "d5/large.bin", std::string((CopyAhead::kMaxBytes) + 10, 'L'), kT);
  WriteFile(root, "a.txt", "at the top", kT);
}

class StopAfter : public RunProgress {
 public:
  explicit StopAfter(int files) : left_(files) {}
  void Report(RunPhase phase, size_t, size_t, std::string_view) override {
    if (phase != RunPhase::Listing) --left_;
  }
  bool StopRequested() const override { return left_ <= 0; }

 private:
  int left_;
};

// Everything a setting needs for one scenario; both settings build it alike, so that
// they meet the same readdir orders.
struct Trees : test::TwoTrees {
  TempDir outside;
  StopAfter stop{120};
  bool done = false;  // a hook's one change is made
  void Profile(const std::string& stampLines) { UnpairedProfile(stampLines); }
};

// The local files in the order the run takes them (a tree's own files after its
// subtrees, in readdir order): a scenario picks its files "halfway" from it.
std::vector<std::string> LocalOrder(const Trees& t) {
  EngineFixture f;
  FileList list;
  GetFileList(f.ctx, list, t.L(), "");
  return test::PathsOf(list);
}

struct Scenario {
  const char* name;
  std::function<void(Trees&)> build;  // both trees and the profile
  // The faults, hooks and answers of the run, given the local order.
  std::function<void(Trees&, const std::vector<std::string>&)> arm =
      [](Trees&, const std::vector<std::string>&) {};
  bool checkOnly = false;
  // Found in the pane, the event log or the questions of the run: it got to the point.
  const char* mark = "リムーバブルへコピー";
};

std::ostream& operator<<(std::ostream& o, const Scenario& s) { return o << s.name; }

// Runs a scenario with copyThreads threads that copy ahead.
test::RunOutcome RunWith(const Scenario& s, int copyThreads, Trees& t) {
  t.fs.MakeCopiesAhead(true);
  t.f.ctx.CopyThreads = copyThreads;
  s.build(t);
  const std::vector<std::string> order = LocalOrder(t);
  EXPECT_GT(order.size(), 200u);
  s.arm(t, order);
  const RunEnd end = t.Sync(s.checkOnly);
  return test::OutcomeOf(t.f, end, t.L(), t.R(), kT);
}

// A first run to an empty drive.
void FirstRun(Trees& t) {
  MakeTree(t.localDir.Path());
  t.Profile("");
}

// A drive in step with half the tree (stamped), copies changed on either side, new files
// on both, and a stamped file deleted on each side.
void InStepHalf(Trees& t) {
  MakeTree(t.localDir.Path());
  std::string stamps;
  for (int i = 0; i < 6; ++i) {
    const std::string d = "d" + std::to_string(i) + "/";
    WriteFile(t.removableDir.Path(), d + "top.txt", "top of " + d, kT);
    stamps += d + "top.txt=" + StampAt(kT) + "\r\n";
    for (int k = 0; k < 6; ++k) {
      const std::string rel = d + "e0/f" + std::to_string(k) + ".txt";
      WriteFile(t.removableDir.Path(), rel, d + "e0/" + std::to_string(k), kT + k);
      stamps += rel + "=" + StampAt(kT + 10) + "\r\n";
    }
  }
  WriteFile(t.localDir.Path(), "d1/e0/f2.txt", "edited here", kT + 100);
  WriteFile(t.removableDir.Path(), "d2/e0/f3.txt", "edited on the drive", kT + 100);
  for (int k = 0; k < 20; ++k)
    WriteFile(t.removableDir.Path(), "new/n" + std::to_string(k) + ".txt", "from the drive", kT);
  test::RemoveTree(t.localDir / "d3/e0/f1.txt");      // deleted here: goes on the drive
  test::RemoveTree(t.removableDir / "d4/e0/f4.txt");  // deleted there: asked about here
  t.Profile(stamps);
}

// What a run copies for the target rel on the drive fails with err.
void FailCopyTo(Trees& t, const std::string& rel, int err) {
  const std::string target = t.R() + rel;
  t.fs.FailWhen(FsOp::CopyFile, [target](const std::string& p) { return p == target; }, err);
}

const Scenario kScenarios[] = {
    {.name = "FirstRun", .build = FirstRun},
    {.name = "FirstRunDry", .build = FirstRun, .checkOnly = true},
    {.name = "BothWays",
     .build = InStepHalf,
     .arm = [](Trees& t, const auto&) { t.f.prompt.Answer(MsgResult::Yes); },
     .mark = "new/n7.txt  ローカルへコピー"},
    {.name = "ACopyFailsHalfway",
     .build = FirstRun,
     .arm = [](Trees& t, const auto& order) { FailCopyTo(t, order[100], EIO); },
     .mark = "[57]"},
    {.name = "TheDriveIsFullHalfway",
     .build = FirstRun,
     .arm = [](Trees& t, const auto& order) { FailCopyTo(t, order[150], ENOSPC); },
     .mark = "[61]"},
    // The drive's copy of a folder goes as soon as one file was copied into it, before
    // the next copy is made or placed (one from the pool goes into the folder it has
    // seen, without resolving it again): the next copy makes it again, as after any copy.
    {.name = "ATargetFolderIsGoneHalfway",
     .build = FirstRun,
     .arm =
         [](Trees& t, const auto& order) {
           const std::string placed = t.R() + order[100];
           const std::string folder = t.R() + FolderPartWithSep(order[100]);
           for (FsOp op : {FsOp::CopyFile, FsOp::PlaceCopy})
             t.fs.OnCall(op, [&t, placed, folder](const std::string&) {
               if (t.done || access(placed.c_str(), F_OK) != 0) return;
               t.done = true;
               test::RemoveTree(folder);
             });
         }},
    {.name = "AQuestionAnsweredCancel",
     .build = FirstRun,
     .arm =
         [](Trees& t, const auto& order) {
           WriteFile(t.removableDir.Path(), order[10], "the drive's own", kT + 50);
           t.f.prompt.Answer(MsgResult::Cancel);
         },
     .mark = kFirstPartBothNew},
    {.name = "StoppedHalfway",
     .build = FirstRun,
     .arm = [](Trees& t, const auto&) { t.f.ctx.Progress = &t.stop; },
     .mark = "<stopped>"},
    // While the first question waits: the next sources of its folder, copied ahead by
    // then, are rewritten (same size and time, so that only the change time tells), a
    // later target of that folder appears on the drive, and a target folder on the drive
    // (there from the start) becomes a link to a folder outside both trees.
    {.name = "EditsAndALinkWhileAQuestionWaits",
     .build = FirstRun,
     .arm =
         [](Trees& t, const auto& order) {
           size_t q = 10;  // the question: the first of five files of one folder
           while (FolderPartWithSep(order[q]) != FolderPartWithSep(order[q + 4])) ++q;
           WriteFile(t.removableDir.Path(), order[q], "the drive's own", kT + 50);
           const std::string linked = FolderPartWithSep(order[150]);
           WriteFile(t.removableDir.Path(), linked + "kept.txt", "stamped, gone here", kT);
           t.Profile(linked + "kept.txt=" + StampAt(kT + 10) + "\r\n");
           t.f.prompt.Answer(MsgResult::No);   // the question's file: the drive's copy wins
           t.f.prompt.Answer(MsgResult::Yes);  // the target that appeared: ours wins
           t.f.prompt.onAsk = [&t, order, q, linked](const std::string&) {
             if (t.done) return;
             t.done = true;
             for (size_t at : {q + 1, q + 2, q + 40}) {
               const std::string path = t.localDir / order[at];
               std::string text = ReadFile(path);
               text[0] = text[0] == 'X' ? 'Y' : 'X';
               WriteFile(t.localDir.Path(), order[at], text, test::Mtime(path));
             }
             WriteFile(t.removableDir.Path(), order[q + 3], "appeared on the drive", kT + 7);
             test::RemoveTree(t.removableDir / linked);
             ASSERT_EQ(symlink(t.outside.Path().c_str(),
                               (t.removableDir / linked.substr(0, linked.size() - 1)).c_str()),
                       0);
           };
         },
     .mark = "リンクを通るパスのため同期しません"},
};

class CopiesAhead : public ::testing::TestWithParam<Scenario> {};

TEST_P(CopiesAhead, GiveTheRunThatCopiesOneFileAfterTheOther) {
  Trees one, many;
  const test::RunOutcome a = RunWith(GetParam(), 1, one);
  const test::RunOutcome b = RunWith(GetParam(), kMany, many);
  test::ExpectSame(a, b);
  EXPECT_EQ(a.removable.find(".tessarine-"), std::string::npos) << a.removable;
  EXPECT_EQ(b.removable.find(".tessarine-"), std::string::npos) << b.removable;
  EXPECT_EQ(b.local.find(".tessarine-"), std::string::npos) << b.local;
  EXPECT_EQ(Snapshot(many.outside.Path()), "");
  EXPECT_EQ(one.done, many.done);
  // Each scenario reaches its point: one that ended early would prove little.
  EXPECT_NE((b.log + b.events + b.prompts).find(GetParam().mark), std::string::npos)
      << b.log << b.events;
}

INSTANTIATE_TEST_SUITE_P(Runs, CopiesAhead, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

// The pool really copies ahead in these runs (else the comparison above shows nothing):
// most copies of a first run are put in place from it, and every one was complete.
TEST(CopiesAhead, AFirstRunPlacesMostCopiesFromThePool) {
  Trees t;
  t.fs.MakeCopiesAhead(true);
  t.f.ctx.CopyThreads = kMany;
  t.f.ctx.AwaitCopiesAhead = true;
  FirstRun(t);
  ASSERT_EQ(t.Sync(), RunEnd::Completed)
      << t.f.log.Text();
  const int files = 12 * (1 + 3 * 6) + 2;
  EXPECT_GT(t.fs.Calls(FsOp::PlaceCopy), files / 2);
  EXPECT_EQ(Snapshot(t.localDir.Path()), Snapshot(t.removableDir.Path()));
}

// A real drive that fills up: the copies waiting in the pool hold space, and must not
// make a copy fail that one copy after the other would have made. A tmpfs of a few
// hundred KiB holds part of the tree; both settings stop at the same file.
TEST(CopiesAhead, AFullDriveStopsAtTheSameFile) {
  Trees probe;
  const std::string target = probe.removableDir / "drive";
  test::MakeDirs(target);
  if (mount("tessarine-test", target.c_str(), "tmpfs", 0, "size=400k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root";
  }
  umount(target.c_str());
  auto run = [](int threads, Trees& t) {
    const std::string drive = t.removableDir / "drive";
    test::MakeDirs(drive);
    EXPECT_EQ(mount("tessarine-test", drive.c_str(), "tmpfs", 0, "size=400k"), 0);
    t.fs.MakeCopiesAhead(true);
    t.f.ctx.CopyThreads = threads;
    for (int i = 0; i < 60; ++i)
      WriteFile(t.localDir.Path(), "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".dat",
                std::string(16 * 1024, static_cast<char>('a' + i % 26)), kT);
    WriteFile(t.f.programDir.Path(), t.f.profileName + ".ini",
              "[Path]\r\nLocal=" + t.L() + "\r\nRemove=" + drive + "/\r\n");
    const RunEnd end = t.SyncOn(t.L(), drive + "/");
    test::RunOutcome o = test::OutcomeOf(t.f, end, t.L(), drive + "/", kT);
    umount(drive.c_str());
    return o;
  };
  Trees one, many;
  const test::RunOutcome a = run(1, one);
  const test::RunOutcome b = run(kMany, many);
  ASSERT_EQ(a.end, RunEnd::Failed) << a.log;
  EXPECT_NE(a.events.find("[61]"), std::string::npos) << a.events;
  test::ExpectSame(a, b);
}

// The pool's size: the setting, else TESS_COPY_THREADS, else the machine's count, which
// gives at most two (more made a first run slower); 1 makes no copies ahead.
TEST(CopiesAhead, TakeTheirThreadCountFromTheSettingTheVariableOrTheMachine) {
  const char* saved = getenv("TESS_COPY_THREADS");
  const std::string keep = saved ? saved : "";
  EngineFixture f;
  const struct {
    int setting;
    const char* env;
    int want;  // 0: the machine's count, at most two
  } rows[] = {{0, nullptr, 0}, {5, nullptr, 5}, {0, "1", 1}, {0, "6", 6}, {3, "1", 3},
              {99, nullptr, kMaxCopyThreads}, {0, "x", 0}};
  const int machine = std::max(1, std::min<int>(std::thread::hardware_concurrency(), 2));
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.setting) + " / " + (r.env ? r.env : "-"));
    if (r.env) setenv("TESS_COPY_THREADS", r.env, 1); else unsetenv("TESS_COPY_THREADS");
    f.ctx.CopyThreads = r.setting;
    const int got = CopyThreadsFor(f.ctx);
    if (r.want)
      EXPECT_EQ(got, r.want);
    else
      EXPECT_TRUE(got >= 1 && got <= machine) << got;
  }
  if (saved) setenv("TESS_COPY_THREADS", keep.c_str(), 1); else unsetenv("TESS_COPY_THREADS");
}

}  // namespace
}  // namespace tess
