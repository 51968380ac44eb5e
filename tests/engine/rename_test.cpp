// A file or folder renamed or moved on one side is renamed on the other: the trees end
// as a copy and a deletion would leave them, without the copy, and the Trash receives
// nothing. One change, one sync, compare the trees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sync_run.h"
#include "profiles/copy_records.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::Exists;
using test::kT;
using test::ReadFile;
using test::WriteFile;
using Strings = std::vector<std::string>;

// The files of a tree as sorted "rel=content" lines, without folders (a rename leaves its
// old folder, as deletions do) and without hidden entries (the drive's Trash and marker).
std::string Files(const std::string& root) {
  std::vector<std::string> lines;
  namespace fsys = std::filesystem;
  for (auto it = fsys::recursive_directory_iterator(root); it != fsys::recursive_directory_iterator();
       ++it) {
    const std::string rel = fsys::relative(it->path(), root).string();
    if (it->path().filename().string().starts_with(".")) {  // the Trash, the drive's marker
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) lines.push_back(rel + "=" + ReadFile(it->path().string()));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class RenameTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  void SetUp() override {
    fs.AddMount(removableDir.Path());
    Profile("");
  }
  // A run on a fresh pane.
  RunEnd SyncAfresh(bool checkOnly = false) {
    f.log.SetText("");
    return Sync(checkOnly);
  }
  Strings SortedLines() const {
    Strings l = Lines();
    std::sort(l.begin(), l.end());
    return l;
  }
  std::string DriveTrash() const {
    return removableDir.Path() + "/.Trash-" + std::to_string(getuid());
  }
  std::string HomeTrash() const { return f.dataHome.Path() + "/Trash"; }
  void Move(const std::string& root, const std::string& from, const std::string& to) {
    const size_t slash = to.rfind('/');
    if (slash != std::string::npos) test::MakeDirs(root + to.substr(0, slash));
    ASSERT_EQ(rename((root + from).c_str(), (root + to).c_str()), 0) << from;
  }
  // Both trees hold the same files, and the next run has nothing to do.
  void ExpectInStep() {
    EXPECT_EQ(Files(L()), Files(R()));
    ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
    EXPECT_TRUE(SortedLines().empty()) << f.log.Text();
  }
};

// One table: what moved where, on which side, and the lines of the run after it.
TEST_F(RenameTest, RenamesAndMovesOnEitherSideAreRenamesOnTheOther) {
  struct Row {
    const char* name;
    bool onDrive;  // the user moved it on the drive
    const char* from;
    const char* to;
    const char* line;
  } rows[] = {
      {"RenamedLocally", false, "a.txt", "b.txt", "b.txt  リムーバブルで名前を変更（元: a.txt）"},
      {"MovedLocally", false, "a.txt", "deep/er/a.txt",
       "deep/er/a.txt  リムーバブルで名前を変更（元: a.txt）"},
      {"RenamedOnTheDrive", true, "a.txt", "写真.txt", "写真.txt  ローカルで名前を変更（元: a.txt）"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartOver();
    Profile("");
    WriteFile(localDir.Path(), "a.txt", std::string("content of ") + row.name, kT);
    WriteFile(localDir.Path(), "other.txt", "other", kT);
    ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
    Move(row.onDrive ? R() : L(), row.from, row.to);

    ASSERT_EQ(SyncAfresh(true), RunEnd::Completed);  // a dry run shows the rename as one
    EXPECT_EQ(SortedLines(), Strings{row.line});
    ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text();
    EXPECT_EQ(SortedLines(), Strings{row.line});
    EXPECT_EQ(ReadFile((row.onDrive ? L() : R()) + row.to), std::string("content of ") + row.name);
    EXPECT_EQ(test::Mtime((row.onDrive ? L() : R()) + row.to), kT);
    EXPECT_FALSE(Exists((row.onDrive ? L() : R()) + row.from));
    EXPECT_FALSE(Exists(DriveTrash()));
    EXPECT_FALSE(Exists(HomeTrash()));
    EXPECT_TRUE(f.prompt.calls.empty());
    ExpectInStep();
  }
}

// A folder of 1,000 files renamed: 1,000 renames, no copy, no deletion question, no
// Trash; the old folder stays empty, as deletions would leave it.
TEST_F(RenameTest, AFolderOfAThousandFilesIsRenamedFileByFile) {
  for (int i = 0; i < 1000; ++i)
    WriteFile(localDir.Path(), "2026/p" + std::to_string(i) + ".jpg", "photo " + std::to_string(i),
              kT + i);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
  Move(L(), "2026", "2026-旅行");
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text().substr(0, 500);
  EXPECT_EQ(SortedLines().size(), 1000u);
  EXPECT_TRUE(f.prompt.calls.empty()) << "the guard counts renames as no loss";
  EXPECT_EQ(Files(L()), Files(R()));
  EXPECT_TRUE(Exists(R() + "2026"));
  EXPECT_FALSE(Exists(DriveTrash()));
  ExpectInStep();
}

// Renamed and edited: not the file that went; copied and deleted as before.
TEST_F(RenameTest, ARenamedAndEditedFileIsCopiedAndTheOldOneDeleted) {
  WriteFile(localDir.Path(), "a.txt", "original", kT);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
  Move(L(), "a.txt", "b.txt");
  WriteFile(localDir.Path(), "b.txt", "original, edited", kT + 100);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(SortedLines(), (Strings{"a.txt  リムーバブル削除", "b.txt  リムーバブルへコピー"}));
  EXPECT_EQ(ReadFile(DriveTrash() + "/files/a.txt"), "original");
  ExpectInStep();
}

// Files alike in size and time (a folder copied within one clock tick) are paired by
// their bytes: each new name gets the copy that holds its bytes.
TEST_F(RenameTest, FilesAlikeInSizeAndTimeArePairedByTheirBytes) {
  for (int i = 0; i < 5; ++i)
    WriteFile(localDir.Path(), "in/f" + std::to_string(i), "bytes " + std::to_string(i), kT);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
  Move(L(), "in", "out");
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text();
  EXPECT_EQ(SortedLines().size(), 5u);
  for (const std::string& line : SortedLines()) EXPECT_NE(line.find("名前を変更"), std::string::npos) << line;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(ReadFile(R() + "out/f" + std::to_string(i)), "bytes " + std::to_string(i));
  EXPECT_FALSE(Exists(DriveTrash()));
  ExpectInStep();
}

// A rename's new folder that is a link on the drive (to a folder outside the tree): no
// rename goes through it, nothing is written outside, and the drive's copy is not lost.
TEST_F(RenameTest, ARenameIsNeverMadeThroughALinkOnTheOtherSide) {
  test::TempDir outside;
  WriteFile(localDir.Path(), "a.txt", "a", kT);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
  Move(L(), "a.txt", "sub/a.txt");
  ASSERT_EQ(symlink(outside.Path().c_str(), (R() + "sub").c_str()), 0);
  ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text();
  for (const std::string& line : SortedLines()) EXPECT_EQ(line.find("名前を変更"), std::string::npos) << line;
  EXPECT_EQ(test::Snapshot(outside.Path()), "");
  const bool kept = Exists(R() + "a.txt") ||
                    std::filesystem::exists(DriveTrash() + "/files/a.txt");
  EXPECT_TRUE(kept) << "the drive's copy went for good";
}

// Killed at any rename of a folder's move: every file is under its old or its new name,
// and the next run finishes the job without a copy, a question or the Trash.
TEST_F(RenameTest, AKillDuringAFolderRenameLeavesEveryFileUnderOneName) {
  const int kFiles = 6;
  auto setUp = [&] {
    StartOver();
    Profile("");
    for (int i = 0; i < kFiles; ++i)
      WriteFile(localDir.Path(), "old/f" + std::to_string(i), "file " + std::to_string(i), kT + i);
    ASSERT_EQ(SyncAfresh(), RunEnd::Completed);
    Move(L(), "old", "new");
  };
  auto check = [&](bool) {
    // Each file on the drive once, under one of its names.
    const std::string drive = Files(R());
    for (int i = 0; i < kFiles; ++i) {
      const std::string c = "=file " + std::to_string(i) + "\n";
      EXPECT_NE(drive.find(c), std::string::npos) << drive;
      EXPECT_EQ(drive.find(c), drive.rfind(c)) << drive;
    }
    ASSERT_EQ(SyncAfresh(), RunEnd::Completed) << f.log.Text();
    EXPECT_TRUE(f.prompt.calls.empty());
    EXPECT_FALSE(Exists(DriveTrash()));
    for (const std::string& line : Lines())
      EXPECT_TRUE(line.find("名前を変更") != std::string::npos ||
                  line.find("両方とも同じ内容") != std::string::npos)
          << line;
    ExpectInStep();
  };
  test::KillAtEachCall(fs, {test::FsOp::RenameNoReplace}, "rename", kFiles + 2, setUp,
                       [&] { SyncAfresh(); }, check);
}

}  // namespace
}  // namespace tess
