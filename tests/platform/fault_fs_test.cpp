/*
 * Checks the wrapper that makes chosen calls of a real file system fail, so that other tests can
 * rely on its faults. A fault belongs to one FsOp and is picked by call count (FailAt) or by path
 * (FailWhen), and Clear drops it. Members that report errors by raising throw the mapped
 * ErrorValue, while those that return a bool return false.
 */
#include "support/fault_fs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/error.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess::test {
namespace {

class FaultFs : public ::testing::Test {
 protected:
  // Declared before fs, which is built on it: members are initialised in this order and destroyed
  // in reverse.
  std::unique_ptr<FileSystem> posix = MakePosixFileSystem();
  FaultInjectingFileSystem fs{*posix};
  TempDir dir;
};

TEST_F(FaultFs, FailAtCountsFromNowAndZeroMeansEveryCall) {
  WriteFile(dir.Path(), "a", "a");
  std::vector<FolderEntry> entries;
  fs.ListFolderEntries(dir.Path(), entries);
  // One listing has already been made, so the second call from here is the third in all. The fault
  // hits once, and the call after it succeeds. Calls counts the failed call too, hence 4.
  fs.FailAt(FsOp::ListFolder, 2, EIO);
  EXPECT_NO_THROW(fs.ListFolderEntries(dir.Path(), entries));
  EXPECT_ERROR_VALUE(fs.ListFolderEntries(dir.Path(), entries), kErrDeviceIO, "Tessarine");
  EXPECT_NO_THROW(fs.ListFolderEntries(dir.Path(), entries));
  EXPECT_EQ(fs.Calls(FsOp::ListFolder), 4);

  fs.FailAt(FsOp::MakeFolder, 0, ENOSPC);
  for (int i = 0; i < 3; ++i)
    EXPECT_ERROR_VALUE(fs.MakeFolder(dir / "new"), kErrDiskFull, "Tessarine");
  EXPECT_FALSE(fs.FolderExists(dir / "new"));  // the fault comes before the real call
  fs.Clear();
  // Clear sets the counters back as well as lifting the faults; three calls had been counted.
  EXPECT_EQ(fs.Calls(FsOp::MakeFolder), 0);
  fs.MakeFolder(dir / "new");
  EXPECT_TRUE(fs.FolderExists(dir / "new"));
}

TEST_F(FaultFs, EnoentMapsAsTheRealMemberWould) {
  WriteFile(dir.Path(), "a", "a");
  fs.FailAt(FsOp::CopyFile, 0, ENOENT);
  fs.FailAt(FsOp::DeleteFile, 0, ENOENT);
  fs.FailAt(FsOp::ListFolder, 0, ENOENT);
  std::vector<FolderEntry> entries;
  // The same ENOENT gives path-not-found for a copy but file-not-found for a delete. The file
  // exists, so these errors can come only from the faults.
  EXPECT_ERROR_VALUE(fs.CopyFile(dir / "a", dir / "b"), kErrPathNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs.DeleteFile(dir / "a"), kErrFileNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs.ListFolderEntries(dir.Path(), entries), kErrPathNotFound, "Tessarine");
  EXPECT_EQ(Snapshot(dir.Path()), "a=a\n");
}

TEST_F(FaultFs, PredicatesHooksAndNonRaisingMembers) {
  WriteFile(dir.Path(), "keep", "k");
  WriteFile(dir.Path(), "fail", "f");
  fs.FailWhen(FsOp::CopyFile, [](const std::string& p) { return p.ends_with("/fail.copy"); }, EACCES);
  fs.FailWhen(FsOp::FindOrdinaryFile, [](const std::string& p) { return p.ends_with("/keep"); }, EIO);
  fs.FailAt(FsOp::ReadWholeFile, 1, EIO);
  std::vector<std::string> seen;
  fs.OnCall(FsOp::CopyFile, [&](const std::string& p) {
    seen.push_back(p);
    EXPECT_FALSE(posix->FindOrdinaryFile(p, nullptr));  // runs before the copy
  });

  fs.CopyFile(dir / "keep", dir / "keep.copy");
  EXPECT_ERROR_VALUE(fs.CopyFile(dir / "fail", dir / "fail.copy"), kErrPermissionDenied,
                     "Tessarine");
  // The hook and the predicate get the copy's target path, and the hook also runs for the call
  // that is then made to fail.
  EXPECT_EQ(seen, (std::vector<std::string>{dir / "keep.copy", dir / "fail.copy"}));
  EXPECT_FALSE(fs.FindOrdinaryFile(dir / "keep", nullptr));
  EXPECT_TRUE(fs.FindOrdinaryFile(dir / "keep.copy", nullptr));
  std::string content;
  // Only the first read is faulted, so the second returns the real content.
  EXPECT_FALSE(fs.ReadWholeFile(dir / "keep", content, nullptr));
  EXPECT_TRUE(fs.ReadWholeFile(dir / "keep", content, nullptr));
  EXPECT_EQ(content, "k");
}

}  // namespace
}  // namespace tess::test
