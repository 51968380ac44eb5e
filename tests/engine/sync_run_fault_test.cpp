// Faults at every kind of call site of a sync run: disk full, I/O error, permission
// denied and a removable drive pulled in the middle of the run. Each run must report the
// failure and end, lose nothing, leave no half-written or temporary file and no stamp
// for a copy that did not complete; the next run without the fault must finish the work.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kCompletionHead;
using test::kT;
using test::ReadFile;
using test::SetMtime;
using test::Snapshot;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

const std::string kBothNew = kFirstPartBothNew;
const std::string kDeletion = "リムーバブルで削除されています。";
const std::string kMissingRemovableRoot = "リムーバブルのフォルダーが見つかりません。";

constexpr int kPullRemovable = 0;   // the drive is pulled
constexpr int kPullLocal = -1;      // the local tree goes away (an unmounted share)

// What the run must end with.
struct Outcome {
  RunEnd end;
  int number;  // the reported error number (Failed) or the folder message's (FolderNotCreated)
};

struct FaultCase {
  const char* name;
  FsOp op;
  // The path the fault is about: a relative path below the side's root, or "@profile"
  // for the profile file. With a pulled drive, "" on the removable side: any call.
  bool onRemovable;
  const char* rel;
  int err;         // kPullRemovable / kPullLocal: take that root away before the first
                   // call whose path starts with the path above, instead of failing it
  Outcome outcome;
  std::vector<MsgResult> answers;  // for the prompts the faulted run may show
};

std::ostream& operator<<(std::ostream& o, const FaultCase& c) { return o << c.name; }

class SyncFaultBase : public ::testing::Test, protected test::TwoTrees {
 protected:
  std::map<std::string, std::string> localBefore, removableBefore;
  std::string Pulled(const TempDir& root) const { return root.Path() + ".pulled"; }

  // new.txt and sub/new2.txt are new on the local side; both.txt changed there since
  // its stamp; drive/r.txt is new on the removable side in a folder the local side
  // lacks; gone.txt was deleted on the local side since its stamp; kept.txt is in step.
  void SetUp() override {
    localBefore = {{"new.txt", "new local"}, {"sub/new2.txt", "second new"},
                   {"both.txt", "changed locally"}, {"kept.txt", "in step"}};
    removableBefore = {{"both.txt", "old both"}, {"drive/r.txt", "from the drive"},
                       {"gone.txt", "deleted locally"}, {"kept.txt", "in step"}};
    for (const auto& [rel, c] : localBefore) WriteFile(localDir.Path(), rel, c, kT + 100);
    for (const auto& [rel, c] : removableBefore) WriteFile(removableDir.Path(), rel, c, kT + 5);
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() +
                  "\r\n; kept by every write\r\n[Tessarine]\r\nboth.txt=" + StampAt(kT + 10) +
                  "\r\ngone.txt=" + StampAt(kT + 10) + "\r\nkept.txt=" + StampAt(kT + 10) +
                  "\r\n");
    SetMtime(localDir / "kept.txt", kT + 5);
  }

  void Pull(const TempDir& root) {
    if (std::rename(root.Path().c_str(), Pulled(root).c_str()) != 0)
      throw std::runtime_error("cannot take " + root.Path() + " away");
  }
  void PutBack(const TempDir& root) {
    if (access(Pulled(root).c_str(), F_OK) != 0) return;
    test::RemoveTree(root.Path());  // a folder a run may have made in its place
    std::rename(Pulled(root).c_str(), root.Path().c_str());
  }
  void TearDown() override {
    PutBack(localDir);
    PutBack(removableDir);
  }

  // The report of a failed run: one event-log entry and the critical box, with number.
  void ExpectReported(int number) {
    const std::string detail = "  [" + std::to_string(number) + "] " + DescriptionOf(number);
    ASSERT_EQ(f.events.entries.size(), 1u);
    EXPECT_TRUE(f.events.entries[0].starts_with("同期処理")) << f.events.entries[0];
    EXPECT_TRUE(f.events.entries[0].ends_with(detail)) << f.events.entries[0];
    ASSERT_FALSE(f.prompt.calls.empty());
    // The box names the file and its side after the detail, where there is one.
    EXPECT_TRUE(f.prompt.calls.back().text.starts_with(detail)) << f.prompt.calls.back().text;
    EXPECT_EQ(f.prompt.calls.back().icon, MsgIcon::Critical);
  }

  // Files of a tree below root: rel -> content; fails on any hidden file.
  std::map<std::string, std::string> Files(const std::string& root) {
    std::map<std::string, std::string> files;
    std::istringstream in(Snapshot(root));
    std::string line;
    while (std::getline(in, line)) {
      if (line.ends_with("/")) continue;
      const size_t eq = line.find('=');
      const std::string rel = line.substr(0, eq);
      const std::string name = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
      EXPECT_NE(name[0], '.') << "hidden file left in " << root << ": " << rel;
      files[rel] = line.substr(eq + 1);
    }
    return files;
  }

  // Nothing lost, nothing half-written, every stamp of this run belongs to a complete
  // copy, every line of the profile kept.
  void CheckInvariants(const std::string& localRoot, const std::string& removableRoot) {
    const auto local = Files(localRoot);
    const auto removable = Files(removableRoot);
    auto allowed = [&](const std::string& rel, const std::string& content) {
      auto a = localBefore.find(rel), b = removableBefore.find(rel);
      return (a != localBefore.end() && a->second == content) ||
             (b != removableBefore.end() && b->second == content);
    };
    for (const auto& [rel, c] : local) EXPECT_TRUE(allowed(rel, c)) << "local " << rel << "=" << c;
    for (const auto& [rel, c] : removable)
      EXPECT_TRUE(allowed(rel, c)) << "removable " << rel << "=" << c;
    for (const auto& [rel, c] : localBefore) EXPECT_TRUE(local.count(rel)) << "lost local " << rel;
    for (const auto& [rel, c] : removableBefore) {
      if (rel != "gone.txt") {
        EXPECT_TRUE(removable.count(rel)) << "lost removable " << rel;
      }
    }

    const std::string profile = ReadFile(f.ProfilePath());
    for (const char* kept : {"[Path]\r\n", "\r\n; kept by every write\r\n", "[Tessarine]\r\n"})
      EXPECT_NE(profile.find(kept), std::string::npos) << kept << " lost:\n" << profile;
    EXPECT_NE(profile.find("Local=" + L() + "\r\n"), std::string::npos) << profile;
    EXPECT_NE(profile.find("Remove=" + R() + "\r\n"), std::string::npos) << profile;
    EXPECT_TRUE(profile.ends_with("\r\n")) << profile;
    for (const std::string rel : {"new.txt", "sub/new2.txt", "both.txt", "drive/r.txt", "kept.txt"}) {
      const std::string stamp = f.profile.ReadStampText(rel);
      DateTime d;
      if (stamp.empty()) continue;
      EXPECT_TRUE(ParseDateTime(stamp, d)) << rel << "=" << stamp;
      if (stamp == StampAt(kT + 10)) continue;  // as before the run
      EXPECT_TRUE(local.count(rel) && removable.count(rel) && local.at(rel) == removable.at(rel))
          << "stamp for a copy that did not complete: " << rel;
    }
  }

  // Runs without faults until the trees are in step. Every prompt must be the both-new
  // prompt for a file whose copies are equal (its stamp write had failed).
  void FinishTheWork() {
    fs.Clear();
    PutBack(localDir);
    PutBack(removableDir);
    for (int run = 0; run < 2; ++run) {
      f.prompt.calls.clear();
      for (int i = 0; i < 8; ++i) f.prompt.Answer(MsgResult::Yes);
      ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
      for (const auto& call : f.prompt.calls) {
        ASSERT_TRUE(call.text.starts_with(kBothNew)) << call.text;
        const size_t b = call.text.find("\r", call.text.find("どちらを優先しますか？")) + 1;
        const std::string rel = call.text.substr(b, call.text.find('\r', b) - b);
        EXPECT_EQ(ReadFile(L() + rel), ReadFile(R() + rel)) << rel;
      }
    }
    // In step: the last run had nothing to decide.
    EXPECT_EQ(f.log.Text().find("\r\n") + 2, f.log.Text().size()) << f.log.Text();
    std::map<std::string, std::string> want = localBefore;
    want["drive/r.txt"] = removableBefore["drive/r.txt"];
    EXPECT_TRUE(Files(localDir.Path()) == want);
    EXPECT_TRUE(Files(removableDir.Path()) == want);
  }
};

class SyncRunFaults : public SyncFaultBase, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SyncRunFaults, ReportsEndsAndLosesNothing) {
  const FaultCase& c = GetParam();
  const std::string path = std::string(c.rel) == "@profile" ? f.ProfilePath()
                           : (c.onRemovable ? R() : L()) + c.rel;
  bool pulled = false;
  if (c.err > 0) {
    fs.FailWhen(c.op, [path](const std::string& p) { return p == path; }, c.err);
  } else {
    // A root pulled at a moment of one tree's listing: the other tree is gathered at the
    // same time, so whether it was read before the pull is a race (as with a real
    // drive). One listing thread gives the moment a fixed place.
    f.ctx.ListThreads = 1;
    const TempDir& root = c.err == kPullLocal ? localDir : removableDir;
    fs.OnCall(c.op, [this, path, &pulled, &root](const std::string& p) {
      if (!pulled && p.starts_with(path)) {
        pulled = true;
        Pull(root);
      }
    });
  }
  for (MsgResult a : c.answers) f.prompt.Answer(a);

  RunEnd end;
  try {
    end = Sync();
  } catch (const std::logic_error& e) {  // a prompt the case does not expect
    FAIL() << e.what();
  }
  EXPECT_EQ(end, c.outcome.end) << f.log.Text();

  const std::string number = std::to_string(c.outcome.number);
  if (c.outcome.end == RunEnd::Failed) {
    ExpectReported(c.outcome.number);
  } else if (c.outcome.end == RunEnd::FolderNotCreated) {
    EXPECT_TRUE(f.events.entries.empty());
    ASSERT_FALSE(f.prompt.calls.empty());
    EXPECT_EQ(f.prompt.calls.back().text, number + ":" + DescriptionOf(c.outcome.number));
  } else {
    EXPECT_TRUE(f.events.entries.empty());
  }
  EXPECT_FALSE(f.log.Text().starts_with(kCompletionHead) && end != RunEnd::Completed);

  auto now = [&](const TempDir& root) {
    return access(Pulled(root).c_str(), F_OK) == 0 ? Pulled(root) : root.Path();
  };
  CheckInvariants(now(localDir), now(removableDir));
  if (pulled) {
    // Nothing was made where the root was.
    const TempDir& root = c.err == kPullLocal ? localDir : removableDir;
    EXPECT_NE(access(root.Path().c_str(), F_OK), 0) << "the run made the root again";
  }
  FinishTheWork();
}

const RunEnd kFailed = RunEnd::Failed;
const RunEnd kNoFolder = RunEnd::FolderNotCreated;

INSTANTIATE_TEST_SUITE_P(
    CallSites, SyncRunFaults,
    ::testing::Values(
        // listing
        FaultCase{.name = "ListLocalRootEio", .op = FsOp::ListFolder, .onRemovable = false,
                  .rel = "", .err = EIO, .outcome = {.end = kFailed, .number = 57}, .answers = {}},
        FaultCase{.name = "ListRemovableSubfolderEacces", .op = FsOp::ListFolder,
                  .onRemovable = true, .rel = "drive/", .err = EACCES,
                  .outcome = {.end = kFailed, .number = 70}, .answers = {}},
        // a subfolder that went away while listing: the root is there, so it is not made
        // again; making it once more is refused as existing
        FaultCase{.name = "ListSubfolderVanished", .op = FsOp::ListFolder, .onRemovable = false,
                  .rel = "sub/", .err = ENOENT, .outcome = {.end = kNoFolder, .number = 75},
                  .answers = {}},
        FaultCase{.name = "ListRemovablePulled", .op = FsOp::ListFolder, .onRemovable = true,
                  .rel = "drive/", .err = kPullRemovable,
                  .outcome = {.end = RunEnd::Cancelled, .number = 0}, .answers = {MsgResult::No}},
        // presence test of the local copy in the removable pass: never raises, a failure
        // reads as absent, and the drive's file is copied over nothing
        FaultCase{.name = "PresenceEio", .op = FsOp::FindOrdinaryFile, .onRemovable = false,
                  .rel = "drive/r.txt", .err = EIO,
                  .outcome = {.end = RunEnd::Completed, .number = 0}, .answers = {}},
        // the removable copies' presence comes from the listing; a copy found absent makes
        // the run look at the drive's root, which is gone
        FaultCase{.name = "PresenceRemovablePulled", .op = FsOp::StillPinned, .onRemovable = true,
                  .rel = "", .err = kPullRemovable, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}},
        // the local tree goes away in the removable pass: nothing is deleted on the drive
        FaultCase{.name = "PresenceLocalGone", .op = FsOp::FindOrdinaryFile, .onRemovable = false,
                  .rel = "", .err = kPullLocal, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}},
        // time read
        FaultCase{.name = "TimeEio", .op = FsOp::LastWriteTime, .onRemovable = false,
                  .rel = "both.txt", .err = EIO, .outcome = {.end = kFailed, .number = 57},
                  .answers = {}},
        FaultCase{.name = "TimeEacces", .op = FsOp::LastWriteTime, .onRemovable = false,
                  .rel = "new.txt", .err = EACCES, .outcome = {.end = kFailed, .number = 70},
                  .answers = {}},
        // times are read while listing: a drive pulled then is missing at its own listing,
        // and a profile with stamps asks before making its folder again
        FaultCase{.name = "TimeRemovablePulled", .op = FsOp::LastWriteTime, .onRemovable = false,
                  .rel = "", .err = kPullRemovable,
                  .outcome = {.end = RunEnd::Cancelled, .number = 0}, .answers = {MsgResult::No}},
        // copy
        FaultCase{.name = "CopyToRemovableEnospc", .op = FsOp::CopyFile, .onRemovable = true,
                  .rel = "new.txt", .err = ENOSPC, .outcome = {.end = kFailed, .number = 61},
                  .answers = {}},
        FaultCase{.name = "CopyToRemovableEio", .op = FsOp::CopyFile, .onRemovable = true,
                  .rel = "sub/new2.txt", .err = EIO, .outcome = {.end = kFailed, .number = 57},
                  .answers = {}},
        // a drive's copy that cannot be written belongs to that file: left out, the run goes on
        FaultCase{.name = "UpdateRemovableEacces", .op = FsOp::CopyFile, .onRemovable = true,
                  .rel = "both.txt", .err = EACCES,
                  .outcome = {.end = RunEnd::Completed, .number = 0},
                  .answers = {}},
        FaultCase{.name = "CopyToLocalEnospc", .op = FsOp::CopyFile, .onRemovable = false,
                  .rel = "drive/r.txt", .err = ENOSPC, .outcome = {.end = kFailed, .number = 61},
                  .answers = {}},
        FaultCase{.name = "CopyRemovablePulled", .op = FsOp::CopyFile, .onRemovable = true,
                  .rel = "", .err = kPullRemovable, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}},
        FaultCase{.name = "CopyToLocalLocalGone", .op = FsOp::CopyFile, .onRemovable = false,
                  .rel = "", .err = kPullLocal, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}},
        // delete: into the trash, or for good when no trash can take the file
        FaultCase{.name = "TrashEioDeletesForGood", .op = FsOp::RenameNoReplace,
                  .onRemovable = true, .rel = "gone.txt", .err = EIO,
                  .outcome = {.end = RunEnd::Completed, .number = 0}, .answers = {}},
        FaultCase{.name = "DeleteRemovablePulled", .op = FsOp::RenameNoReplace, .onRemovable = true,
                  .rel = "gone.txt", .err = kPullRemovable,
                  .outcome = {.end = kFailed, .number = 76}, .answers = {}},
        // folder creation: MakeFolderPath shows its own message, no report
        FaultCase{.name = "MakeFolderEacces", .op = FsOp::MakeFolder, .onRemovable = false,
                  .rel = "drive/", .err = EACCES, .outcome = {.end = kNoFolder, .number = 70},
                  .answers = {}},
        FaultCase{.name = "MakeFolderEnospc", .op = FsOp::MakeFolder, .onRemovable = false,
                  .rel = "drive/", .err = ENOSPC, .outcome = {.end = kNoFolder, .number = 61},
                  .answers = {}},
        FaultCase{.name = "MakeFolderRemovablePulled", .op = FsOp::MakeFolder, .onRemovable = false,
                  .rel = "drive/", .err = kPullRemovable, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}},
        // profile write: the copy stays, its stamp is missing (the next run asks)
        FaultCase{.name = "StampAppendEnospc", .op = FsOp::WriteAt, .onRemovable = false,
                  .rel = "@profile", .err = ENOSPC, .outcome = {.end = kFailed, .number = 61},
                  .answers = {}},
        FaultCase{.name = "StampAppendEio", .op = FsOp::WriteAt, .onRemovable = false,
                  .rel = "@profile", .err = EIO, .outcome = {.end = kFailed, .number = 57},
                  .answers = {}},
        FaultCase{.name = "StampRewriteEnospc", .op = FsOp::ReplaceFileAtomically,
                  .onRemovable = false, .rel = "@profile", .err = ENOSPC,
                  .outcome = {.end = kFailed, .number = 61}, .answers = {}},
        FaultCase{.name = "StampWriteRemovablePulled", .op = FsOp::WriteAt, .onRemovable = false,
                  .rel = "@profile", .err = kPullRemovable,
                  .outcome = {.end = kFailed, .number = 76}, .answers = {}},
        // the flush of the drive at the end
        FaultCase{.name = "FlushEio", .op = FsOp::SyncFileSystem, .onRemovable = true, .rel = "",
                  .err = EIO, .outcome = {.end = kFailed, .number = 57}, .answers = {}},
        FaultCase{.name = "FlushRemovablePulled", .op = FsOp::SyncFileSystem, .onRemovable = true,
                  .rel = "", .err = kPullRemovable, .outcome = {.end = kFailed, .number = 76},
                  .answers = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Real writes that stop part-way: the process's file-size limit makes the kernel write
// what fits and then refuse (EFBIG), as a drive that fills up does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing us
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_;
  sighandler_t oldHandler_;
};

using SyncPartialWrites = SyncFaultBase;

TEST_F(SyncPartialWrites, CopyThatStopsAfterWritingPartKeepsTheOldTarget) {
  const std::string big(200 << 10, 'x');
  localBefore["both.txt"] = big;
  WriteFile(localDir.Path(), "both.txt", big, kT + 100);
  RunEnd end;
  {
    FileSizeLimit limit(64 << 10);
    end = Sync();
  }
  EXPECT_EQ(end, RunEnd::Failed);
  ExpectReported(kErrDiskFull);
  EXPECT_TRUE(ReadFile(R() + "both.txt") == "old both");
  CheckInvariants(localDir.Path(), removableDir.Path());
  EXPECT_EQ(f.profile.ReadStampText("both.txt"), StampAt(kT + 10));
  FinishTheWork();
}

TEST_F(SyncPartialWrites, StampAppendThatStopsPartWayLeavesNoHalfLine) {
  const std::string before = ReadFile(f.ProfilePath());
  RunEnd end;
  {
    // Room for 16 more bytes of the profile: the first new stamp line is cut inside its
    // value ("new.txt=2026/12/").
    FileSizeLimit limit(before.size() + 16);
    end = Sync();
  }
  EXPECT_EQ(end, RunEnd::Failed);
  ExpectReported(kErrDiskFull);
  const std::string after = ReadFile(f.ProfilePath());
  EXPECT_TRUE(after.ends_with("\r\n")) << after;
  EXPECT_LE(after.size(), before.size() + 16);
  CheckInvariants(localDir.Path(), removableDir.Path());
  // The next run must not trip over a stamp text cut in half.
  FinishTheWork();
}

// A look at the profile's identity that fails once (a transient EIO or ENOMEM) must not
// make the store take the profile for missing and replace it with a new one.
TEST_F(SyncPartialWrites, ProfileStatFailingOnceLosesNoLine) {
  const std::string before = ReadFile(f.ProfilePath());
  fs.Clear();
  Sync();
  const int calls = fs.Calls(FsOp::StatIdentity);
  ASSERT_GT(calls, 3);
  for (int nth = 1; nth <= calls; ++nth) {
    SCOPED_TRACE(nth);
    test::RemoveTree(localDir.Path());
    test::RemoveTree(removableDir.Path());
    SetUp();
    fs.Clear();
    fs.FailAt(FsOp::StatIdentity, nth, EIO);
    // A stamp that cannot be read reads as none: answer the questions that brings.
    for (int i = 0; i < 8; ++i) f.prompt.Answer(MsgResult::Cancel);
    Sync();
    // Every line is still there, in its order; a stamp may carry a new value, and the
    // stamp of the file the run deleted may have gone.
    const std::string after = ReadFile(f.ProfilePath());
    size_t at = 0;
    for (size_t pos = 0; pos < before.size();) {
      const size_t eol = before.find("\r\n", pos);
      std::string line = before.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.starts_with("gone.txt=")) continue;
      if (line.find(".txt=") != std::string::npos) line = line.substr(0, line.find('=') + 1);
      const size_t found = after.find(line, at);
      ASSERT_NE(found, std::string::npos) << "lost: " << line << "\n" << after;
      at = found;
    }
  }
}

// The profile store's cheap writes (a new key written together with the comments after
// it, or appended) that stop part-way leave the file as it was.
TEST(ProfileWriteCutShort, LeavesTheFileAsItWas) {
  for (const std::string before :
       {"[Tessarine]\r\na.txt=1\r\n; a comment after the last entry\r\n\r\n",
        "[Tessarine]\r\na.txt=1\r\n"}) {
    SCOPED_TRACE(before);
    TempDir dir;
    WriteFile(dir.Path(), "p.ini", before);
    ProfileStore store(test::RealFileSystem(), dir.Path(), [] { return std::string("p"); });
    ASSERT_EQ(store.ReadStampText("a.txt"), "1");
    {
      FileSizeLimit limit(before.size() + 5);
      EXPECT_ERROR_VALUE(store.WriteProfileValue(kStampSection, "b.txt", "2026/12/22 01:02:03"),
                         kErrDiskFull, "Tessarine");
    }
    EXPECT_EQ(ReadFile(dir / "p.ini"), before);
    store.WriteProfileValue(kStampSection, "b.txt", "2");
    EXPECT_EQ(store.ReadStampText("b.txt"), "2");
    EXPECT_EQ(store.ReadStampText("a.txt"), "1");
  }
}

}  // namespace
}  // namespace tess
