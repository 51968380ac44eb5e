// Hostile names and trees: every file either syncs correctly or is left out (or the run
// is reported) with a clear word, and nothing else is lost or changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "engine/file_ops.h"
#include "engine/sync_run.h"
#include "platform/drive_marker.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::Exists;
using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kClash;
using test::kT;
using test::kUnstorable;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class HostileTree : public ::testing::Test, protected test::TwoTrees {
 protected:

  void SetUp() override {
    WriteFile(f.programDir.Path(), f.profileName + ".ini",
              "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n");
  }

  // A fresh reader of the profile: the stamp of rel, "" when it has none.
  std::string StampOf(const std::string& rel) {
    return test::FreshStampOf(f, rel);
  }

  void ExpectPathsIntact() {
    ProfileStore fresh(test::RealFileSystem(), f.programDir.Path(),
                       [this] { return f.profileName; });
    EXPECT_EQ(fresh.ReadProfileValue(kPathSection, kLocalKey, ""), L());
    EXPECT_EQ(fresh.ReadProfileValue(kPathSection, kRemoveKey, ""), R());
  }
};

TEST_F(HostileTree, OddNamesSyncOrAreLeftOutWithALine) {
  struct Name {
    std::string rel;
    bool syncs;  // false: cannot be a profile key, left out with a line
  };
  const std::vector<Name> names = {
      {.rel = "caf\xe9.txt", .syncs = true},       // Latin-1, not UTF-8
      {.rel = "\xff\xfe\x80.bin", .syncs = true},  // no character at all
      {.rel = "sub/\xc3(.txt", .syncs = true},     // a broken sequence
      {.rel = "a=b.txt", .syncs = false},          // "=" ends the key
      {.rel = "sub/x=y", .syncs = false},
      {.rel = ";semi.txt", .syncs = false},        // a comment line
      {.rel = "sub/;semi.txt", .syncs = true},     // ";" inside the key is harmless
      {.rel = "[br].txt", .syncs = false},         // a section line
      {.rel = "sub/[br].txt", .syncs = true},
      {.rel = "x]y[z.txt", .syncs = true},
      {.rel = "\"quoted\".txt", .syncs = true},    // quotes come off values only
      {.rel = "sub/'single'.txt", .syncs = true},
      {.rel = " lead.txt", .syncs = false},        // blanks around a key are trimmed
      {.rel = "sub/ lead.txt", .syncs = true},
      {.rel = "trail.txt ", .syncs = false},
      {.rel = "tab\t.txt", .syncs = true},
      {.rel = "cr\rname.txt", .syncs = false},     // a line end
      {.rel = "lf\nname.txt", .syncs = false},
      {.rel = "sub/日本語 ファイル.txt", .syncs = true},
  };
  for (const auto& n : names) WriteFile(localDir.Path(), n.rel, "content of " + n.rel, kT);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  const std::vector<std::string> lines = Lines();
  const std::set<std::string> lineSet(lines.begin(), lines.end());
  for (const auto& n : names) {
    SCOPED_TRACE(n.rel);
    if (n.syncs) {
      ASSERT_TRUE(Exists(R() + n.rel));
      EXPECT_EQ(ReadFile(R() + n.rel), "content of " + n.rel);
      DateTime d;
      EXPECT_TRUE(ParseDateTime(StampOf(n.rel), d)) << StampOf(n.rel);
      EXPECT_TRUE(lineSet.count(n.rel + "  リムーバブルへコピー"));
    } else {
      EXPECT_FALSE(Exists(R() + n.rel));
      EXPECT_TRUE(lineSet.count(n.rel + kUnstorable));
    }
    EXPECT_EQ(ReadFile(L() + n.rel), "content of " + n.rel);  // the source is untouched
  }
  ExpectPathsIntact();

  // In step: the next run only says again which names it leaves out.
  ASSERT_EQ(Sync(), RunEnd::Completed);
  for (const auto& line : Lines()) EXPECT_TRUE(line.ends_with(kUnstorable)) << line;
}

TEST_F(HostileTree, NamesWithLineBreaksOnTheDriveAreNotCopiedBack) {
  WriteFile(removableDir.Path(), "two\nlines.txt", "x", kT);
  WriteFile(removableDir.Path(), "ok.txt", "y", kT);
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_FALSE(Exists(L() + "two\nlines.txt"));
  EXPECT_EQ(ReadFile(L() + "ok.txt"), "y");
  EXPECT_EQ(ReadFile(R() + "two\nlines.txt"), "x");
  const std::string profile = ReadFile(f.ProfilePath());
  EXPECT_EQ(profile.find("two"), std::string::npos) << profile;
}

TEST_F(HostileTree, CaseOnlyClashesLoseNothing) {
  WriteFile(localDir.Path(), "Readme.txt", "first", kT);
  WriteFile(localDir.Path(), "README.txt", "second", kT);
  WriteFile(localDir.Path(), "a.txt", "local a", kT);
  WriteFile(removableDir.Path(), "A.txt", "removable A", kT);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  // One of the two spellings is copied, the other is named in a line.
  int copied = 0, named = 0;
  for (const std::string name : {"Readme.txt", "README.txt"}) {
    if (Exists(R() + name)) ++copied;
    for (const auto& line : Lines())
      if (line == name + kClash) ++named;
  }
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(named, 1);
  EXPECT_EQ(ReadFile(L() + "Readme.txt"), "first");
  EXPECT_EQ(ReadFile(L() + "README.txt"), "second");
  // Across the sides: both copies stay as they were.
  EXPECT_EQ(ReadFile(L() + "a.txt"), "local a");
  EXPECT_EQ(ReadFile(R() + "A.txt"), "removable A");
  EXPECT_FALSE(Exists(R() + "a.txt"));
  EXPECT_FALSE(Exists(L() + "A.txt"));
}

TEST_F(HostileTree, LinksLoopsAndFifosAreNeitherListedNorEntered) {
  WriteFile(localDir.Path(), "real/file.txt", "real", kT);
  ASSERT_EQ(symlink(".", (L() + "real/loop").c_str()), 0);
  ASSERT_EQ(symlink("b", (L() + "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (L() + "b").c_str()), 0);
  ASSERT_EQ(symlink("/etc/hostname", (L() + "outside.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((L() + "pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((R() + "drivepipe").c_str(), 0600), 0);
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(Lines(), std::vector<std::string>{"real/file.txt  リムーバブルへコピー"});
  EXPECT_EQ(ReadFile(R() + "real/file.txt"), "real");
  for (const std::string name : {"real/loop", "a", "b", "outside.txt", "pipe"})
    EXPECT_FALSE(Exists(R() + name)) << name;
  EXPECT_FALSE(Exists(L() + "drivepipe"));
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f.log.Text();
}

TEST_F(HostileTree, SpecialFilesInTheTargetsPlaceAreReplacedOrReported) {
  WriteFile(localDir.Path(), "viafifo.txt", "data", kT);
  ASSERT_EQ(mkfifo((R() + "viafifo.txt").c_str(), 0600), 0);
  // A link on the drive that points back at the source: copying would truncate it.
  WriteFile(localDir.Path(), "self.txt", "precious", kT);
  ASSERT_EQ(symlink((L() + "self.txt").c_str(), (R() + "self.txt").c_str()), 0);
  const RunEnd end = Sync();
  // Whatever happens to the special files, the source is never changed or lost.
  EXPECT_EQ(ReadFile(L() + "self.txt"), "precious");
  EXPECT_EQ(ReadFile(L() + "viafifo.txt"), "data");
  if (end == RunEnd::Failed) {
    ASSERT_EQ(f.events.entries.size(), 1u);
    EXPECT_TRUE(f.events.entries[0].starts_with("同期処理")) << f.events.entries[0];
  } else {
    EXPECT_EQ(end, RunEnd::Completed) << f.log.Text();
  }
  struct stat st;
  if (lstat((R() + "viafifo.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    EXPECT_EQ(ReadFile(R() + "viafifo.txt"), "data");
  }
}

TEST_F(HostileTree, EmptyAndSparseFilesCopyExactly) {
  WriteFile(localDir.Path(), "empty.txt", "", kT);
  const std::string sparse = L() + "sparse.bin";
  {
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, 32 << 20), 6);
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);  // a hole up to the end
    close(fd);
  }
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "empty.txt"), "");
  EXPECT_TRUE(ReadFile(R() + "sparse.bin") == ReadFile(sparse));
  struct stat src, dst;
  ASSERT_EQ(stat(sparse.c_str(), &src), 0);
  ASSERT_EQ(stat((R() + "sparse.bin").c_str(), &dst), 0);
  EXPECT_EQ(dst.st_size, src.st_size);
  EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec);
  EXPECT_FALSE(StampOf("empty.txt").empty());
}

TEST_F(HostileTree, ReadOnlyTargetIsReportedAndKept) {
  WriteFile(localDir.Path(), "ro.txt", "new text", kT + 100);
  WriteFile(removableDir.Path(), "ro.txt", "old text", kT);
  ASSERT_EQ(chmod((R() + "ro.txt").c_str(), 0444), 0);
  WriteFile(f.programDir.Path(), f.profileName + ".ini",
            "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n[Tessarine]\r\nro.txt=" +
                FormatDateTime(DateFromUnix(kT + 10)) + "\r\n");
  // That file is left out with its line; the run goes on.
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(f.events.entries.empty());
  EXPECT_TRUE(f.log.Text().find("ro.txt  コピーできませんでした（リムーバブルのファイルに書き込めません）") !=
              std::string::npos)
      << f.log.Text();
  EXPECT_EQ(ReadFile(R() + "ro.txt"), "old text");
  EXPECT_EQ(ReadFile(L() + "ro.txt"), "new text");
  EXPECT_EQ(StampOf("ro.txt"), FormatDateTime(DateFromUnix(kT + 10)));
  std::vector<FolderEntry> entries;
  test::RealFileSystem().ListFolderEntries(removableDir.Path(), entries);
  std::vector<std::string> files;
  for (const FolderEntry& e : entries)
    if (e.kind == EntryKind::File) files.push_back(e.name);
  EXPECT_EQ(files, std::vector<std::string>{"ro.txt"});
  for (const auto& e : std::filesystem::directory_iterator(removableDir.Path())) {
    if (e.path().filename() == kDriveMarkerName) continue;  // the pairing of the first run
    EXPECT_EQ(e.path().filename().string(), "ro.txt");  // no temporary file left
  }
}

// Folders nested 1,000 deep: listed, copied (each missing folder made on the way) and
// stamped. The folder creation recurses once per level; the test measures the stack
// that the listing takes per level on each thread that reads folders.
TEST_F(HostileTree, FoldersNestedAThousandDeep) {
  std::string rel;
  for (int i = 0; i < 1000; ++i) rel += "d/";
  WriteFile(localDir.Path(), rel + "deep.txt", "bottom", kT);
  WriteFile(localDir.Path(), "top.txt", "top", kT);

  // The folders may be read on several threads: each has a stack of its own.
  std::map<std::thread::id, std::pair<uintptr_t, uintptr_t>> ranges;  // highest, lowest
  fs.OnCall(FsOp::ListFolder, [&](const std::string&) {
    volatile char here = 0;
    const auto at = reinterpret_cast<uintptr_t>(&here);
    auto [it, added] = ranges.try_emplace(std::this_thread::get_id(), at, at);
    it->second.first = std::max(it->second.first, at);
    it->second.second = std::min(it->second.second, at);
  });
  ASSERT_EQ(Sync(), RunEnd::Completed) << f.log.Text().substr(0, 2000);
  uintptr_t deepest = 0;
  for (const auto& [thread, range] : ranges) deepest = std::max(deepest, range.first - range.second);
  const double perLevel = static_cast<double>(deepest) / 1000.0;
  std::cout << "listing recursion: about " << static_cast<int>(perLevel)
            << " bytes of stack per folder level" << std::endl;
  RecordProperty("stack_bytes_per_level", static_cast<int>(perLevel));
  // An 8 MiB stack holds the deepest tree that absolute paths allow (PATH_MAX / 2
  // levels) with room to spare.
  EXPECT_LT(perLevel * (PATH_MAX / 2), 4.0 * 1024 * 1024);

  EXPECT_EQ(ReadFile(R() + rel + "deep.txt"), "bottom");
  EXPECT_FALSE(StampOf(rel + "deep.txt").empty());
  fs.Clear();
  ASSERT_EQ(Sync(), RunEnd::Completed);
  EXPECT_TRUE(Lines().empty()) << f.log.Text().substr(0, 2000);
}

// Deeper than an absolute path can name: the listing stops with a clear report.
void MakeChain(int parent, int levels) {
  if (levels == 0) {
    int fd = openat(parent, "f.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    return;
  }
  ASSERT_EQ(mkdirat(parent, "d", 0755), 0);
  int fd = openat(parent, "d", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  MakeChain(fd, levels - 1);
  close(fd);
}

// Removes what MakeChain made (std::filesystem cannot: the paths are too long).
void RemoveChain(int parent) {
  int fd = openat(parent, "d", O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    RemoveChain(fd);
    close(fd);
    unlinkat(parent, "d", AT_REMOVEDIR);
  }
  unlinkat(parent, "f.txt", 0);
}

TEST_F(HostileTree, TreeDeeperThanAPathCanNameIsReported) {
  WriteFile(localDir.Path(), "top.txt", "top", kT);
  int root = open(localDir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(root, 0);
  MakeChain(root, PATH_MAX / 2 + 10);
  EXPECT_EQ(Sync(), RunEnd::Failed);
  RemoveChain(root);
  close(root);
  ASSERT_EQ(f.events.entries.size(), 1u);
  EXPECT_TRUE(f.events.entries[0].starts_with("同期処理>GetFileList>GetFileList>"));
  EXPECT_TRUE(f.events.entries[0].ends_with("  [75] パス名が無効です。"));
  EXPECT_EQ(f.prompt.calls.back().text, "  [75] パス名が無効です。");
  EXPECT_FALSE(Exists(R() + "top.txt"));  // the run stopped while listing
}

// Paths at the limit: a file whose path is just under PATH_MAX syncs or the run says
// why it cannot; nothing is lost.
class PathsNearPathMax : public HostileTree, public ::testing::WithParamInterface<size_t> {
 protected:
  // Folders of 200 bytes, the last one shorter, so that nameLength bytes are left.
  std::string FolderLeaving(size_t nameLength, char fill) {
    std::string folder;
    for (;;) {
      const size_t left = PATH_MAX - 1 - L().size() - folder.size();
      if (left == nameLength) return folder;
      folder += std::string(left >= nameLength + 201 ? 200 : left - nameLength - 1, fill) + "/";
    }
  }
};

TEST_P(PathsNearPathMax, SyncOrAreReported) {
  ASSERT_EQ(L().size(), R().size());
  const size_t nameLength = GetParam();
  const std::string longest = FolderLeaving(nameLength, 'p') + std::string(nameLength, 'z');
  const std::string shorter = FolderLeaving(nameLength + 60, 'q') + std::string(nameLength, 'f');
  ASSERT_EQ((L() + longest).size(), static_cast<size_t>(PATH_MAX - 1));
  WriteFile(localDir.Path(), shorter, "shorter", kT);
  WriteFile(localDir.Path(), longest, "longest", kT);

  const RunEnd end = Sync();
  std::cout << "a file of a " << nameLength << "-byte name at PATH_MAX - 1 bytes: "
            << (end == RunEnd::Completed ? "synced" : "reported: " + f.events.entries.at(0))
            << std::endl;
  EXPECT_EQ(ReadFile(L() + shorter), "shorter");
  EXPECT_EQ(ReadFile(L() + longest), "longest");
  if (end == RunEnd::Completed) {
    EXPECT_EQ(ReadFile(R() + longest), "longest");
    EXPECT_FALSE(StampOf(longest).empty());
  } else {
    // The copy's temporary name beside the target makes a path longer than PATH_MAX.
    EXPECT_EQ(end, RunEnd::Failed);
    ASSERT_EQ(f.events.entries.size(), 1u);
    EXPECT_TRUE(f.events.entries[0].ends_with("  [75] パス名が無効です。")) << f.events.entries[0];
    EXPECT_FALSE(Exists(R() + longest));
    EXPECT_TRUE(StampOf(longest).empty());
    EXPECT_TRUE(f.log.Text().starts_with(longest + "  リムーバブルへコピー"));  // names the file
  }
  if (Exists(R() + shorter)) {
    EXPECT_EQ(ReadFile(R() + shorter), "shorter");
    EXPECT_FALSE(StampOf(shorter).empty());
  }
  ExpectPathsIntact();
}

INSTANTIATE_TEST_SUITE_P(NameLengths, PathsNearPathMax, ::testing::Values(150, 8));

}  // namespace
}  // namespace tess
