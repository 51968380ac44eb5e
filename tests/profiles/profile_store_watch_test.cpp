// The store over the real file system, whose change watch spares it the look at the
// profile's identity: other programs' changes between two reads are still seen, and
// the reads of a profile nobody touches make no look at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_watch.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"
#include "support/fault_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::ReadFile;
using test::ReplaceLikeAnEditor;
using test::TempDir;
using test::WriteFile;

// Counts the calls as the fault-injecting file system does, and passes the watch's
// answer on (that file system itself never vouches, so that the other tests look).
class VouchingFs : public test::FaultInjectingFileSystem {
 public:
  explicit VouchingFs(FileSystem& inner) : FaultInjectingFileSystem(inner), inner_(inner) {}
  bool SurelyUnchanged(const std::string& path, ChangeTicket& ticket) override {
    return inner_.SurelyUnchanged(path, ticket);
  }

 private:
  FileSystem& inner_;
};

// File times advance by clock ticks: an edit of the same size, in place, in the same tick
// as the store's last look cannot be told from none by the identity. Let a tick pass.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

void Overwrite(const std::string& path, const std::string& text, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

class WatchedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs sfs;
    if (statfs(dir_.Path().c_str(), &sfs) != 0 || !ChangeWatch::WatchesFsMagic(sfs.f_type))
      GTEST_SKIP() << "the temporary folder " << dir_.Path()
                   << " is on a file system that is not watched";
    test::MakeDirs(folder_);
  }
  void Put(const std::string& text) { WriteFile(folder_, "Work.ini", text); }
  // Reads until the watch vouches for the file: the first read parses, the second
  // places the watch and looks.
  void Settle(ProfileStore& store) {
    store.ReadStampText("a.txt");
    store.ReadStampText("a.txt");
  }

  TempDir dir_;
  std::string folder_ = dir_ / "top/prog";
  std::string path_ = folder_ + "/Work.ini";
  std::unique_ptr<FileSystem> real_ = MakePosixFileSystem();
  VouchingFs fs_{*real_};
};

struct OutsideChange {
  const char* what;
  std::function<void(const std::string& folder, const std::string& path)> make;
  const char* key;
  const char* expected;
};

TEST_F(WatchedStoreTest, EveryOutsideChangeIsReadAtTheNextRead) {
  const std::vector<OutsideChange> changes = {
      {"in place, same size",
       [](auto&, auto& p) {
         NextTick();
         Overwrite(p, "[Tessarine]\r\na.txt=2\r\n", 0);
       },
       "a.txt", "2"},
      {"appended", [](auto&, auto& p) { Overwrite(p, "b.txt=3\r\n", O_APPEND); }, "b.txt", "3"},
      {"written new and renamed over",
       [](auto&, auto& p) { ReplaceLikeAnEditor(p, "[Tessarine]\r\na.txt=4\r\n"); }, "a.txt",
       "4"},
      {"deleted", [](auto&, auto& p) { ASSERT_EQ(unlink(p.c_str()), 0); }, "a.txt", ""},
      {"deleted and made again",
       [](auto&, auto& p) {
         ASSERT_EQ(unlink(p.c_str()), 0);
         Overwrite(p, "[Tessarine]\r\na.txt=5\r\n", O_CREAT);
       },
       "a.txt", "5"},
      {"only the modification time",
       [](auto&, auto& p) {
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       "a.txt", "1"},
      {"its folder moved away and another put in its place",
       [](auto& f, auto&) {
         ASSERT_EQ(std::rename(f.c_str(), (f + ".old").c_str()), 0);
         WriteFile(f, "Work.ini", "[Tessarine]\r\na.txt=6\r\n");
       },
       "a.txt", "6"},
  };
  for (const OutsideChange& c : changes) {
    SCOPED_TRACE(c.what);
    test::RemoveTree(folder_ + ".old");
    Put("[Tessarine]\r\na.txt=1\r\n");
    ProfileStore store(fs_, folder_, [] { return std::string("Work"); });
    Settle(store);
    ASSERT_EQ(store.ReadStampText("a.txt"), "1");
    c.make(folder_, path_);
    EXPECT_EQ(store.ReadStampText(c.key), c.expected);
    EXPECT_EQ(store.ReadProfileValue("Tessarine", c.key, ""), c.expected);
  }
}

// A folder above the profile moved away, and another tree put in its place: the path
// names another file, with no event of the watched folder. A look every 256 reads finds
// it, and from then on the new file is the one watched.
TEST_F(WatchedStoreTest, AnAncestorReplacedIsSeenWithin256Reads) {
  Put("[Tessarine]\r\na.txt=1\r\n");
  ProfileStore store(fs_, folder_, [] { return std::string("Work"); });
  Settle(store);
  ASSERT_EQ(std::rename((dir_ / "top").c_str(), (dir_ / "top.old").c_str()), 0);
  WriteFile(folder_, "Work.ini", "[Tessarine]\r\na.txt=2\r\n");
  int reads = 1;
  while (store.ReadStampText("a.txt") != "2") ASSERT_LE(++reads, 256);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(store.ReadStampText("a.txt"), "2");
  Overwrite(path_, "b.txt=3\r\n", O_APPEND);
  EXPECT_EQ(store.ReadStampText("b.txt"), "3");
}

// A run reads one stamp per file: with the watch those reads look at nothing, whatever
// happens to the other files of the folder. The store's own write is an event too, so
// the next read looks once, and finds the identity it noted (no read of the file).
TEST_F(WatchedStoreTest, ReadsOfAnUntouchedProfileMakeNoLook) {
  Put("[Tessarine]\r\na.txt=1\r\n");
  ProfileStore store(fs_, folder_, [] { return std::string("Work"); });
  Settle(store);
  fs_.Clear();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(store.ReadStampText("a.txt"), "1");
  WriteFile(folder_, ".Work.ini.lock", "");
  Overwrite(folder_ + "/.Work.ini.lock", "1", 0);
  ProfileStore other(*real_, folder_, [] { return std::string("Other"); });
  other.WriteProfileValue("Tessarine", "x.txt", "1");
  other.WriteProfileValue("Tessarine", "x.txt", "2");
  for (int i = 0; i < 100; ++i) ASSERT_EQ(store.ReadStampText("a.txt"), "1");
  EXPECT_EQ(fs_.Calls(FsOp::StatIdentity), 0);
  EXPECT_EQ(fs_.Calls(FsOp::ReadWholeFile), 0);

  store.WriteProfileValue("Tessarine", "a.txt", "7");  // in place
  store.WriteProfileValue("Tessarine", "b.txt", "8");  // appended
  fs_.Clear();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(store.ReadStampText("a.txt"), "7");
    ASSERT_EQ(store.ReadStampText("b.txt"), "8");
  }
  EXPECT_EQ(fs_.Calls(FsOp::StatIdentity), 1);
  EXPECT_EQ(fs_.Calls(FsOp::ReadWholeFile), 0);
}

// Two stores on one file system (the window's and a run's): what one of them looked at
// after a change vouches for nothing in the other's older copy.
TEST_F(WatchedStoreTest, TwoStoresOnOneFileSystemEachSeeTheChange) {
  Put("[Tessarine]\r\na.txt=1\r\n");
  ProfileStore a(fs_, folder_, [] { return std::string("Work"); });
  ProfileStore b(fs_, folder_, [] { return std::string("Work"); });
  Settle(a);
  Settle(b);
  Overwrite(path_, "b.txt=2\r\n", O_APPEND);
  EXPECT_EQ(a.ReadStampText("b.txt"), "2");
  EXPECT_EQ(b.ReadStampText("b.txt"), "2");
  a.WriteProfileValue("Tessarine", "c.txt", "3");
  EXPECT_EQ(b.ReadStampText("c.txt"), "3");
  b.WriteProfileValue("Tessarine", "a.txt", "4");
  EXPECT_EQ(a.ReadStampText("a.txt"), "4");
}

// Random writes of the store interleaved with other programs' edits of every kind: the
// store always reads what a store that has never seen the file reads, and its writes
// keep the other programs' lines.
TEST_F(WatchedStoreTest, InterleavedOutsideEditsNeverLeaveAStaleRead) {
  const std::vector<std::string> keys = {"a.txt", "b.txt", "c.txt", "d.txt"};
  const std::vector<std::string> values = {"1", "22", "333", "4"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](const std::vector<std::string>& pool) {
      return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
    };
    Put("[Tessarine]\r\na.txt=1\r\n");
    ProfileStore store(fs_, folder_, [] { return std::string("Work"); });
    for (int step = 0; step < 30; ++step) {
      const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
      const std::string key = pick(keys), value = pick(values);
      struct stat st;
      const bool there = stat(path_.c_str(), &st) == 0;
      std::string text = there ? ReadFile(path_) : "";
      switch (roll) {
        case 0:
        case 1:
        case 2:
          store.WriteProfileValue("Tessarine", key, value);
          break;
        case 3: {  // in place, same size, a time of its own (as if a tick passed)
          const size_t eq = text.rfind('=');
          if (!there || eq == std::string::npos || eq + 1 >= text.size() ||
              text[eq + 1] == '\r')
            break;
          text[eq + 1] = static_cast<char>('5' + step % 4);
          Overwrite(path_, text, 0);
          const struct timespec times[2] = {{0, UTIME_OMIT},
                                            {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
          ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
          break;
        }
        case 4:
          if (there) Overwrite(path_, key + "=" + value + "\r\n", O_APPEND);
          break;
        case 5:
          ReplaceLikeAnEditor(path_, "[Tessarine]\r\n;edited\r\n" + key + "=" + value + "\r\n" +
                                         text.substr(std::min<size_t>(text.size(), 13)));
          break;
        case 6:
          if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) unlink(path_.c_str());
          break;
        default:
          break;  // reads only
      }
      for (const std::string& k : keys) {
        ProfileStore fresh(*real_, folder_, [] { return std::string("Work"); });
        ASSERT_EQ(store.ReadStampText(k), fresh.ReadStampText(k)) << "step " << step << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tess
