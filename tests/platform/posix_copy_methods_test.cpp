// What a pin learns for its copies: the file system's kind asked once, a copy method that
// the file system refused not tried again there, and neither carried over to another
// device. And a copy that goes by the fallback (a hidden temporary file, read and write)
// still never leaves a torn or half-named file, wherever it is killed.
//
// The C library calls that a copy makes are taken over in this test executable, as
// fchmod is in support/fault_fs.cpp: they count and can kill the process at the nth one.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/filesystem.h"
#include "platform/posix_copy_methods.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace {

// The calls taken over, while armed.
struct Watch {
  std::atomic<bool> armed{false};
  std::atomic<int> copyRanges{0}, copyRangesRefused{0}, fsStats{0}, noReplaceRenames{0};
  std::atomic<int> steps{0};   // the calls that write or name a copy
  std::atomic<int> killAt{0};  // SIGKILL at this step (0: never)
  std::function<void()> beforeRename;  // runs once before the next rename
};
Watch g_watch;

void Step() {
  if (!g_watch.armed) return;
  const int n = ++g_watch.steps;
  if (n == g_watch.killAt) raise(SIGKILL);
}

void BeforeRename() {
  if (!g_watch.armed || !g_watch.beforeRename) return;
  auto hook = std::move(g_watch.beforeRename);
  g_watch.beforeRename = nullptr;
  hook();
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* inOff, int out, off64_t* outOff, size_t len,
                                   unsigned flags) {
  Step();
  const long n = syscall(SYS_copy_file_range, in, inOff, out, outOff, len, flags);
  if (g_watch.armed) {
    ++g_watch.copyRanges;
    if (n < 0) ++g_watch.copyRangesRefused;
  }
  return n;
}

extern "C" int fstatfs(int fd, struct statfs* buf) noexcept {
  if (g_watch.armed) ++g_watch.fsStats;
  return static_cast<int>(syscall(SYS_fstatfs, fd, buf));
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  Step();
  return syscall(SYS_pwrite64, fd, buf, n, offset);
}

extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
  Step();
  return static_cast<int>(syscall(SYS_utimensat, fd, nullptr, times, 0));
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept {
  Step();
  BeforeRename();
  return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, 0));
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned flags) noexcept {
  Step();
  BeforeRename();
  if (g_watch.armed && (flags & RENAME_NOREPLACE)) ++g_watch.noReplaceRenames;
  return static_cast<int>(syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept {
  Step();
  return static_cast<int>(syscall(SYS_linkat, fromDir, from, toDir, to, flags));
}

namespace tess {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr int64_t kT = 1767225600;

// Counts what the file system does between construction and Stop().
class Watching {
 public:
  Watching() {
    g_watch.copyRanges = g_watch.copyRangesRefused = g_watch.fsStats = g_watch.steps = 0;
    g_watch.noReplaceRenames = 0;
    g_watch.armed = true;
  }
  ~Watching() { Stop(); }
  void Stop() { g_watch.armed = false; }
};

// The names in folder, hidden ones included.
std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string n = e->d_name; n != "." && n != "..") names.insert(n);
    closedir(d);
  }
  return names;
}

bool HasHiddenTemp(const std::string& folder) {
  for (const std::string& n : Names(folder))
    if (n.starts_with(".tessarine-")) return true;
  return false;
}

// A folder on a tmpfs, another file system than the test's temporary folders (ext4 or
// overlay on the test machines); empty with the reason printed when there is none.
class TmpfsDir {
 public:
  TmpfsDir() {
    struct statfs sfs;
    char tmpl[] = "/dev/shm/tess-copy-XXXXXX";
    if (statfs("/dev/shm", &sfs) != 0 || sfs.f_type != 0x01021994 || !mkdtemp(tmpl)) return;
    path_ = tmpl;
  }
  ~TmpfsDir() {
    if (!path_.empty()) test::RemoveTree(path_);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// True when folder's file system makes files without a name (O_TMPFILE).
bool UnnamedFilesWork(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class CopyMethods : public ::testing::Test {
 public:
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  TempDir dir;
};

TEST_F(CopyMethods, TheKindIsAskedOncePerPinNotOncePerFile) {
  for (int i = 0; i < 5; ++i) WriteFile(dir.Path(), "src/f" + std::to_string(i), "x", kT);
  test::MakeDirs(dir / "dst");
  {
    FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
    Watching watching;
    for (int i = 0; i < 5; ++i) fs->CopyFileBeneath(from, to, "f" + std::to_string(i));
    watching.Stop();
    // The target's kind, and the source's for its modes: once each for the two pins.
    EXPECT_LE(g_watch.fsStats, 2);
  }
  // A new pin (the next run) asks again.
  FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
  Watching watching;
  fs->CopyFileBeneath(from, to, "f0");
  watching.Stop();
  EXPECT_GE(g_watch.fsStats, 1);
  EXPECT_EQ(ReadFile(dir / "dst/f4"), "x");
}

// copy_file_range between two file systems is refused (EXDEV) by the kernels of this
// decade, and works within one.
TEST_F(CopyMethods, ARefusedCopyRangeIsNotTriedAgainForThatPairOfDevicesAlone) {
  TmpfsDir shm;
  if (shm.Path().empty()) GTEST_SKIP() << "no tmpfs at /dev/shm to copy across to";
  for (const char* name : {"a", "b", "c"}) {
    WriteFile(dir.Path(), std::string("ext/") + name, std::string("ext4 ") + name, kT);
    WriteFile(shm.Path(), name, std::string("tmpfs ") + name, kT);
  }
  test::MakeDirs(dir / "to");
  test::MakeDirs(shm.Path() + "/to");
  FolderPin ext = fs->PinFolder(dir / "ext"), extTo = fs->PinFolder(dir / "to");
  FolderPin tmp = fs->PinFolder(shm.Path()), tmpTo = fs->PinFolder(shm.Path() + "/to");

  auto copies = [&](const FolderPin& from, const FolderPin& to) {
    Watching watching;
    for (const char* name : {"a", "b", "c"}) fs->CopyFileBeneath(from, to, name);
    watching.Stop();
    return std::pair<int, int>(g_watch.copyRanges, g_watch.copyRangesRefused);
  };
  const auto [across, refused] = copies(ext, tmpTo);
  if (refused == 0) GTEST_SKIP() << "this kernel copies ranges between file systems";
  EXPECT_EQ(across, 1) << "tried once, refused, then read and write";
  EXPECT_EQ(copies(ext, tmpTo).first, 0) << "known refused for this pair";
  // The same target from its own file system, and the same source into its own: the
  // refusal belongs to the pair.
  EXPECT_EQ(copies(tmp, tmpTo), std::make_pair(3, 0));
  EXPECT_EQ(copies(ext, extTo), std::make_pair(3, 0));
  // The other way, learned on its own pin.
  EXPECT_EQ(copies(tmp, extTo), std::make_pair(1, 1));
  EXPECT_EQ(copies(ext, extTo), std::make_pair(3, 0));
  EXPECT_EQ(ReadFile(dir / "to/c"), "ext4 c");
  EXPECT_EQ(ReadFile(shm.Path() + "/to/c"), "tmpfs c");
}

// A new file made ahead waits in a file without a name; where that was refused on the
// target's device, in a hidden temporary file, and only there.
TEST_F(CopyMethods, AFileWithoutANameRefusedOnOneDeviceIsStillTriedOnAnother) {
  const struct {
    const char* name;
    bool onTheTargetsDevice;
  } cases[] = {{"refused on the target's device", true}, {"refused on another device", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RemoveTree(dir / "dst");
    test::MakeDirs(dir / "dst");
    WriteFile(dir.Path(), "src/a", "new", kT);
    FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
    to.Facts()->NoteUnnamedRefused(c.onTheTargetsDevice ? to.Device() : to.Device() + 1);
    std::unique_ptr<PreparedCopy> copy = fs->PrepareCopyBeneath(from, to, "a", 1 << 20);
    ASSERT_TRUE(copy);
    EXPECT_EQ(HasHiddenTemp(dir / "dst"),
              c.onTheTargetsDevice || !UnnamedFilesWork(dir / "dst"));
    ASSERT_TRUE(fs->PlacePreparedCopy(*copy, to, "a"));
    copy.reset();
    EXPECT_EQ(Names(dir / "dst"), std::set<std::string>{"a"});
    EXPECT_EQ(ReadFile(dir / "dst/a"), "new");
  }
}

// A file system without a rename that replaces nothing (older FUSE ones) is asked for
// it once beneath a pin; the new file then takes its name on the look just made.
TEST_F(CopyMethods, ARenameWithoutReplacingRefusedOnOneDeviceIsStillTriedOnAnother) {
  const struct {
    const char* name;
    bool onTheTargetsDevice;
    int asked;  // renames that replace nothing
  } cases[] = {{"refused on the target's device", true, 0}, {"refused on another device", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RemoveTree(dir / "dst");
    test::MakeDirs(dir / "dst");
    WriteFile(dir.Path(), "src/a", "new", kT);
    FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
    to.Facts()->NoteUnnamedRefused(to.Device());
    to.Facts()->NoteNoReplaceRefused(c.onTheTargetsDevice ? to.Device() : to.Device() + 1);
    std::unique_ptr<PreparedCopy> copy = fs->PrepareCopyBeneath(from, to, "a", 1 << 20);
    ASSERT_TRUE(copy);
    Watching watching;
    ASSERT_TRUE(fs->PlacePreparedCopy(*copy, to, "a"));
    watching.Stop();
    EXPECT_EQ(g_watch.noReplaceRenames, c.asked);
    copy.reset();
    EXPECT_EQ(Names(dir / "dst"), std::set<std::string>{"a"});
    EXPECT_EQ(ReadFile(dir / "dst/a"), "new");
  }
}

// The rename that places a new file made ahead never replaces a file that appeared
// after the last look at the target.
TEST_F(CopyMethods, ANewFileMadeAheadNeverReplacesOneThatAppearsJustBeforeItsPlacing) {
  WriteFile(dir.Path(), "src/a", "copy", kT);
  test::MakeDirs(dir / "dst");
  FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
  to.Facts()->NoteUnnamedRefused(to.Device());
  std::unique_ptr<PreparedCopy> copy = fs->PrepareCopyBeneath(from, to, "a", 1 << 20);
  ASSERT_TRUE(copy);
  Watching watching;
  g_watch.beforeRename = [&] { WriteFile(dir.Path(), "dst/a", "the user's", kT + 60); };
  EXPECT_FALSE(fs->PlacePreparedCopy(*copy, to, "a"));
  watching.Stop();
  g_watch.beforeRename = nullptr;
  copy.reset();
  EXPECT_EQ(Names(dir / "dst"), std::set<std::string>{"a"});
  EXPECT_EQ(ReadFile(dir / "dst/a"), "the user's");
}

TEST_F(CopyMethods, AKillAtAnyMomentOfAFallbackCopyLeavesNoTornOrHalfNamedFile) {
  // Five writes of the read-and-write copy, and the times, the rename or the link.
  const std::string fresh(5 * 256 * 1024 + 7, 'n');
  const std::string old = "the old copy";
  const struct {
    const char* name;
    bool replacing;
    bool ahead;  // made ahead and placed, else copied in its turn
  } cases[] = {
      {"a new file in its turn", false, false},
      {"over an older copy in its turn", true, false},
      {"a new file made ahead", false, true},
      {"over an older copy made ahead", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RemoveTree(dir / "dst");
    test::MakeDirs(dir / "dst");
    WriteFile(dir.Path(), "src/a", fresh, kT);
    FolderPin from = fs->PinFolder(dir / "src"), to = fs->PinFolder(dir / "dst");
    // What a drive without either method has taught the pin.
    to.Facts()->NoteUnnamedRefused(to.Device());
    to.Facts()->NoteRangeRefused(from.Device(), to.Device());
    to.Facts()->NoteNoReplaceRefused(to.Device());
    bool done = false;
    int steps = 0;
    for (int at = 1; at < 64 && !done; ++at) {
      SCOPED_TRACE("killed at step " + std::to_string(at));
      if (c.replacing) WriteFile(dir.Path(), "dst/a", old, kT - 60);
      const bool killed = test::KilledInChild([&] {
        try {
          g_watch.steps = 0;
          g_watch.killAt = at;
          g_watch.armed = true;
          if (!c.ahead) {
            fs->CopyFileBeneath(from, to, "a");
          } else {
            auto copy = fs->PrepareCopyBeneath(from, to, "a", 1 << 24);
            if (!copy || !fs->PlacePreparedCopy(*copy, to, "a")) _exit(2);
          }
        } catch (...) {
          _exit(1);
        }
      });
      // The listing of the folder removes what the killed copy left: hidden in any case.
      std::vector<FolderEntry> entries;
      fs->ListFolderEntries(dir / "dst", entries);
      const std::set<std::string> names = Names(dir / "dst");
      if (!killed) {
        done = true;
        steps = at - 1;
        EXPECT_EQ(names, std::set<std::string>{"a"});
        EXPECT_TRUE(ReadFile(dir / "dst/a") == fresh) << "the copy is whole";
        EXPECT_EQ(test::Mtime(dir / "dst/a"), kT);
      } else if (c.replacing) {
        EXPECT_EQ(names, std::set<std::string>{"a"});
        EXPECT_EQ(ReadFile(dir / "dst/a"), old);
      } else {
        EXPECT_EQ(names, std::set<std::string>{});
      }
    }
    EXPECT_TRUE(done);
    EXPECT_GE(steps, 7) << "the copy went by read and write";
  }
}

}  // namespace
}  // namespace tess
