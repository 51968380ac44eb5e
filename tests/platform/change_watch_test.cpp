// The real file system's cheap "unchanged" answer: exact for every change made through
// this machine's kernel, never a wrong "unchanged", and a look forced now and then for
// what inotify cannot see.

#include "platform/change_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::TempDir;
using test::WriteFile;
using Ticket = FileSystem::ChangeTicket;

// The temporary folder's file system must be one that is watched; elsewhere every answer
// is "not known" and there is nothing to test here.
bool Watched(const std::string& folder) {
  struct statfs sfs;
  return statfs(folder.c_str(), &sfs) == 0 && ChangeWatch::WatchesFsMagic(sfs.f_type);
}

#define SKIP_UNLESS_WATCHED(folder)                                                     \
  if (!Watched(folder))                                                                  \
  GTEST_SKIP() << "the temporary folder " << (folder)                                    \
               << " is on a file system that is not watched (not ext4, btrfs, xfs, "     \
                  "tmpfs or f2fs)"

void Overwrite(const std::string& path, const std::string& text, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_WATCHED(dir_.Path());
    WriteFile(dir_.Path(), "Work.ini", "[Tessarine]\r\na.txt=1\r\n");
  }
  // The first answer places the watches and is "not known"; then, with nothing changed,
  // the answer is "unchanged".
  void Settle(Ticket& t) {
    ASSERT_FALSE(fs_->SurelyUnchanged(path_, t));
    ASSERT_TRUE(fs_->SurelyUnchanged(path_, t));
  }

  TempDir dir_;
  std::unique_ptr<FileSystem> fs_ = MakePosixFileSystem();
  std::string path_ = dir_ / "Work.ini";
};

struct Change {
  const char* what;
  std::function<void(const std::string& dir, const std::string& path)> make;
};

// Every way another program changes the file is seen at the very next call, and after
// that one look the file is vouched for again.
TEST_F(ChangeWatchTest, EveryChangeOfTheFileIsSeenAtTheNextCall) {
  const std::vector<Change> changes = {
      {"in place, same size",
       [](auto&, auto& p) { Overwrite(p, "[Tessarine]\r\na.txt=2\r\n", 0); }},
      {"appended", [](auto&, auto& p) { Overwrite(p, "b.txt=3\r\n", O_APPEND); }},
      {"truncated", [](auto&, auto& p) { ASSERT_EQ(truncate(p.c_str(), 3), 0); }},
      {"written new and renamed over",
       [](auto& d, auto& p) {
         WriteFile(d, "Work.ini.new", "[Tessarine]\r\na.txt=4\r\n");
         ASSERT_EQ(std::rename((d + "/Work.ini.new").c_str(), p.c_str()), 0);
       }},
      {"deleted", [](auto&, auto& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
      {"deleted and made again",
       [](auto& d, auto& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         WriteFile(d, "Work.ini", "[Tessarine]\r\na.txt=5\r\n");
       }},
      {"only the modification time",
       [](auto&, auto& p) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 5}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"only the mode", [](auto&, auto& p) { ASSERT_EQ(chmod(p.c_str(), 0600), 0); }},
      {"written through a hard link in another folder",
       [](auto& d, auto& p) {
         test::MakeDirs(d + "/elsewhere");
         ASSERT_EQ(link(p.c_str(), (d + "/elsewhere/alias").c_str()), 0);
         Overwrite(d + "/elsewhere/alias", "x", 0);
       }},
      {"renamed away", [](auto& d, auto& p) {
         ASSERT_EQ(std::rename(p.c_str(), (d + "/Old.ini").c_str()), 0);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "Work.ini";
    WriteFile(dir.Path(), "Work.ini", "[Tessarine]\r\na.txt=1\r\n");
    Ticket t;
    ASSERT_FALSE(fs_->SurelyUnchanged(path, t));
    ASSERT_TRUE(fs_->SurelyUnchanged(path, t));
    c.make(dir.Path(), path);
    EXPECT_FALSE(fs_->SurelyUnchanged(path, t));
    EXPECT_TRUE(fs_->SurelyUnchanged(path, t));
    // And a second change after the watches were placed again.
    WriteFile(dir.Path(), "Work.ini", "[Tessarine]\r\na.txt=6\r\n");
    EXPECT_FALSE(fs_->SurelyUnchanged(path, t));
  }
}

// Lock files and temporary files come and go beside the profile all the time.
TEST_F(ChangeWatchTest, OtherFilesOfTheFolderChangeNothing) {
  Ticket t;
  Settle(t);
  WriteFile(dir_.Path(), ".Work.ini.lock", "");
  Overwrite(dir_ / ".Work.ini.lock", "1", 0);
  WriteFile(dir_.Path(), "Other.ini", "[A]\r\n");
  ASSERT_EQ(std::rename((dir_ / "Other.ini").c_str(), (dir_ / "Third.ini").c_str()), 0);
  ASSERT_EQ(unlink((dir_ / "Third.ini").c_str()), 0);
  test::MakeDirs(dir_ / "sub");
  WriteFile(dir_.Path(), "sub/Work.ini", "[B]\r\n");
  EXPECT_TRUE(fs_->SurelyUnchanged(path_, t));
}

// Each caller keeps its own ticket: one caller's look vouches for nothing it did not see
// for another, whose copy may be older.
TEST_F(ChangeWatchTest, OneCallersLookDoesNotCountForAnother) {
  Ticket a, b;
  Settle(a);
  Settle(b);
  Overwrite(path_, "changed", O_APPEND);
  EXPECT_FALSE(fs_->SurelyUnchanged(path_, a));
  EXPECT_TRUE(fs_->SurelyUnchanged(path_, a));
  EXPECT_FALSE(fs_->SurelyUnchanged(path_, b));
  EXPECT_TRUE(fs_->SurelyUnchanged(path_, b));
  Ticket fresh;  // a copy made without the watch knows nothing
  EXPECT_FALSE(fs_->SurelyUnchanged(path_, fresh));
}

// The folder itself moved away (an event of its own) is seen at once; an ancestor moved
// away and another tree put in its place is not an event of the watched folder, so the
// periodic look finds it, and from then on the new file is watched.
TEST_F(ChangeWatchTest, AFolderReplacedOnTheWayIsNoticed) {
  const std::string top = dir_ / "top";
  const std::string path = top + "/prog/Work.ini";
  WriteFile(dir_.Path(), "top/prog/Work.ini", "[A]\r\na=1\r\n");
  Ticket t;
  ASSERT_FALSE(fs_->SurelyUnchanged(path, t));

  ASSERT_EQ(std::rename((top + "/prog").c_str(), (top + "/prog.old").c_str()), 0);
  WriteFile(top, "prog/Work.ini", "[A]\r\na=2\r\n");
  EXPECT_FALSE(fs_->SurelyUnchanged(path, t));
  EXPECT_TRUE(fs_->SurelyUnchanged(path, t));

  ASSERT_EQ(std::rename(top.c_str(), (dir_ / "top.old").c_str()), 0);
  WriteFile(dir_.Path(), "top/prog/Work.ini", "[A]\r\na=3\r\n");
  uint32_t calls = 1;
  while (fs_->SurelyUnchanged(path, t)) ASSERT_LE(++calls, ChangeWatch::kRecheckEvery);
  EXPECT_TRUE(fs_->SurelyUnchanged(path, t));
  Overwrite(path, "a=4\r\n", O_APPEND);
  EXPECT_FALSE(fs_->SurelyUnchanged(path, t));
  // The old file is not watched any more.
  Overwrite(dir_ / "top.old/prog/Work.ini", "a=5\r\n", O_APPEND);
  EXPECT_TRUE(fs_->SurelyUnchanged(path, t));
}

// What cannot be watched exactly is never vouched for: a link (its target can change
// under another name), a folder in place of the file, a file system outside the list.
TEST_F(ChangeWatchTest, WhatCannotBeWatchedIsNeverVouchedFor) {
  WriteFile(dir_.Path(), "Target.ini", "[A]\r\n");
  ASSERT_EQ(symlink((dir_ / "Target.ini").c_str(), (dir_ / "Link.ini").c_str()), 0);
  test::MakeDirs(dir_ / "Folder.ini");
  std::vector<std::string> paths = {dir_ / "Link.ini", dir_ / "Folder.ini",
                                    dir_ / "no-such-folder/Work.ini", ""};
  struct statfs sfs;
  if (statfs("/proc", &sfs) == 0 && !ChangeWatch::WatchesFsMagic(sfs.f_type))
    paths.push_back("/proc/version");
  for (const std::string& p : paths) {
    Ticket t;
    for (uint32_t i = 0; i < ChangeWatch::kRecheckEvery + 2; ++i)
      ASSERT_FALSE(fs_->SurelyUnchanged(p, t)) << p << " call " << i;
  }
  // A file replaced by a link after it was watched.
  Ticket t;
  Settle(t);
  ASSERT_EQ(std::rename((dir_ / "Link.ini").c_str(), path_.c_str()), 0);
  EXPECT_FALSE(fs_->SurelyUnchanged(path_, t));
  EXPECT_FALSE(fs_->SurelyUnchanged(path_, t));
}

TEST(ChangeWatchKinds, OnlyFileSystemsThatSeeEveryChangeAreWatched) {
  struct Row {
    long magic;
    bool watched;
  };
  const Row rows[] = {
      {0xEF53, true},       {0x9123683E, true},  {0x58465342, true},  {0x01021994, true},
      {0xF2F52010, true},   {0x6969, false},      {0xFF534D42, false}, {0xFE534D42, false},
      {0x65735546, false},  {0x794c7630, false},  {0x4d44, false},     {0x2011BAB0, false},
      {0x7366746e, false},  {0x9fa0, false},      {0x62656572, false},
  };
  for (const Row& r : rows) EXPECT_EQ(ChangeWatch::WatchesFsMagic(r.magic), r.watched) << r.magic;
}

}  // namespace
}  // namespace tess
