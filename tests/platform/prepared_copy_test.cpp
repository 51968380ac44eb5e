// A copy made ahead is put in place only over what it was made for: whatever changed in
// between (the source, the target, the target's folder) leaves the target as it is and
// no temporary file behind, and a copy never placed goes with its temporary file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/filesystem.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

constexpr int64_t kT = 1767225600;

FileState StateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec),
          static_cast<uint64_t>(st.st_size)};
}

class PreparedCopies : public ::testing::Test {
 public:  // the cases' changes reach the folders
  void SetUp() override {
    WriteFile(dir.Path(), "src/sub/a.txt", "new content", kT + 5);
    test::MakeDirs(dir / "dst/sub");
    from.emplace(fs->PinFolder(dir / "src"));
    to.emplace(fs->PinFolder(dir / "dst"));
  }
  std::unique_ptr<PreparedCopy> Prepare(uint64_t maxBytes = 1 << 20) {
    return fs->PrepareCopyBeneath(*from, *to, "sub/a.txt", maxBytes);
  }
  bool Place(PreparedCopy& copy) { return fs->PlacePreparedCopy(copy, *to, "sub/a.txt"); }
  // The target tree afresh (dst/sub, empty; nothing moved away), pinned again.
  void FreshTarget() {
    test::RemoveTree(dir / "dst");
    test::RemoveTree(dir / "moved");
    test::MakeDirs(dir / "dst/sub");
    to.emplace(fs->PinFolder(dir / "dst"));
  }
  // What the target tree holds, or "sub=>link\n" where a link took the folder's place;
  // and nothing ever reaches the folder outside both trees.
  std::string TargetTree() {
    EXPECT_EQ(Snapshot(outside.Path()), "");
    struct stat st;
    if (lstat((dir / "dst/sub").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "sub=>link\n";
    return Snapshot(dir / "dst");
  }

  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  TempDir dir, outside;
  std::optional<FolderPin> from, to;
};

TEST_F(PreparedCopies, ArePutInPlaceWithTheSourcesTimeAndNothingElseStays) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an older copy" : "a new file");
    if (replacing) WriteFile(dir.Path(), "dst/sub/a.txt", "old", kT);
    std::unique_ptr<PreparedCopy> copy = Prepare();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->targetLastWrite, replacing ? std::optional<int64_t>(kT) : std::nullopt);
    // Made, not yet in place: the target is as it was, the copy hidden beside it.
    if (replacing)
      EXPECT_EQ(ReadFile(dir / "dst/sub/a.txt"), "old");
    else
      EXPECT_NE(access((dir / "dst/sub/a.txt").c_str(), F_OK), 0);
    ASSERT_TRUE(Place(*copy));
    // What the copy says it placed is what the file system shows (the run records it).
    ASSERT_TRUE(copy->placed);
    EXPECT_EQ(*copy->placed, StateOf(dir / "dst/sub/a.txt"));
    copy.reset();
    EXPECT_EQ(Snapshot(dir / "dst"), "sub/\nsub/a.txt=new content\n");
    EXPECT_EQ(test::Mtime(dir / "dst/sub/a.txt"), kT + 5);
  }
}

// A new file made ahead gets the source's permission bits, whether it can be made with
// them (the umask leaves them all) or is given them once written.
TEST_F(PreparedCopies, GetTheSourcesPermissionBits) {
  const mode_t mask = umask(022);
  for (mode_t bits : {0644, 0755, 0600, 0444, 0666, 0777, 0640}) {
    SCOPED_TRACE(std::to_string(bits));
    test::RemoveTree(dir / "dst/sub/a.txt");
    ASSERT_EQ(chmod((dir / "src/sub/a.txt").c_str(), bits), 0);
    std::unique_ptr<PreparedCopy> copy = Prepare();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(Place(*copy));
    copy.reset();
    struct stat st {};
    ASSERT_EQ(lstat((dir / "dst/sub/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, bits);
  }
  umask(mask);
}

// A copy made in the folder that an earlier copy was placed in goes in without that
// folder being resolved again; any other folder is resolved, and remembered in turn. Even
// placed on what was seen before, a copy goes only into the folder it was made in: never
// through a link that took that folder's place, and never over a file that appeared.
TEST_F(PreparedCopies, PlacedInAFolderSeenBeforeGoOnlyWhereTheyWereMade) {
  const struct {
    const char* name;
    std::function<void(PreparedCopies&)> change;  // after the first copy was placed
    bool placed;                                  // the second copy
    const char* target;                           // the drive's folder afterwards
    const char* moved;                            // the folder moved away, when it was
  } cases[] = {
      {"nothing", [](PreparedCopies&) {}, true, "sub/\nsub/a.txt=1\nsub/b.txt=2\n", ""},
      {"a target that appeared",
       [](PreparedCopies& t) { WriteFile(t.dir.Path(), "dst/sub/b.txt", "appeared", kT + 9); },
       false, "sub/\nsub/a.txt=1\nsub/b.txt=appeared\n", ""},
      {"the source rewritten, same size and time",
       [](PreparedCopies& t) { WriteFile(t.dir.Path(), "src/sub/b.txt", "3", kT + 6); }, false,
       "sub/\nsub/a.txt=1\n", ""},
      {"the folder moved away and a link put in its place",
       [](PreparedCopies& t) {
         ASSERT_EQ(rename((t.dir / "dst/sub").c_str(), (t.dir / "moved").c_str()), 0);
         ASSERT_EQ(symlink(t.outside.Path().c_str(), (t.dir / "dst/sub").c_str()), 0);
       },
       true, "sub=>link\n", "a.txt=1\nb.txt=2\n"},
      {"the folder removed",
       [](PreparedCopies& t) { test::RemoveTree(t.dir / "dst/sub"); }, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTarget();
    WriteFile(dir.Path(), "src/sub/a.txt", "1", kT + 5);
    WriteFile(dir.Path(), "src/sub/b.txt", "2", kT + 6);
    std::unique_ptr<ResolvedFolders> folders = fs->NewResolvedFolders();
    PlacedFolder seen;
    auto first = fs->PrepareCopyBeneath(*from, *to, "sub/a.txt", 1 << 20, folders.get());
    auto second = fs->PrepareCopyBeneath(*from, *to, "sub/b.txt", 1 << 20, folders.get());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(fs->PlacePreparedCopy(*first, *to, "sub/a.txt", &seen));
    EXPECT_TRUE(seen.known);
    EXPECT_EQ(seen.rel, "sub/");
    c.change(*this);
    EXPECT_EQ(fs->PlacePreparedCopy(*second, *to, "sub/b.txt", &seen), c.placed);
    EXPECT_EQ(seen.known, c.placed);
    first.reset();
    second.reset();
    EXPECT_EQ(TargetTree(), c.target);
    EXPECT_EQ(access((dir / "moved").c_str(), F_OK) == 0 ? Snapshot(dir / "moved") : "", c.moved);
  }
}

// Copies from and into one folder share its resolution, and the copy made after Forget
// resolves afresh: a folder replaced meanwhile is the one it goes into, while a copy made
// in the folder that was replaced is not placed.
TEST_F(PreparedCopies, ShareTheirFoldersUntilForgotten) {
  WriteFile(dir.Path(), "src/sub/b.txt", "2", kT + 6);
  std::unique_ptr<ResolvedFolders> folders = fs->NewResolvedFolders();
  ASSERT_TRUE(folders);
  auto made = fs->PrepareCopyBeneath(*from, *to, "sub/a.txt", 1 << 20, folders.get());
  ASSERT_TRUE(made);
  ASSERT_EQ(rename((dir / "dst/sub").c_str(), (dir / "old").c_str()), 0);
  test::MakeDirs(dir / "dst/sub");
  // Still the folder resolved before; placing resolves the new one and refuses the copy.
  auto stale = fs->PrepareCopyBeneath(*from, *to, "sub/b.txt", 1 << 20, folders.get());
  ASSERT_TRUE(stale);
  EXPECT_FALSE(Place(*made));
  PlacedFolder seen;
  EXPECT_FALSE(fs->PlacePreparedCopy(*stale, *to, "sub/b.txt", &seen));
  folders->Forget();
  auto fresh = fs->PrepareCopyBeneath(*from, *to, "sub/b.txt", 1 << 20, folders.get());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fs->PlacePreparedCopy(*fresh, *to, "sub/b.txt", &seen));
  made.reset();
  stale.reset();
  fresh.reset();
  EXPECT_EQ(Snapshot(dir / "dst"), "sub/\nsub/b.txt=2\n");
  EXPECT_EQ(Snapshot(dir / "old"), "");
}

TEST_F(PreparedCopies, AreNotPlacedOverAnythingThatChangedSince) {
  const struct {
    const char* name;
    bool targetBefore;                 // an older copy is there when the copy is made
    std::function<void(PreparedCopies&)> change;  // between making and placing
    const char* target;                // the drive's folder afterwards
  } cases[] = {
      {"the source rewritten, same size and time", false,
       [](PreparedCopies& t) { WriteFile(t.dir.Path(), "src/sub/a.txt", "NEW content", kT + 5); },
       "sub/\n"},
      {"a target that appeared", false,
       [](PreparedCopies& t) { WriteFile(t.dir.Path(), "dst/sub/a.txt", "appeared", kT + 9); },
       "sub/\nsub/a.txt=appeared\n"},
      {"the target replaced", true,
       [](PreparedCopies& t) { WriteFile(t.dir.Path(), "dst/sub/a.txt", "edit", kT); },
       "sub/\nsub/a.txt=edit\n"},
      {"the target gone", true,
       [](PreparedCopies& t) { test::RemoveTree(t.dir / "dst/sub/a.txt"); }, "sub/\n"},
      {"the target's folder gone", false,
       [](PreparedCopies& t) { test::RemoveTree(t.dir / "dst/sub"); }, ""},
      {"the target's folder moved away and a link put in its place", false,
       [](PreparedCopies& t) {
         ASSERT_EQ(rename((t.dir / "dst/sub").c_str(), (t.dir / "moved").c_str()), 0);
         ASSERT_EQ(symlink(t.outside.Path().c_str(), (t.dir / "dst/sub").c_str()), 0);
       },
       "sub=>link\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTarget();
    WriteFile(dir.Path(), "src/sub/a.txt", "new content", kT + 5);
    if (c.targetBefore) WriteFile(dir.Path(), "dst/sub/a.txt", "old", kT);
    std::unique_ptr<PreparedCopy> copy = Prepare();
    ASSERT_TRUE(copy);
    c.change(*this);
    EXPECT_FALSE(Place(*copy));
    copy.reset();
    EXPECT_EQ(TargetTree(), c.target);
    if (access((dir / "moved").c_str(), F_OK) == 0) {
      EXPECT_EQ(Snapshot(dir / "moved"), "");
    }
  }
}

TEST_F(PreparedCopies, AreNotMadeForLargeFilesOrOverAFolder) {
  EXPECT_FALSE(Prepare(5));  // "new content" is 11 bytes
  test::MakeDirs(dir / "dst/sub/a.txt");
  EXPECT_FALSE(Prepare());
  EXPECT_EQ(Snapshot(dir / "dst"), "sub/\nsub/a.txt/\n");
}

// Over an older copy the copy waits in a hidden temporary file beside it; a new file
// waits in a file without a name where the file system has them. Either goes.
TEST_F(PreparedCopies, NeverPlacedLeaveNoTemporaryFile) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an older copy" : "a new file");
    if (replacing) WriteFile(dir.Path(), "dst/sub/a.txt", "old", kT);
    const std::string before = Snapshot(dir / "dst");
    std::unique_ptr<PreparedCopy> copy = Prepare();
    ASSERT_TRUE(copy);
    if (replacing) {
      EXPECT_NE(Snapshot(dir / "dst").find(".tessarine-"), std::string::npos);
    }
    copy.reset();
    EXPECT_EQ(Snapshot(dir / "dst"), before);
  }
}

}  // namespace
}  // namespace tess
