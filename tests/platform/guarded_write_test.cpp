// The positioned write that the profile store makes only into the file it has read.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "platform/posix_fd.h"
#include "support/memory_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The same checks for the real file system and for the fallback that other file
// systems inherit.
class GuardedWrite : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> real_ = MakePosixFileSystem();
  test::MemoryFileSystem memory_;
  TempDir dir_;
  const bool real = GetParam();
  FileSystem& Fs() { return real ? *real_ : static_cast<FileSystem&>(memory_); }
  std::string path_ = dir_ / "p.ini";
  void Put(const std::string& text) {
    if (real) {
      test::ReplaceLikeAnEditor(path_, text);
    } else {
      memory_.ReplaceFileAtomically(path_, text, nullptr);
    }
  }
  std::string Get() { return real ? ReadFile(path_) : memory_.files[path_]; }
};

TEST_P(GuardedWrite, WritesOnlyIntoTheFileItWasGiven) {
  Put("[A]\r\nk=1\r\n");
  FileIdentity id;
  ASSERT_TRUE(Fs().StatIdentity(path_, id));
  FileIdentity after;
  EXPECT_TRUE(Fs().WriteAtIfUnchanged(path_, id, 5, "k=2", &after));
  EXPECT_EQ(Get(), "[A]\r\nk=2\r\n");
  FileIdentity now;
  ASSERT_TRUE(Fs().StatIdentity(path_, now));
  EXPECT_EQ(after, now);

  // Another file now (as an editor saves), or the same file changed: nothing written.
  Put("; saved\r\n[A]\r\nk=2\r\n");
  EXPECT_FALSE(Fs().WriteAtIfUnchanged(path_, now, 5, "XXX", nullptr));
  EXPECT_EQ(Get(), "; saved\r\n[A]\r\nk=2\r\n");

  // Gone: nothing to write into, and no file made.
  ASSERT_TRUE(Fs().StatIdentity(path_, now));
  if (real) {
    ASSERT_EQ(std::remove(path_.c_str()), 0);
  } else {
    memory_.files.erase(path_);
  }
  EXPECT_FALSE(Fs().WriteAtIfUnchanged(path_, now, 0, "x", nullptr));
  EXPECT_FALSE(Fs().StatIdentity(path_, now));
}

// An editor's save in place begins by cutting the file to nothing. A stamp appended after
// that cut, at the size seen before it, would follow a hole of zeros that the editor's
// text then covers only in part, leaving a torn line. Both ways of appending put it at
// the end as it is; the second (where the first is refused) sets the descriptor to
// append and puts it back, so that its positioned writes go where they are told again.
TEST(AppendAll, ToAFileCutShortSinceItsSizeWasSeenLeavesNoHole) {
  for (const auto way : {posix::AppendWay::WriteFlag, posix::AppendWay::DescriptorFlag}) {
    SCOPED_TRACE(way == posix::AppendWay::WriteFlag ? "write flag" : "descriptor flag");
    TempDir dir;
    const std::string path = dir / "p.ini";
    WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\n");
    posix::UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    ASSERT_TRUE(posix::AppendAll(fd.Get(), "a=1\r\n", way));
    EXPECT_EQ(ReadFile(path), "a=1\r\n");
    EXPECT_EQ(fcntl(fd.Get(), F_GETFL) & O_APPEND, 0);
    ASSERT_EQ(pwrite(fd.Get(), "b", 1, 0), 1);
    EXPECT_EQ(ReadFile(path), "b=1\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, GuardedWrite, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Posix" : "Fallback"; });

}  // namespace
}  // namespace tess
