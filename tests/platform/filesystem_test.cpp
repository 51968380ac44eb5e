/*
 * Checks the POSIX file system against real files in a temporary folder: listing, finding,
 * copying, deleting, making folders, times, whole-file replacement and writes in place. Most tests
 * build a small tree, make one call and compare the tree, or its snapshot from before, with what
 * is expected. Failures are real ones where the system can be brought to give them, such as a
 * missing folder, a read-only target or a file size limit; the fault wrapper supplies the rest.
 * Two rules run through the tests: a failed call leaves the old file as it was, and no temporary
 * file stays behind.
 */
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/error.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::MakeDirs;
using test::Mtime;
using test::SetMtime;
using test::WriteFile;

// Follows symbolic links. If stat fails, the test is marked as failed but goes on with an all-zero
// struct.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Builds a name in the pattern of the temporary files: process id, then a number, as in
// ".tessarine-1234-3.tmp".
std::string Temp(pid_t pid, int n) {
  return ".tessarine-" + std::to_string(pid) + "-" + std::to_string(n) + ".tmp";
}

// Gives the id of a process that has surely ended. The child leaves by _exit, so it runs none of
// the parent's exit handlers and flushes none of its buffers. Waiting for it matters: until then
// it is a zombie, whose id still counts as existing.
pid_t DeadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Returns the names as the system hands them out, unsorted and with "." and ".." among them, so a
// count of this list is two more than the entries in the folder.
std::vector<std::string> ReaddirOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (struct dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// Makes writes past a size fail with EFBIG, as a full drive fails them, without root.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered, so the destructor may raise it again without privileges.
  // SIGXFSZ is ignored because its default action would end the test process before the write
  // could return an error.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);
  }
  // Both settings hold for the whole process, so they are put back before the test reads or writes
  // anything else. Users of this class keep it in a narrow block for that reason.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, oldHandler_);
  }

 private:
  struct rlimit old_;
  sighandler_t oldHandler_;
};

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class PosixFs : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  TempDir dir;
  std::string P(const std::string& rel) { return dir / rel; }
};

// Hidden files, symbolic links, a FIFO and a socket are left out, while a hidden folder is kept.
// The links are judged as links, even where they lead to an ordinary file or folder.
TEST_F(PosixFs, ListFolderKeepsOrdinaryEntriesInReaddirOrder) {
  WriteFile(dir.Path(), "b.txt", "b");
  WriteFile(dir.Path(), "a.txt", "a");
  WriteFile(dir.Path(), ".hidden", "h");
  WriteFile(dir.Path(), "sub/x", "x");
  WriteFile(dir.Path(), ".hiddendir/y", "y");
  // The byte 0xff is not valid in UTF-8; the name must come through as raw bytes.
  WriteFile(dir.Path(), std::string("bad\xff" "name", 8), "raw bytes");
  ASSERT_EQ(symlink("a.txt", P("link").c_str()), 0);
  ASSERT_EQ(symlink("sub", P("linkdir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", P("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::string sockPath = P("sock");
  // The address field has a small fixed size and strcpy doesn't check it, so a long temporary path
  // has to stop the test here.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  SetMtime(P("a.txt"), 1700000001);
  SetMtime(P("b.txt"), 1700000002);
  // The entry put in beforehand must be gone afterwards: a listing replaces the vector's content
  // and doesn't append to it.
  std::vector<FolderEntry> entries{{"stale entry", EntryKind::File, 42}};
  fs->ListFolderEntries(dir.Path() + "/", entries);
  close(sock);

  // Each subfolder, and each ordinary file with its own last-write time and size.
  std::vector<FolderEntry> want;
  const std::set<std::string> subs{"sub", ".hiddendir"};
  const std::set<std::string> ordinary{"a.txt", "b.txt", std::string("bad\xff" "name", 8)};
  // The expected list is built by walking the folder in the system's own order, so the comparison
  // checks the order too without assuming what it is. Folders are expected with time 0.
  for (const std::string& n : ReaddirOrder(dir.Path())) {
    if (subs.count(n)) want.push_back({n, EntryKind::Folder, 0});
    struct stat st;
    ASSERT_EQ(lstat(P(n).c_str(), &st), 0);
    if (ordinary.count(n))
      want.push_back({n, EntryKind::File, Mtime(P(n)), static_cast<uint32_t>(st.st_mtim.tv_nsec),
                      static_cast<uint64_t>(st.st_size)});
  }
  EXPECT_EQ(entries, want);
}

TEST_F(PosixFs, ListedTimesAreTruncatedToTheSecond) {
  WriteFile(dir.Path(), "a", "a");
  // The first element is the access time, the second the write time. Rounding to the nearest
  // second would give 1700000124.
  struct timespec ts[2] = {{1700000000, 999999999}, {1700000123, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("a").c_str(), ts, 0), 0);
  std::vector<FolderEntry> entries;
  fs->ListFolderEntries(dir.Path(), entries);
  // The whole seconds apart from the nanoseconds, which a change record compares too.
  EXPECT_EQ(entries, (std::vector<FolderEntry>{{"a", EntryKind::File, 1700000123, 999999999, 1}}));
}

// A fault injected into a file's time read: a file gone since the listing is left out,
// any other failure fails the listing.
TEST_F(PosixFs, FaultedTimeReadsOfAListing) {
  WriteFile(dir.Path(), "a.txt", "a", 1700000001);
  WriteFile(dir.Path(), "b.txt", "b", 1700000002);
  // The wrapper sits on the real file system, so the listing is real and just the time read of the
  // chosen file fails.
  test::FaultInjectingFileSystem faults(*fs);
  std::vector<FolderEntry> entries;
  faults.FailWhen(test::FsOp::LastWriteTime, [&](const std::string& p) { return p == P("a.txt"); },
                  ENOENT);
  faults.ListFolderEntries(dir.Path(), entries);
  EXPECT_EQ(entries, (std::vector<FolderEntry>{{"b.txt", EntryKind::File, 1700000002, 0, 1}}));

  // Drops the first fault, so the error below can be put down to b.txt alone.
  faults.Clear();
  faults.FailWhen(test::FsOp::LastWriteTime, [&](const std::string& p) { return p == P("b.txt"); },
                  EIO);
  EXPECT_ERROR_VALUE(faults.ListFolderEntries(dir.Path(), entries), kErrDeviceIO, "Tessarine");
}

TEST_F(PosixFs, ListFolderRemovesOnlyStaleTemporaryFiles) {
  // Three names of the right shape differ only in their process: one that has ended, this one, and
  // its parent. Only the first may be removed, since a running process may still be writing its
  // file.
  const std::string stale = Temp(DeadPid(), 3);
  const std::string mine = Temp(getpid(), 9);
  const std::string parents = Temp(getppid(), 1);
  // Near misses of the pattern. Process 1 is running, so its file stays although the name fits.
  // The id 99999999 is above what Linux gives out, so those two files are kept for their shape
  // alone: a wrong ending and a missing number.
  const char* notOurs[] = {".tessarine-x-1.tmp", ".tessarine-1-1.tmp", ".tessarine--1.tmp",
                           ".tessarine-99999999-1.tmpx", ".tessarine-99999999.tmp"};
  WriteFile(dir.Path(), stale, "left by a crash");
  WriteFile(dir.Path(), mine, "in progress");
  WriteFile(dir.Path(), parents, "in progress");
  for (const char* n : notOurs) WriteFile(dir.Path(), n, "");
  std::vector<FolderEntry> entries;
  fs->ListFolderEntries(dir.Path(), entries);
  // The files that stay aren't listed either, as their names begin with a dot.
  EXPECT_TRUE(entries.empty());
  EXPECT_NE(access(P(stale).c_str(), F_OK), 0);
  EXPECT_EQ(access(P(mine).c_str(), F_OK), 0);
  EXPECT_EQ(access(P(parents).c_str(), F_OK), 0);
  for (const char* n : notOurs) EXPECT_EQ(access(P(n).c_str(), F_OK), 0) << n;
}

TEST_F(PosixFs, ListFolderErrors) {
  std::vector<FolderEntry> e;
  EXPECT_ERROR_VALUE(fs->ListFolderEntries(P("missing/"), e), kErrPathNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs->ListFolderEntries(P("missing/deeper/"), e), kErrPathNotFound, "Tessarine");
  WriteFile(dir.Path(), "file", "");
  // A file used as a folder gives the same error as a missing one.
  EXPECT_ERROR_VALUE(fs->ListFolderEntries(P("file/"), e), kErrPathNotFound, "Tessarine");
}

TEST_F(PosixFs, FindOrdinaryFile) {
  WriteFile(dir.Path(), "a.txt", "a", 1700000000);
  WriteFile(dir.Path(), ".hidden", "h");
  WriteFile(dir.Path(), ".dir/inside", "i");
  MakeDirs(P("folder"));
  ASSERT_EQ(symlink("a.txt", P("link").c_str()), 0);
  int64_t t = 0;
  EXPECT_TRUE(fs->FindOrdinaryFile(P("a.txt"), &t));
  EXPECT_EQ(t, 1700000000);
  EXPECT_TRUE(fs->FindOrdinaryFile(P("a.txt"), nullptr));
  EXPECT_TRUE(fs->FindOrdinaryFile(P(".dir/inside"), nullptr));  // hidden folder, plain file
  // A path that runs through an ordinary file, as "a.txt/x" does, is answered with false like any
  // other miss, not with an error.
  for (const char* rel : {".hidden", "folder", "link", "missing", "missing/x", "a.txt/x"})
    EXPECT_FALSE(fs->FindOrdinaryFile(P(rel), &t)) << rel;
}

TEST_F(PosixFs, CopyReplacesTargetWithContentModeAndTimes) {
  const std::string content = RandomBytes(3 << 20, 1);
  WriteFile(dir.Path(), "src/a.bin", content);
  // The target exists already with other content, so the copy has to replace it and not merely
  // create it.
  WriteFile(dir.Path(), "dst/a.bin", "old and longer than nothing");
  ASSERT_EQ(chmod(P("src/a.bin").c_str(), 0640), 0);
  // Access and write times differ in both parts, so swapping them or dropping the nanoseconds
  // would show.
  struct timespec ts[2] = {{1600000000, 123456789}, {1650000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("src/a.bin").c_str(), ts, 0), 0);

  fs->CopyFile(P("src/a.bin"), P("dst/a.bin"));

  struct stat st = StatOf(P("dst/a.bin"));  // before reading it changes the access time
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1650000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(st.st_atim.tv_sec, 1600000000);
  EXPECT_EQ(ReadFile(P("dst/a.bin")), content);
  EXPECT_EQ(Snapshot(P("dst")), "a.bin=" + content + "\n");  // no temporary file beside it
}

TEST_F(PosixFs, CopyOfEmptyAndSparseFiles) {
  WriteFile(dir.Path(), "empty", "");
  WriteFile(dir.Path(), "target", "will become empty");
  fs->CopyFile(P("empty"), P("target"));
  EXPECT_EQ(ReadFile(P("target")), "");

  // Data, a hole, data, then a hole up to the end.
  const off_t size = 16 << 20;
  {
    // Four bytes at the start and six at 5 MiB are all that is written. ftruncate then extends the
    // file to 16 MiB, which leaves the last hole with no data after it; a copy that goes from data
    // to data must still set the full length.
    int fd = open(P("sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, 5 << 20), 6);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  }
  fs->CopyFile(P("sparse"), P("sparse.copy"));
  std::string copy = ReadFile(P("sparse.copy"));
  ASSERT_EQ(copy.size(), static_cast<size_t>(size));
  // Holes read as zeros, so this holds whether or not the copy kept them.
  EXPECT_EQ(copy, ReadFile(P("sparse")));
  // Where the file system keeps holes, the copy keeps them too.
  if (StatOf(P("sparse")).st_blocks * 512 < (1 << 20)) {
    // st_blocks counts units of 512 bytes whatever the block size of the file system. Less than 1
    // MiB in use for a length of 16 MiB means that the holes are there.
    EXPECT_LT(StatOf(P("sparse.copy")).st_blocks * 512, 1 << 20);
  }
}

// The three targets are the path itself, a second name for the same inode and a link that leads to
// it. Comparing path strings would catch only the first.
TEST_F(PosixFs, CopyOntoTheSameFileIsRefusedAndTouchesNothing) {
  WriteFile(dir.Path(), "a", "precious", 1500000000);
  ASSERT_EQ(link(P("a").c_str(), P("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", P("soft").c_str()), 0);
  for (const char* target : {"a", "hard", "soft"}) {
    EXPECT_ERROR_VALUE(fs->CopyFile(P("a"), P(target)), kErrPathFileAccess, "Tessarine") << target;
    EXPECT_EQ(ReadFile(P("a")), "precious");
    EXPECT_EQ(test::Mtime(P("a")), 1500000000);
  }
  // lstat looks at the link itself: the refused copy must not have put an ordinary file in its
  // place.
  struct stat st;
  ASSERT_EQ(lstat(P("soft").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReaddirOrder(dir.Path()).size(), 5u);  // ".", "..", a, hard, soft: no temporary
}

TEST_F(PosixFs, CopyFailuresMapAndLeaveNothingBehind) {
  WriteFile(dir.Path(), "src/a", "new");
  WriteFile(dir.Path(), "dst/ro", "read-only target");
  ASSERT_EQ(chmod(P("dst/ro").c_str(), 0444), 0);
  // Taken once all files are set up; every failed copy below has to leave exactly this tree.
  const std::string before = Snapshot(dir.Path());

  // The target's folder is missing: 76, and nothing is made.
  EXPECT_ERROR_VALUE(fs->CopyFile(P("src/a"), P("nofolder/a")), kErrPathNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs->CopyFile(P("src/a"), P("nofolder/deeper/a")), kErrPathNotFound,
                     "Tessarine");
  // The source is missing: 53; its folder is missing: 76.
  EXPECT_ERROR_VALUE(fs->CopyFile(P("src/gone"), P("dst/gone")), kErrFileNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs->CopyFile(P("nosrc/gone"), P("dst/gone")), kErrPathNotFound, "Tessarine");
  // A read-only target stays, also for root.
  EXPECT_ERROR_VALUE(fs->CopyFile(P("src/a"), P("dst/ro")), kErrPermissionDenied, "Tessarine");
  // Neither a folder nor a FIFO is copied (and the FIFO does not hang the call).
  ASSERT_EQ(mkfifo(P("fifo").c_str(), 0644), 0);
  EXPECT_ERROR_VALUE(fs->CopyFile(P("fifo"), P("dst/fifo")), kErrPathFileAccess, "Tessarine");
  EXPECT_ERROR_VALUE(fs->CopyFile(P("src"), P("dst/src")), kErrPathFileAccess, "Tessarine");
  // The FIFO was made after the snapshot was taken, so it has to go before the two are compared.
  unlink(P("fifo").c_str());
  EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST_F(PosixFs, CopyThatRunsOutOfSpaceKeepsTheOldTarget) {
  WriteFile(dir.Path(), "src/big", RandomBytes(1 << 20, 2));
  WriteFile(dir.Path(), "dst/big", "old content");
  const std::string before = Snapshot(dir.Path());
  {
    // The limit of 64 KiB stops the copy of 1 MiB part-way, after some data has been written. The
    // block ends before the snapshot, which lifts the limit again.
    FileSizeLimit limit(64 << 10);
    EXPECT_ERROR_VALUE(fs->CopyFile(P("src/big"), P("dst/big")), kErrDiskFull, "Tessarine");
  }
  EXPECT_EQ(Snapshot(dir.Path()), before);
}

// A writer that never pauses makes every try of the copy see a change, so the copy gives
// up. On a loaded machine the writer may still lose the processor for a whole try; such a
// round must then have copied a real state of the file (an appended file's prefix), and
// a later round must give up. A copy that never notices the changes never gives up.
// The same for the copy by path and the one beneath pinned folders.
TEST_F(PosixFs, CopyOfASourceThatKeepsChangingIsGivenUp) {
  // At 8 MiB a try of the copy takes long enough for the writer to get in between its start and
  // its end.
  WriteFile(dir.Path(), "src/log", RandomBytes(8 << 20, 3));
  WriteFile(dir.Path(), "dst/log", "old");
  const FolderPin srcPin = fs->PinFolder(P("src")), dstPin = fs->PinFolder(P("dst"));
  for (bool beneath : {false, true}) {
    SCOPED_TRACE(beneath ? "beneath pins" : "by path");
    bool gaveUp = false;
    for (int round = 0; round < 30 && !gaveUp; ++round) {
      // An earlier round may have installed a copy, so the old target is put back for the check
      // that giving up leaves it alone.
      WriteFile(dir.Path(), "dst/log", "old");
      std::atomic<bool> stop{false};
      std::atomic<long> writes{0};
      std::thread writer([&] {
        // Appending never alters bytes already written, so every state the source ever had is a
        // prefix of its later content. The check on a finished copy rests on this.
        int fd = open(P("src/log").c_str(), O_WRONLY | O_APPEND);
        while (!stop) {
          if (write(fd, "x", 1) == 1) writes.fetch_add(1);
          // A writer that sleeps a moment is woken ahead of the busy copy even when both
          // share one processor, so that it writes during every try of the copy.
          struct timespec pause{0, 50000};
          nanosleep(&pause, nullptr);
        }
        close(fd);
      });
      while (writes.load() == 0) std::this_thread::yield();  // writing before the copy starts
      // An ErrorValue is caught here and not let through, so that the writer is joined below in
      // either case; destroying a thread that is still joinable ends the program.
      const std::optional<ErrorValue> raised = test::ErrorRaisedBy([&] {
        if (beneath)
          fs->CopyFileBeneath(srcPin, dstPin, "log");
        else
          fs->CopyFile(P("src/log"), P("dst/log"));
      });
      if (raised) {
        EXPECT_EQ(raised->Source(), "Tessarine");
      }
      // 0 stands for a copy that went through.
      const int32_t number = raised ? raised->Number() : 0;
      stop = true;
      writer.join();
      EXPECT_EQ(ReaddirOrder(P("dst")).size(), 3u);  // ".", ".." and "log": no temporary file
      if (number == kErrFileInUse) {
        gaveUp = true;
        // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of content.
        EXPECT_TRUE(ReadFile(P("dst/log")) == "old");
      } else {
        ASSERT_EQ(number, 0);
        // The source is read after the writer has stopped, so it is at least as long as any copy
        // made of it. A finished copy has at least the 8 MiB that were there from the start.
        const std::string copied = ReadFile(P("dst/log")), source = ReadFile(P("src/log"));
        EXPECT_TRUE(copied.size() >= (8u << 20) && source.starts_with(copied))
            << "the copy is no state the source ever had (" << copied.size() << " bytes)";
      }
    }
    EXPECT_TRUE(gaveUp) << "every round installed a copy of a source that kept changing";
  }
}

TEST_F(PosixFs, DeleteFile) {
  WriteFile(dir.Path(), "a", "a");
  fs->DeleteFile(P("a"));
  EXPECT_NE(access(P("a").c_str(), F_OK), 0);
  // A missing file in an existing folder and a missing folder are different errors, as they are
  // for the source of a copy.
  EXPECT_ERROR_VALUE(fs->DeleteFile(P("a")), kErrFileNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs->DeleteFile(P("gone/a")), kErrPathNotFound, "Tessarine");
}

TEST_F(PosixFs, MakeFolder) {
  // The mode of a new folder depends on the process's umask. With 022 the expected 0755 doesn't
  // hang on the environment, and the old mask is put back right after the calls.
  mode_t mask = umask(022);
  fs->MakeFolder(P("new"));
  fs->MakeFolder(P("new/with-sep/"));
  umask(mask);
  EXPECT_TRUE(fs->FolderExists(P("new/with-sep")));
  EXPECT_EQ(StatOf(P("new")).st_mode & 07777, 0755u);
  // An existing name is an error with or without the separator at the end, and also when it is a
  // file. The empty path and the root give the same error.
  EXPECT_ERROR_VALUE(fs->MakeFolder(P("new")), kErrPathFileAccess, "Tessarine");
  EXPECT_ERROR_VALUE(fs->MakeFolder(P("new/")), kErrPathFileAccess, "Tessarine");
  EXPECT_ERROR_VALUE(fs->MakeFolder(P("a/b/")), kErrPathNotFound, "Tessarine");
  WriteFile(dir.Path(), "file", "");
  EXPECT_ERROR_VALUE(fs->MakeFolder(P("file")), kErrPathFileAccess, "Tessarine");
  EXPECT_ERROR_VALUE(fs->MakeFolder(""), kErrPathFileAccess, "Tessarine");
  EXPECT_ERROR_VALUE(fs->MakeFolder("/"), kErrPathFileAccess, "Tessarine");
}

TEST_F(PosixFs, FolderExistsAndReadOnly) {
  MakeDirs(P("d"));
  WriteFile(dir.Path(), "f", "");
  WriteFile(dir.Path(), "ro", "");
  ASSERT_EQ(symlink("d", P("dlink").c_str()), 0);
  ASSERT_EQ(chmod(P("ro").c_str(), 0444), 0);
  EXPECT_TRUE(fs->FolderExists(P("d")));
  EXPECT_TRUE(fs->FolderExists(P("d/")));
  // A link to a folder counts as a folder here, whereas FindOrdinaryFile doesn't follow links.
  EXPECT_TRUE(fs->FolderExists(P("dlink")));
  EXPECT_FALSE(fs->FolderExists(P("f")));
  EXPECT_FALSE(fs->FolderExists(P("gone")));
  // Read-only means that no write bit is set at all, as with 0444. A missing file isn't read-only,
  // so a false answer doesn't show that the file exists.
  EXPECT_TRUE(fs->IsReadOnly(P("ro")));
  EXPECT_FALSE(fs->IsReadOnly(P("f")));
  EXPECT_FALSE(fs->IsReadOnly(P("gone")));
  ASSERT_EQ(chmod(P("f").c_str(), 0200), 0);  // one write bit is enough to be writable
  EXPECT_FALSE(fs->IsReadOnly(P("f")));
}

TEST_F(PosixFs, FileTimesRoundTripInNanoseconds) {
  WriteFile(dir.Path(), "a", "");
  // The fields are access seconds and nanoseconds, then write seconds and nanoseconds; four
  // different values show that none is mixed up.
  FileTimes t{1600000000, 111, 1650000000, 999999999};
  fs->SetFileTimes(P("a"), t);
  FileTimes back;
  ASSERT_TRUE(fs->GetFileTimes(P("a"), back));
  EXPECT_EQ(back.accessSec, 1600000000);
  EXPECT_EQ(back.accessNsec, 111);
  EXPECT_EQ(back.writeSec, 1650000000);
  EXPECT_EQ(back.writeNsec, 999999999);
  // Reading the times of a missing file returns false, but setting them raises an error.
  EXPECT_FALSE(fs->GetFileTimes(P("gone"), back));
  EXPECT_ERROR_VALUE(fs->SetFileTimes(P("gone"), t), kErrFileNotFound, "Tessarine");
  EXPECT_ERROR_VALUE(fs->SetFileTimes(P("gone/a"), t), kErrPathNotFound, "Tessarine");
}

TEST_F(PosixFs, ReadWholeFileAndIdentity) {
  WriteFile(dir.Path(), "p.ini", "[Path]\r\nLocal=/x/\r\n");
  std::string content;
  FileIdentity id, statId;
  ASSERT_TRUE(fs->ReadWholeFile(P("p.ini"), content, &id));
  EXPECT_EQ(content, "[Path]\r\nLocal=/x/\r\n");
  ASSERT_TRUE(fs->StatIdentity(P("p.ini"), statId));
  // The identity taken while reading equals the one from a separate stat, so a caller can keep it
  // and later tell from a stat alone whether the file has changed.
  EXPECT_EQ(id, statId);
  EXPECT_EQ(id.size, content.size());
  EXPECT_FALSE(fs->ReadWholeFile(P("gone.ini"), content, &id));
  EXPECT_FALSE(fs->StatIdentity(P("gone.ini"), id));
  MakeDirs(P("folder.ini"));
  // A folder is refused like a missing file, by false. The null argument shows that the identity
  // is optional.
  EXPECT_FALSE(fs->ReadWholeFile(P("folder.ini"), content, nullptr));
}

TEST_F(PosixFs, ReplaceFileAtomically) {
  FileIdentity id, statId;
  // The file doesn't exist yet, so this call creates it; the next one replaces it.
  fs->ReplaceFileAtomically(P("p.ini"), "first\r\n", &id);
  EXPECT_EQ(ReadFile(P("p.ini")), "first\r\n");
  ASSERT_TRUE(fs->StatIdentity(P("p.ini"), statId));
  EXPECT_EQ(id, statId);

  // An unusual mode, which a newly made file would hardly get by default, shows that the
  // replacement takes over the old file's bits.
  ASSERT_EQ(chmod(P("p.ini").c_str(), 0604), 0);
  fs->ReplaceFileAtomically(P("p.ini"), "second, longer\r\n", &id);
  EXPECT_EQ(ReadFile(P("p.ini")), "second, longer\r\n");
  EXPECT_EQ(StatOf(P("p.ini")).st_mode & 07777, 0604u);
  ASSERT_TRUE(fs->StatIdentity(P("p.ini"), statId));
  EXPECT_EQ(id, statId);
  // The snapshot adds its own line end after each file, hence the \n that follows the content's
  // \r\n.
  EXPECT_EQ(Snapshot(dir.Path()), "p.ini=second, longer\r\n\n");

  EXPECT_ERROR_VALUE(fs->ReplaceFileAtomically(P("gone/p.ini"), "x", nullptr), kErrPathNotFound,
                     "Tessarine");
  {
    // The 8192 bytes cross the limit of 4096 half-way, and the earlier content must survive that.
    FileSizeLimit limit(4096);
    EXPECT_ERROR_VALUE(fs->ReplaceFileAtomically(P("p.ini"), std::string(8192, 'x'), nullptr),
                       kErrDiskFull, "Tessarine");
  }
  EXPECT_EQ(Snapshot(dir.Path()), "p.ini=second, longer\r\n\n");
}

TEST_F(PosixFs, WriteAt) {
  WriteFile(dir.Path(), "p.ini", "abcdef");
  FileIdentity id, statId;
  // Overwrites the two bytes at offset 2, "cd", and leaves the rest; nothing is inserted.
  fs->WriteAt(P("p.ini"), 2, "XY", &id);
  EXPECT_EQ(ReadFile(P("p.ini")), "abXYef");
  ASSERT_TRUE(fs->StatIdentity(P("p.ini"), statId));
  EXPECT_EQ(id, statId);
  // Four bytes at offset 4 of a six-byte file replace "ef" and extend the file to 8 bytes. The
  // identity handed back is the one after the write, as its size shows.
  fs->WriteAt(P("p.ini"), 4, "1234", &id);
  EXPECT_EQ(ReadFile(P("p.ini")), "abXY1234");
  EXPECT_EQ(id.size, 8u);
  EXPECT_ERROR_VALUE(fs->WriteAt(P("gone.ini"), 0, "x", nullptr), kErrFileNotFound, "Tessarine");
  EXPECT_NE(access(P("gone.ini").c_str(), F_OK), 0);  // never created
}

TEST_F(PosixFs, SyncFileSystem) {
  fs->SyncFileSystem(dir.Path());
  WriteFile(dir.Path(), "f", "");
  // Any existing path will do to name the file system, a file as well as a folder.
  fs->SyncFileSystem(P("f"));
  EXPECT_ERROR_VALUE(fs->SyncFileSystem(P("gone/")), kErrPathNotFound, "Tessarine");
}

}  // namespace
}  // namespace tess
