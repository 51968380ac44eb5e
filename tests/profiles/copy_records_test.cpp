#include "profiles/copy_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::RealFileSystem;
using test::TempDir;
using test::WriteFile;

constexpr const char* kOwner = "/home/u/work/\n/media/u/STICK/work/";

FileState S(int64_t sec, uint32_t nsec, uint64_t size) { return {sec, nsec, size}; }

class CopyRecordsTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir.Path() + "/.p.ini.records"; }
  CopyRecords Fresh(const char* owner = kOwner) {
    CopyRecords r(RealFileSystem(), Path(), owner);
    r.Load();
    return r;
  }
  static std::optional<CopyRecord> Of(const CopyRecords& r, const std::string& rel) {
    return r.Find(rel);
  }
  TempDir dir;
};

TEST(CopyRecordsPath, IsHiddenBesideTheProfile) {
  EXPECT_EQ(CopyRecordsPathFor("/prog/My work.ini"), "/prog/.My work.ini.records");
}

// What is put reads back, the last line of a path counts, and the stamp text it was
// written with travels as its hash; names with tabs, CR, LF and "%" keep their bytes.
TEST_F(CopyRecordsTest, PutThenLoadGivesTheLastRecordOfEachPath) {
  const std::string odd = std::string("a\tb\r\nc%09.txt");
  {
    CopyRecords r = Fresh();
    EXPECT_EQ(r.Count(), 0u);
    r.Put("x.txt", "2026/01/01 09:00:00", S(10, 5, 3), S(10, 0, 3));
    r.Put(odd, "2026/01/01 09:00:01", S(-5, 999999999, 0), S(1, 2, 4));
    r.Put("x.txt", "2026/01/02 09:00:00", S(20, 6, 7), S(20, 0, 7));
  }
  CopyRecords r = Fresh();
  EXPECT_EQ(r.Count(), 2u);
  ASSERT_TRUE(Of(r, "x.txt"));
  EXPECT_EQ(Of(r, "x.txt")->local, S(20, 6, 7));
  EXPECT_EQ(Of(r, "x.txt")->removable, S(20, 0, 7));
  EXPECT_EQ(Of(r, "x.txt")->stampHash, StampTextHash("2026/01/02 09:00:00"));
  ASSERT_TRUE(Of(r, odd));
  EXPECT_EQ(Of(r, odd)->local, S(-5, 999999999, 0));
  EXPECT_FALSE(Of(r, "X.txt")) << "a record is of one spelling";
  EXPECT_FALSE(Of(r, "y.txt"));
}

// Records made for other roots, a file that is not one of records, lines edited by
// hand: no record, and the next Put starts the file anew for these roots.
TEST_F(CopyRecordsTest, WhatDoesNotReadIsNoRecord) {
  {
    CopyRecords r = Fresh();
    r.Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
    r.Put("b.txt", "s", S(2, 0, 2), S(2, 0, 2));
  }
  EXPECT_EQ(Fresh("/other/\n/media/u/STICK/work/").Count(), 0u);

  std::string text = ReadFile(Path());
  const size_t b = text.find("R\tb.txt");
  text[text.find('\t', b + 8) + 1] = '9';  // b's stamp text, edited by hand
  WriteFile(dir.Path(), ".p.ini.records", text);
  CopyRecords edited = Fresh();
  EXPECT_TRUE(Of(edited, "a.txt"));
  EXPECT_FALSE(Of(edited, "b.txt"));

  for (const std::string& junk : {std::string("not records\n"), std::string(), std::string("\xff\n")}) {
    WriteFile(dir.Path(), ".p.ini.records", junk);
    CopyRecords r = Fresh();
    EXPECT_EQ(r.Count(), 0u);
    r.Put("c.txt", "s", S(3, 0, 3), S(3, 0, 3));
    EXPECT_TRUE(Of(Fresh(), "c.txt")) << junk;
  }
}

// A kill can stop the file at any byte. Every prefix of it reads as the records whose
// lines are whole, never as another record; and the next Put after a torn line is read.
TEST_F(CopyRecordsTest, AFileCutAtAnyByteHidesNoChangeAndTakesTheNextRecord) {
  {
    CopyRecords r = Fresh();
    r.Put("a.txt", "s1", S(100, 1, 10), S(100, 0, 10));
    r.Put("a.txt", "s2", S(200, 2, 20), S(200, 0, 20));
    r.Put("b.txt", "s3", S(300, 3, 30), S(300, 0, 30));
  }
  const std::string whole = ReadFile(Path());
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    WriteFile(dir.Path(), ".p.ini.records", whole.substr(0, n));
    CopyRecords r = Fresh();
    for (const std::string rel : {"a.txt", "b.txt"}) {
      const std::optional<CopyRecord> c = Of(r, rel);
      if (!c) continue;
      // Only a record that was put, and for a, the first until the second is whole.
      if (rel == "b.txt") {
        EXPECT_EQ(c->local, S(300, 3, 30));
      } else {
        EXPECT_TRUE((c->local == S(100, 1, 10) && c->stampHash == StampTextHash("s1")) ||
                    (c->local == S(200, 2, 20) && c->stampHash == StampTextHash("s2")));
      }
    }
    r.Put("c.txt", "s4", S(4, 0, 4), S(4, 0, 4));
    EXPECT_TRUE(Of(Fresh(), "c.txt"));
  }
}

// A failed write leaves what reached the file readable and writes no more; compacting
// keeps the last record of the paths asked for, and only when the file is mostly
// lines written over (or paths went).
TEST_F(CopyRecordsTest, AFailedWriteStopsWritingAndCompactKeepsWhatIsAskedFor) {
  test::FaultInjectingFileSystem faults(RealFileSystem());
  {
    CopyRecords r(faults, Path(), kOwner);
    r.Load();
    r.Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
    faults.FailWhen(test::FsOp::WriteAt, [](const std::string&) { return true; }, ENOSPC);
    r.Put("b.txt", "s", S(2, 0, 2), S(2, 0, 2));
    faults.Clear();
    r.Put("c.txt", "s", S(3, 0, 3), S(3, 0, 3));
  }
  CopyRecords after = Fresh();
  EXPECT_TRUE(Of(after, "a.txt"));
  EXPECT_FALSE(Of(after, "b.txt"));
  EXPECT_FALSE(Of(after, "c.txt"));

  {
    CopyRecords r = Fresh();
    for (int i = 0; i < 200; ++i) r.Put("a.txt", "s" + std::to_string(i), S(i, 0, 1), S(i, 0, 1));
    r.Put("gone.txt", "s", S(1, 0, 1), S(1, 0, 1));
    // Lines written over in this run may be its own: the next run compacts.
    r.Compact([](std::string_view rel) { return rel != "gone.txt"; }, false);
    EXPECT_EQ(Fresh().Count(), 2u);
  }
  Fresh().Compact([](std::string_view rel) { return rel != "gone.txt"; }, false);
  CopyRecords compacted = Fresh();
  EXPECT_EQ(compacted.Count(), 1u);
  EXPECT_EQ(Of(compacted, "a.txt")->stampHash, StampTextHash("s199"));
  const std::string text = ReadFile(Path());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

}  // namespace
}  // namespace tess
