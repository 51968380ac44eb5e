// The listing read by one thread and by a pool gives the same run: the same lists, log
// lines, errors with their tag chains, questions, stamps and trees.

#include "engine/tree_listing.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_ops.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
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

// A tree wide and deep enough that a pool reads its folders out of walk order: 24
// folders of 4 subfolders of 3 files, with the names a listing leaves out or logs.
test::TreeFile WideFile(const std::string& folder, int k) {
  return {k < 0 ? "top " + folder : folder, kT};
}

void MakeLocalTree(const std::string& root) {
  test::WriteWideTree(root, 24, 4, 3, WideFile);
  WriteFile(root, "root.txt", "root", kT);
  WriteFile(root, "d3/e1/Readme.txt", "first", kT);    // differ in case alone
  WriteFile(root, "d3/e1/README.txt", "second", kT);
  WriteFile(root, "d4/e2/a=b.txt", "no key", kT);       // cannot be a profile key
  WriteFile(root, "d5/Debug/skipped.txt", "x", kT);     // build output below the top
  WriteFile(root, "Debug/listed.txt", "x", kT);         // ... listed at the top
  WriteFile(root, "d6/vssver.scc", "x", kT);
  WriteFile(root, "d7/.hidden", "x", kT);
  WriteFile(root, "ex/inner/left.txt", "x", kT);        // excluded by its folder key
  WriteFile(root, "d9/e0/changed.txt", "local edit", kT + 100);
  WriteFile(root, "d10/e0/f0.txt", "twin", kT);         // the drive spells it F0.TXT
}

// The drive holds the first half of the tree in step (stamped), a few files of its
// own, one changed copy, and stamped files deleted locally since.
void MakeRemovableTree(const std::string& root) {
  test::WriteWideTree(root, 12, 4, 3, WideFile);
  test::RemoveTree(root + "/d10/e0/f0.txt");
  WriteFile(root, "d10/e0/F0.TXT", "twin on the drive", kT);
  WriteFile(root, "d9/e0/changed.txt", "drive copy", kT);
  WriteFile(root, "d11/e3/f1.txt", "edited on the drive", kT + 100);
  for (int i = 0; i < 6; ++i) WriteFile(root, "only/r" + std::to_string(i) + ".txt", "r", kT);
  WriteFile(root, "gone/g1.txt", "deleted locally", kT);
  WriteFile(root, "gone/sub/g2.txt", "deleted locally", kT);
}

// Stamps of the drive's stamped files, and the exclusion key.
std::string StampSection() {
  std::string s = "[Tessarine]\r\n";
  for (int i = 0; i < 12; ++i) {
    const std::string d = "d" + std::to_string(i) + "/";
    s += d + "top.txt=" + StampAt(kT) + "\r\n";
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 3; ++k)
        s += d + "e" + std::to_string(j) + "/f" + std::to_string(k) + ".txt=" + StampAt(kT) +
             "\r\n";
  }
  s += "d9/e0/changed.txt=" + StampAt(kT) + "\r\n";
  s += "gone/g1.txt=" + StampAt(kT) + "\r\ngone/sub/g2.txt=" + StampAt(kT) + "\r\n";
  s += "ex/=1\r\n";
  return s;
}

// A fault for one run: the op fails with err for the folders (relative to a root)
// named, or the root itself is missing.
struct Fault {
  const char* name;
  bool onRemovable;
  std::vector<std::string> folders;  // relative folders whose listing fails
  int err;
  bool removeRoot = false;           // the side's root does not exist
  bool checkOnly = false;
  std::vector<MsgResult> answers = {};
};

std::ostream& operator<<(std::ostream& o, const Fault& f) { return o << f.name; }

// One setting of the run over its own copy of the trees, built the same way, so that
// both settings meet the same readdir orders.
class Setting {
 public:
  explicit Setting(int threads) { f.ctx.ListThreads = threads; }

  test::RunOutcome Run(const Fault& fault) {
    MakeLocalTree(localDir.Path());
    MakeRemovableTree(removableDir.Path());
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n" + StampSection());
    const std::string root = fault.onRemovable ? R() : L();
    if (fault.removeRoot) test::RemoveTree(root);
    std::set<std::string> failing;
    for (const std::string& rel : fault.folders) failing.insert(root + rel);
    if (!failing.empty())
      fs.FailWhen(FsOp::ListFolder, [failing](const std::string& p) { return failing.count(p) > 0; },
                  fault.err);
    for (MsgResult a : fault.answers) f.prompt.Answer(a);

    const RunEnd end = test::Sync(f, L(), R(), fault.checkOnly);
    return test::OutcomeOf(f, end, L(), R(), kT);
  }

 private:
  std::string L() const { return localDir.Path() + "/"; }
  std::string R() const { return removableDir.Path() + "/"; }

  FaultInjectingFileSystem fs{test::RealFileSystem()};
  EngineFixture f{fs};
  TempDir localDir, removableDir;
};

class OneAndManyThreads : public ::testing::TestWithParam<Fault> {};

TEST_P(OneAndManyThreads, GiveTheSameRun) {
  const Fault& fault = GetParam();
  Setting one(1), many(kMany);
  const test::RunOutcome a = one.Run(fault);
  const test::RunOutcome b = many.Run(fault);
  test::ExpectSame(a, b);
  if (!fault.folders.empty()) {
    ASSERT_EQ(a.end, RunEnd::Failed) << a.log;
    // The tag chain counts the levels down to the failing folder.
    EXPECT_TRUE(a.events.starts_with("同期処理>GetFileList>GetFileList>GetFileList<=")) << a.events;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OneAndManyThreads,
    ::testing::Values(
        Fault{.name = "FirstRunOverBothTrees", .onRemovable = false, .folders = {}, .err = 0},
        Fault{.name = "DryRun", .onRemovable = false, .folders = {}, .err = 0, .removeRoot = false,
              .checkOnly = true},
        Fault{.name = "LocalFolderTwoDownFails", .onRemovable = false, .folders = {"d17/e2/"},
              .err = EACCES},
        Fault{.name = "RemovableFolderTwoDownFails", .onRemovable = true, .folders = {"d8/e3/"},
              .err = EIO},
        // Several failures: the first in walk order is the one reported, whichever a
        // reader meets first.
        Fault{.name = "SeveralLocalFoldersFail", .onRemovable = false,
              .folders = {"d2/e3/", "d20/e0/", "d11/e1/", "d6/e2/"}, .err = EIO},
        // A missing root: the question comes after the local listing, and the drive is
        // listed afresh after the folder is made (every stamped file then looks deleted).
        Fault{.name = "RemovableRootMissingCancelled", .onRemovable = true, .folders = {}, .err = 0,
              .removeRoot = true, .checkOnly = false, .answers = {MsgResult::Cancel}},
        Fault{.name = "LocalRootMissingDryRun", .onRemovable = false, .folders = {}, .err = 0,
              .removeRoot = true, .checkOnly = true},
        Fault{.name = "LocalRootMissingCancelled", .onRemovable = false, .folders = {}, .err = 0,
              .removeRoot = true, .checkOnly = false, .answers = {MsgResult::Cancel}}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// The drive's tree is gathered from the start of the run, before its root is pinned. A
// drive swapped in between (another folder under the same path when the pin is taken)
// must not lend its listing to the pinned one: that tree is listed afresh.
TEST(TreeListing, ATreeGatheredBeforeAnotherFolderWasPinnedIsListedAfresh) {
  for (int threads : {1, kMany}) {
    SCOPED_TRACE(threads);
    FaultInjectingFileSystem fs(test::RealFileSystem());
    EngineFixture f(fs);
    f.ctx.ListThreads = threads;
    TempDir localDir, drives;
    const std::string R = drives.Path() + "/R/", other = drives.Path() + "/other/";
    WriteFile(drives.Path(), "R/old/x.txt", "on the drive that went", kT);
    WriteFile(drives.Path(), "other/new/y.txt", "on the drive that came", kT);
    bool swapped = false;
    fs.OnCall(FsOp::PinFolder, [&](const std::string& path) {
      if (swapped || path != R) return;
      swapped = true;
      ASSERT_EQ(rename(R.c_str(), (drives.Path() + "/gone").c_str()), 0);
      ASSERT_EQ(rename(other.c_str(), R.c_str()), 0);
    });
    ASSERT_EQ(test::Sync(f, localDir.Path() + "/", R), RunEnd::Completed)
        << f.log.Text();
    EXPECT_TRUE(swapped);
    EXPECT_EQ(Snapshot(localDir.Path()), "new/\nnew/y.txt=on the drive that came\n");
    EXPECT_EQ(f.log.Text().find("old/x.txt"), std::string::npos) << f.log.Text();
  }
}

// GetFileList over a tree of 120 folders, with every folder failing in turn: the same
// error, tags, entries before it and log lines with one thread and with a pool.
TEST(TreeListing, AFailureAtAnyFolderIsTheSameWithOneAndManyThreads) {
  TempDir tree;
  MakeLocalTree(tree.Path());
  const std::string root = tree.Path() + "/";
  std::vector<std::string> folders;
  {
    EngineFixture f;
    f.ctx.ListThreads = 1;
    FileList list;
    GetFileList(f.ctx, list, root, "");
    std::set<std::string> seen;
    for (const std::string& rel : test::PathsOf(list))
      if (seen.insert(FolderKeyOf(rel)).second && rel.find('/') != std::string::npos)
        folders.push_back(FolderKeyOf(rel));
  }
  ASSERT_GT(folders.size(), 100u);

  struct Result {
    std::optional<ErrorValue> error;
    std::vector<std::string> items;
    std::vector<int64_t> times;
    std::string log;
  };
  auto list = [&](int threads, const std::string& failing) {
    FaultInjectingFileSystem fs(test::RealFileSystem());
    fs.FailWhen(FsOp::ListFolder, [&](const std::string& p) { return p == root + failing; }, EIO);
    EngineFixture f(fs);
    f.ctx.ListThreads = threads;
    Result r;
    FileList l;
    r.error = test::ErrorRaisedBy([&] { GetFileList(f.ctx, l, root, ""); });
    r.items = test::PathsOf(l);
    for (size_t i = 0; i < l.Count(); ++i) r.times.push_back(l.LastWriteAt(i));
    r.log = f.log.Text();
    return r;
  };
  for (const std::string& failing : folders) {
    SCOPED_TRACE(failing);
    const Result one = list(1, failing), many = list(kMany, failing);
    ASSERT_TRUE(one.error && many.error);
    EXPECT_EQ(one.error->Number(), many.error->Number());
    EXPECT_EQ(one.error->Source(), many.error->Source());
    size_t depth = 0;
    for (char c : failing) depth += c == '/';
    std::string tags;
    for (size_t i = 0; i <= depth; ++i) tags += "GetFileList>";
    EXPECT_EQ(one.error->Source(), tags + "Tessarine");
    EXPECT_EQ(one.items, many.items);
    EXPECT_EQ(one.times, many.times);
    EXPECT_EQ(one.log, many.log);
  }
  const Result one = list(1, "none/"), many = list(kMany, "none/");
  EXPECT_FALSE(one.error || many.error);
  EXPECT_EQ(one.items, many.items);
  EXPECT_EQ(one.log, many.log);
}

// The setting, the environment variable and the machine, in that order; always 1 to 8.
TEST(TreeListing, ThreadCountComesFromTheSettingTheEnvironmentOrTheMachine) {
  const char* saved = getenv("TESS_LIST_THREADS");
  const std::string keep = saved ? saved : "";
  EngineFixture f;
  struct Row {
    int setting;
    const char* env;  // nullptr: unset
    int want;         // 0: the machine's count, capped
  };
  const Row rows[] = {
      {.setting = 0, .env = "1", .want = 1}, {.setting = 0, .env = "3", .want = 3},
      {.setting = 0, .env = "64", .want = kMaxListThreads}, {.setting = 2, .env = "1", .want = 2},
      {.setting = 1, .env = "6", .want = 1},
      {.setting = 99, .env = nullptr, .want = kMaxListThreads},
      {.setting = 0, .env = "0", .want = 0}, {.setting = 0, .env = "x", .want = 0},
      {.setting = 0, .env = "2x", .want = 0}, {.setting = 0, .env = nullptr, .want = 0},
      {.setting = 0, .env = "-4", .want = 0},
  };
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int machine = std::clamp(
      std::min(static_cast<int>(std::thread::hardware_concurrency()), CPU_COUNT(&set)), 1,
      kMaxListThreads);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.setting) + " " + (r.env ? r.env : "unset"));
    if (r.env) setenv("TESS_LIST_THREADS", r.env, 1); else unsetenv("TESS_LIST_THREADS");
    f.ctx.ListThreads = r.setting;
    EXPECT_EQ(ListThreadsFor(f.ctx), r.want ? r.want : machine);
  }
  if (saved) setenv("TESS_LIST_THREADS", keep.c_str(), 1); else unsetenv("TESS_LIST_THREADS");
}

}  // namespace
}  // namespace tess
