// The positioned write that the profile store makes only into the file it has read.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/filesystem.h"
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

INSTANTIATE_TEST_SUITE_P(FileSystems, GuardedWrite, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Posix" : "Fallback"; });

}  // namespace
}  // namespace tess
