// Files read and replaced in pieces, and appended on a kept descriptor: the real file
// system's and the fallback that other file systems inherit.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "support/memory_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::TempDir;

std::string Text(size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
  text.resize(size);
  return text;
}

class FilePieces : public ::testing::TestWithParam<bool> {
 protected:
  std::unique_ptr<FileSystem> real_ = MakePosixFileSystem();
  test::MemoryFileSystem memory_;
  TempDir dir_;
  const bool real = GetParam();
  FileSystem& Fs() { return real ? *real_ : static_cast<FileSystem&>(memory_); }
  std::string path_ = dir_ / "f.records";
  // Puts a new file at the path by rename, as another program would.
  void Put(const std::string& text) {
    if (!real) {
      memory_.files[path_] = text;
      return;
    }
    test::ReplaceLikeAnEditor(path_, text);
  }
  std::string Get() { return real ? ReadFile(path_) : memory_.files[path_]; }
  void Remove() {
    if (real) {
      ASSERT_EQ(std::remove(path_.c_str()), 0);
    } else {
      memory_.files.erase(path_);
    }
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
      names.push_back(e.path().filename().string());
    return names;
  }
};

// Whatever the piece size, the pieces are the file in order, none empty or too long;
// the identity comes with them; a file that is not there (or no file) hands nothing.
TEST_P(FilePieces, EveryPieceSizeHandsOnTheWholeFile) {
  const std::string text = Text(1000);
  Put(text);
  FileIdentity stat;
  ASSERT_TRUE(Fs().StatIdentity(path_, stat));
  for (size_t piece : {size_t{1}, size_t{7}, text.size() - 1, text.size(), text.size() + 1,
                       size_t{1} << 20}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::string got;
    FileIdentity id;
    bool sizeKnown = false;
    bool steady = false;
    ASSERT_TRUE(Fs().ReadFileInPieces(path_, piece, [&](std::string_view p) {
      EXPECT_FALSE(p.empty());
      EXPECT_LE(p.size(), piece);
      sizeKnown = id.size == text.size();
      got += p;
    }, id, steady));
    EXPECT_TRUE(steady);
    EXPECT_EQ(got, text);
    EXPECT_TRUE(sizeKnown) << "the identity is filled before the first piece";
    EXPECT_EQ(id, stat);
  }

  Put("");
  int pieces = 0;
  FileIdentity id;
  bool steady = false;
  EXPECT_TRUE(Fs().ReadFileInPieces(path_, 64, [&](std::string_view) { ++pieces; }, id, steady));
  EXPECT_EQ(pieces, 0);
  Remove();
  EXPECT_FALSE(Fs().ReadFileInPieces(path_, 64, [&](std::string_view) { ++pieces; }, id, steady));
  if (real) {
    EXPECT_FALSE(Fs().ReadFileInPieces(dir_.Path(), 64, [&](std::string_view) { ++pieces; }, id, steady));
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_FALSE(Fs().ReadFileInPieces(path_, 64, [&](std::string_view) { ++pieces; }, id, steady))
        << "a FIFO is no file, and its read does not wait";
  }
  EXPECT_EQ(pieces, 0);
}

// The replacement holds what was put, small pieces and large alike, with the old
// file's permission bits; a write that raises part-way leaves the old file as it was
// and no temporary file.
TEST_P(FilePieces, AReplacementIsWhatWasPutOrNothing) {
  Put("old\n");
  if (real) {
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  }
  const std::string big = Text(3 << 20);
  std::string expect;
  FileIdentity id;
  Fs().ReplaceFileInPieces(path_, [&](const auto& put) {
    for (int i = 0; i < 5000; ++i) {
      put("small " + std::to_string(i) + "\n");
      expect += "small " + std::to_string(i) + "\n";
    }
    put(big);
    put("tail\n");
  }, &id);
  expect += big + "tail\n";
  EXPECT_EQ(Get(), expect);
  FileIdentity now;
  ASSERT_TRUE(Fs().StatIdentity(path_, now));
  EXPECT_EQ(id, now);
  if (real) {
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }

  Put("old\n");
  struct Stop {};
  EXPECT_THROW(Fs().ReplaceFileInPieces(path_, [&](const auto& put) {
    put(big);
    put("more\n");
    throw Stop();
  }, nullptr), Stop);
  EXPECT_EQ(Get(), "old\n");
  if (real) {
    EXPECT_EQ(Names(), std::vector<std::string>{"f.records"});
  }
}

// Appends go to the end of the file opened, as long as its path names it: a file put in
// its place, or the file removed or renamed away, takes nothing more, and none is made.
TEST_P(FilePieces, AppendsGoOnlyToTheFileThatWasOpened) {
  EXPECT_EQ(Fs().OpenForAppending(path_), nullptr);
  Put("head\n");
  std::unique_ptr<AppendingFile> file = Fs().OpenForAppending(path_);
  ASSERT_NE(file, nullptr);
  FileIdentity id;
  ASSERT_TRUE(Fs().StatIdentity(path_, id));
  EXPECT_EQ(file->opened, id);
  EXPECT_TRUE(file->Append("a\n"));
  EXPECT_TRUE(file->Append("b\n"));
  EXPECT_EQ(Get(), "head\na\nb\n");

  if (real) {
    Put("another\n");
    EXPECT_FALSE(file->Append("c\n"));
    EXPECT_EQ(Get(), "another\n");
    file = Fs().OpenForAppending(path_);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::rename(path_.c_str(), (path_ + ".away").c_str()), 0);
    Put("new\n");
    EXPECT_FALSE(file->Append("d\n"));
    EXPECT_EQ(Get(), "new\n");
    EXPECT_EQ(ReadFile(path_ + ".away"), "another\n");
    file = Fs().OpenForAppending(path_);
    ASSERT_NE(file, nullptr);
  }
  Remove();
  EXPECT_FALSE(file->Append("e\n"));
  FileIdentity none;
  EXPECT_FALSE(Fs().StatIdentity(path_, none));
  if (real) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(Fs().OpenForAppending(path_), nullptr) << "a FIFO is no file, and is not waited on";
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, FilePieces, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Posix" : "Fallback"; });

// A write that the file system stops part-way (here the file size limit, as a full disk
// would) is taken back off: the file holds none of it, and the failure is raised.
TEST(FilePiecesPosix, AnAppendStoppedPartWayIsTakenBack) {
  TempDir dir;
  const std::string path = dir / "f.records";
  std::ofstream(path, std::ios::binary) << "head\n";
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  std::unique_ptr<AppendingFile> file = fs->OpenForAppending(path);
  ASSERT_NE(file, nullptr);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit low = was;
  low.rlim_cur = 5 + 4;  // room for 4 of the bytes
  void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  bool raised = false;
  try {
    file->Append("0123456789\n");
  } catch (const ErrorValue&) {
    raised = true;
  }
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, before);
  EXPECT_TRUE(raised);
  EXPECT_EQ(ReadFile(path), "head\n");
}

}  // namespace
}  // namespace tess
