// The run's stamp book over its two lists: from its snapshot it gives what reads of the
// profile give, file by file, and it goes back to the profile once the file changed.

#include "engine/stamp_book.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::ReadFile;
using test::TempDir;

// What a read of one file's stamp gave.
struct Outcome {
  bool raised = false;
  DateTime stamp = 0.0;
  uint64_t hash = 0;
  bool operator==(const Outcome&) const = default;
};

template <class Read>
Outcome Try(StampBook& book, Read&& read) {
  Outcome o;
  try {
    o.stamp = read();
    o.hash = book.LastHash();
  } catch (const ErrorValue& e) {
    EXPECT_EQ(e.Number(), kErrTypeMismatch);
    o.raised = true;
  }
  return o;
}

class StampBookTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> real_ = MakePosixFileSystem();
  test::FaultInjectingFileSystem fs_{*real_};
  TempDir dir_;
  ProfileStore store_{fs_, dir_.Path(), [] { return std::string("p"); }};
  // Reads straight from the file, as a book without a snapshot does.
  ProfileStore direct_{*real_, dir_.Path(), [] { return std::string("p"); }};
  FileList local_, removable_;

  std::string Path() const { return dir_.Path() + "/p.ini"; }

  void SetUp() override {
    test::AddPaths(local_, {"a.txt", "b.txt", "c.txt", "d.txt", " sp.txt", "none.txt", "TW.txt", "q.txt"});
    test::AddPaths(removable_, {"a.txt", "r.txt", "tw.txt", "B.TXT"});
    test::WriteFile(dir_.Path(), "p.ini",
                    "[Path]\r\nLocal=/l/\r\n[Tessarine]\r\n"
                    "a.txt=2024/01/02 03:04:05\r\n"
                    "B.txt=2024/01/03\r\n"           // spelled otherwise than both lists
                    "c.txt=no date at all\r\n"
                    "d.txt=\r\nd.txt=2024/01/01\r\n"  // the first, empty, counts
                    "r.txt=2024/02/02\r\n"           // the drive's only
                    "Tw.txt=2024/03/03\r\n"          // case twins, each spelled otherwise
                    "sp.txt=2024/04/04\r\n"          // read for \" sp.txt\"
                    "q.txt=\"2024/05/05 1:02:03\"\r\n"
                    "sub/=1\r\n"
                    "gone.txt=2024/01/01\r\n"
                    "pass.txt=1899/12/31\r\n");
  }
};

// Every way the run reads a listed file's stamp gives, from the snapshot, what a read of
// the profile gives; only the path with a blank at its end is read from the store.
TEST_F(StampBookTest, TheSnapshotGivesWhatTheProfileGives) {
  StampBook book(store_, local_, removable_);
  book.BeginPasses();
  EXPECT_TRUE(book.HadStamps());
  StampBook reference(direct_);
  const int readsBefore = fs_.Calls(FsOp::ReadWholeFile);
  std::vector<ListedStamp> peeked;
  for (const bool local : {true, false}) {
    const FileList& list = local ? local_ : removable_;
    for (size_t i = 0; i < list.Count(); ++i) {
      const std::string rel = list.PathAt(i);
      if (rel == " sp.txt") continue;
      SCOPED_TRACE(rel);
      const Outcome want = Try(reference, [&] { return reference.Read(rel); });
      if (local) {
        EXPECT_EQ(Try(book, [&] { return book.ReadListed(local_, i); }), want);
      }
      EXPECT_EQ(Try(book, [&] { return book.Read(rel); }), want);
      book.Peek(local, i, 1, peeked);
      const ListedStamp& p = peeked[0];
      EXPECT_EQ(p.kind == ListedStamp::Kind::NoDate, want.raised);
      if (!want.raised) {
        EXPECT_EQ((Outcome{false, p.stamp, p.hash}), want);
      }
    }
  }
  EXPECT_EQ(fs_.Calls(FsOp::ReadWholeFile), readsBefore);
  const Outcome spaced = Try(reference, [&] { return reference.Read(" sp.txt"); });
  EXPECT_NE(spaced.stamp, 0.0);
  EXPECT_EQ(Try(book, [&] { return book.ReadListed(local_, 4); }), spaced);
}

// A profile without a file stamp, and one that cannot be read whole: the first says so,
// the second goes to the store for every read.
TEST_F(StampBookTest, NoStampsAndNoSnapshot) {
  test::WriteFile(dir_.Path(), "p.ini", "[Tessarine]\r\nsub/=1\r\nempty=\r\n");
  StampBook none(store_, local_, removable_);
  none.BeginPasses();
  EXPECT_FALSE(none.HadStamps());

  test::WriteFile(dir_.Path(), "p.ini", "[Tessarine]\r\na.txt=2024/01/02\r\n");
  fs_.FailAt(FsOp::ReadWholeFile, 1, EIO);
  StampBook book(store_, local_, removable_);
  book.BeginPasses();
  EXPECT_TRUE(book.HadStamps());
  EXPECT_EQ(book.ReadListed(local_, 0), StampBook(direct_).Read("a.txt"));
}

// From the first change of the file on, by anyone, the next read after the run's last
// act is the file's as it is then; the run's own writes and drops end the snapshot too.
TEST_F(StampBookTest, AChangedProfileIsReadAfresh) {
  struct Row {
    const char* name;
    void (*change)(StampBook&, const std::string& path);
    DateTime (*expect)(StampBook& reference);
  };
  const Row rows[] = {
      {"savedByAnEditor",
       [](StampBook&, const std::string& path) {
         std::string text = ReadFile(path);
         text.replace(text.find("2024/01/02 03:04:05"), 19, "2030/01/02 03:04:05");
         test::ReplaceLikeAnEditor(path, text);
       },
       [](StampBook& r) { return r.Read("a.txt"); }},
      {"editedInPlace",
       [](StampBook&, const std::string& path) {
         // Past the file system's clock tick: an edit within it cannot be told.
         std::this_thread::sleep_for(std::chrono::milliseconds(25));
         std::string text = ReadFile(path);
         text.replace(text.find("2024/01/02 03:04:05"), 19, "2031/01/02 03:04:05");
         test::RewriteInPlace(path, text);
       },
       [](StampBook& r) { return r.Read("a.txt"); }},
      {"writtenByTheRun",
       [](StampBook& book, const std::string&) { book.Write("a.txt", "2032/01/02 03:04:05"); },
       [](StampBook& r) { return r.Read("a.txt"); }},
      {"droppedByTheRun",
       [](StampBook& book, const std::string&) {
         book.Drop("a.txt");
         book.DropNow();
       },
       [](StampBook&) { return DateTime{0.0}; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    local_ = FileList();
    removable_ = FileList();
    SetUp();
    ProfileStore store(fs_, dir_.Path(), [] { return std::string("p"); });
    StampBook book(store, local_, removable_);
    book.BeginPasses();
    const DateTime before = book.ReadListed(local_, 0);
    EXPECT_NE(before, 0.0);
    row.change(book, Path());
    book.Changed();
    ProfileStore fresh(*real_, dir_.Path(), [] { return std::string("p"); });
    StampBook reference(fresh);
    const DateTime now = row.expect(reference);
    EXPECT_NE(now, before);
    EXPECT_EQ(book.ReadListed(local_, 0), now);
    EXPECT_EQ(book.Read("a.txt"), now);
    std::vector<ListedStamp> peeked;
    book.Peek(true, 0, 1, peeked);
    EXPECT_EQ(peeked[0].stamp, now);
  }
}

}  // namespace
}  // namespace tess
