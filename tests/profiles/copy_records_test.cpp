#include "profiles/copy_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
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
  CopyRecords Fresh(const char* owner = kOwner, size_t pieceBytes = CopyRecords::kPieceBytes) {
    CopyRecords r(RealFileSystem(), Path(), owner, pieceBytes);
    r.Load();
    return r;
  }
  // Writes the file anew with text.
  void Write(const std::string& text) { WriteFile(dir.Path(), ".p.ini.records", text); }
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


// The file read in pieces of any size reads as it does whole: lines across pieces,
// a torn or cut last line, an edited line, a line longer than any record, a later line
// of a path over an earlier, another owner's header.
TEST_F(CopyRecordsTest, EveryPieceSizeReadsTheFileAsAWhole) {
  const std::string odd = "deep/" + std::string(300, 'x') + "/tab\there%.txt";
  {
    CopyRecords r = Fresh();
    r.Put("a.txt", "s1", S(100, 1, 10), S(100, 0, 10));
    r.Put(odd, "s2", S(200, 2, 20), S(200, 0, 20));
    r.Put("b.txt", "s3", S(300, 3, 30), S(300, 0, 30));
    r.Put("b.txt", "s4", S(400, 4, 40), S(400, 0, 40));
    r.Put("c.txt", "s5", S(500, 5, 50), S(500, 0, 50));
  }
  const std::string whole = ReadFile(Path());
  const std::string header = whole.substr(0, whole.find('\n') + 1);
  const std::string rest = whole.substr(header.size());
  using Expect = std::vector<std::pair<std::string, std::optional<FileState>>>;
  const Expect all = {{"a.txt", S(100, 1, 10)}, {odd, S(200, 2, 20)}, {"b.txt", S(400, 4, 40)},
                      {"c.txt", S(500, 5, 50)}};
  const Expect none = {{"a.txt", std::nullopt}, {odd, std::nullopt}, {"b.txt", std::nullopt},
                       {"c.txt", std::nullopt}};
  std::string editedA = whole;
  editedA[editedA.find("\t100\t") + 1] = '9';
  const std::string junk(CopyRecords::kPieceBytes + 100, 'j');
  Write("");
  Fresh("/other/").Put("x.txt", "s", S(1, 0, 1), S(1, 0, 1));
  const std::string otherText = ReadFile(Path());
  const std::string otherHeader = otherText.substr(0, otherText.find('\n') + 1);
  const struct Row {
    const char* name;
    std::string text;
    Expect expect;
  } rows[] = {
      {"as written", whole, all},
      {"a torn last line", whole.substr(0, whole.size() - 5),
       {{"a.txt", S(100, 1, 10)}, {odd, S(200, 2, 20)}, {"b.txt", S(400, 4, 40)}, {"c.txt", std::nullopt}}},
      {"cut before the last LF", whole.substr(0, whole.size() - 1), all},
      {"an edited line", editedA,
       {{"a.txt", std::nullopt}, {odd, S(200, 2, 20)}, {"b.txt", S(400, 4, 40)}, {"c.txt", S(500, 5, 50)}}},
      {"a line longer than any record", header + junk + "\n" + rest, all},
      {"a long line at the end", whole + junk, all},
      {"a long first line", junk + "\n" + rest, none},
      {"another owner's header", otherHeader + rest, none},
      {"no header", rest, none},
  };
  for (const Row& row : rows) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, CopyRecords::kPieceBytes}) {
      SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
      Write(row.text);
      CopyRecords r = Fresh(kOwner, piece);
      for (const auto& [rel, local] : row.expect) {
        const std::optional<CopyRecord> c = Of(r, rel);
        ASSERT_EQ(c.has_value(), local.has_value()) << rel;
        if (c) {
          EXPECT_EQ(c->local, *local) << rel;
        }
      }
    }
  }
}

// Records read back exactly whether they pack (the everyday states of ext4, FAT, exFAT
// and NTFS copies) or are kept whole (far times, huge files, sizes or times that differ
// much), also when a later record of a path is of the other kind.
TEST_F(CopyRecordsTest, EveryStateReadsBackExactly) {
  constexpr int64_t kT = 1700000000;
  const struct Row {
    const char* name;
    FileState local, removable;
  } rows[] = {
      {"equal", S(kT, 123456789, 1000), S(kT, 123456789, 1000)},
      {"FAT: up to two seconds down", S(kT + 1, 999999999, 5), S(kT, 0, 5)},
      {"FAT: three seconds apart", S(kT + 3, 0, 5), S(kT, 0, 5)},
      {"exFAT: 10 ms steps", S(kT, 123456789, 5), S(kT, 120000000, 5)},
      {"exFAT: 10 ms down across a second", S(kT + 1, 3000000, 5), S(kT, 990000000, 5)},
      {"a second later", S(kT, 999999999, 5), S(kT + 1, 999999998, 5)},
      {"the longest distance that packs", S(kT, 0, 5), S(kT + 2, 147483647, 5)},
      {"and one nanosecond more", S(kT, 0, 5), S(kT + 2, 147483648, 5)},
      {"the longest distance back", S(kT + 2, 147483649, 5), S(kT, 1, 5)},
      {"an hour's zone apart", S(kT, 0, 5), S(kT + 3600, 0, 5)},
      {"before 1970", S(-5, 999999999, 0), S(-5, 999999999, 0)},
      {"at 0", S(0, 0, 0), S(0, 0, 0)},
      {"the last second of 2106", S(4294967295, 1, 1), S(4294967295, 1, 1)},
      {"after 2106", S(4294967296, 1, 1), S(4294967296, 1, 1)},
      {"just under 16 GiB", S(kT, 1, (uint64_t{1} << 34) - 1), S(kT, 1, (uint64_t{1} << 34) - 1)},
      {"16 GiB", S(kT, 1, uint64_t{1} << 34), S(kT, 1, uint64_t{1} << 34)},
      {"sizes differ", S(kT, 1, 10), S(kT, 1, 11)},
  };
  {
    CopyRecords r = Fresh();
    for (const Row& row : rows) r.Put(row.name, row.name, row.local, row.removable);
    // Of the other kind, later: a packed record over a whole one, and the other way.
    r.Put("after 2106", "again", S(kT, 5, 5), S(kT, 5, 5));
    r.Put("equal", "again", S(kT, 1, 1), S(kT + 3600, 1, 1));
  }
  CopyRecords r = Fresh();
  EXPECT_EQ(r.Count(), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<CopyRecord> c = Of(r, row.name);
    ASSERT_TRUE(c);
    const std::string name = row.name;
    if (name == "after 2106" || name == "equal") {
      EXPECT_EQ(c->stampHash, StampTextHash("again"));
      EXPECT_EQ(c->local, name == "equal" ? S(kT, 1, 1) : S(kT, 5, 5));
      EXPECT_EQ(c->removable, name == "equal" ? S(kT + 3600, 1, 1) : S(kT, 5, 5));
      continue;
    }
    EXPECT_EQ(c->stampHash, StampTextHash(row.name));
    EXPECT_EQ(c->local, row.local);
    EXPECT_EQ(c->removable, row.removable);
  }
}

// Compacting reads the file twice in pieces and writes the last record of each kept
// path, each line whole; a file written between the two reads is left as it is.
TEST_F(CopyRecordsTest, CompactingStreamsTheLastRecordOfEachKeptPath) {
  auto fill = [&] {
    Write("");
    CopyRecords r = Fresh();
    for (int i = 0; i < 100; ++i) r.Put("a.txt", "s" + std::to_string(i), S(i, 0, 1), S(i, 0, 1));
    r.Put("gone.txt", "s", S(1, 0, 1), S(1, 0, 1));
    r.Put("b.txt", "sb", S(7, 0, 7), S(7, 0, 7));
  };
  auto keep = [](std::string_view rel) { return rel != "gone.txt"; };
  const struct Row {
    const char* name;
    size_t piece;
    std::function<void()> edit;           // after filling
    bool writtenBetween;                  // a line is appended between the two reads
  } rows[] = {
      {"in large pieces", CopyRecords::kPieceBytes, [] {}, false},
      {"in pieces of 7", 7, [] {}, false},
      {"a last line cut before its LF", 7,
       [&] {
         const std::string text = ReadFile(Path());
         Write(text.substr(0, text.size() - 1));
       },
       false},
      {"written between the two reads", 7, [] {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fill();
    row.edit();
    const std::string before = ReadFile(Path());
    test::FaultInjectingFileSystem faults(RealFileSystem());
    int reads = 0;
    if (row.writtenBetween)
      faults.OnCall(test::FsOp::ReadWholeFile, [&](const std::string&) {
        if (++reads == 3) WriteFile(dir.Path(), ".p.ini.records", before + "extra\n");
      });
    CopyRecords r(faults, Path(), kOwner, row.piece);
    r.Load();
    r.Compact(keep, false);
    if (row.writtenBetween) {
      EXPECT_EQ(ReadFile(Path()), before + "extra\n");
      continue;
    }
    const std::string text = ReadFile(Path());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(text.back(), '\n');
    CopyRecords compacted = Fresh();
    EXPECT_EQ(compacted.Count(), 2u);
    EXPECT_EQ(Of(compacted, "a.txt")->stampHash, StampTextHash("s99"));
    EXPECT_EQ(Of(compacted, "b.txt")->local, S(7, 0, 7));
  }
}

// Put keeps the file open: a refused open or a failed append writes nothing more, and
// what reached the file reads whole.
TEST_F(CopyRecordsTest, AFailedOpenOrAppendStopsWriting) {
  const struct Row {
    const char* name;
    test::FsOp op;
    int err;
  } rows[] = {
      {"open refused", test::FsOp::OpenForAppending, EACCES},
      {"disk full", test::FsOp::WriteAt, ENOSPC},
      {"I/O error", test::FsOp::WriteAt, EIO},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("");
    Fresh().Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
    test::FaultInjectingFileSystem faults(RealFileSystem());
    CopyRecords r(faults, Path(), kOwner);
    r.Load();
    faults.FailAt(row.op, 1, row.err);
    r.Put("b.txt", "s", S(2, 0, 2), S(2, 0, 2));
    faults.Clear();
    r.Put("c.txt", "s", S(3, 0, 3), S(3, 0, 3));
    EXPECT_EQ(faults.Calls(test::FsOp::WriteAt) + faults.Calls(test::FsOp::OpenForAppending), 0);
    CopyRecords after = Fresh();
    EXPECT_EQ(after.Count(), 1u);
    EXPECT_TRUE(Of(after, "a.txt"));
  }
}

// Appends go to one descriptor, opened once: each is one write to the file.
TEST_F(CopyRecordsTest, TheFileIsOpenedOnceForAllAppends) {
  Fresh().Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
  test::FaultInjectingFileSystem faults(RealFileSystem());
  CopyRecords r(faults, Path(), kOwner);
  r.Load();
  for (int i = 0; i < 5; ++i) r.Put("f" + std::to_string(i), "s", S(i, 0, 1), S(i, 0, 1));
  EXPECT_EQ(faults.Calls(test::FsOp::OpenForAppending), 1);
  EXPECT_EQ(faults.Calls(test::FsOp::WriteAt), 5);
  EXPECT_EQ(Fresh().Count(), 6u);
}

// A records file removed, renamed away or replaced by another (an older copy put back)
// after it was read or written here takes no more records, and none is made anew.
TEST_F(CopyRecordsTest, AFileReplacedOrRemovedMeanwhileIsNotWrittenTo) {
  const std::string older = dir.Path() + "/older", away = Path() + ".away";
  enum class After { NoFile, TheOlderCopy, AwayAsWritten };
  auto replace = [&] { ASSERT_EQ(std::rename(older.c_str(), Path().c_str()), 0); };
  auto remove = [&] { ASSERT_EQ(std::remove(Path().c_str()), 0); };
  auto rename = [&] { ASSERT_EQ(std::rename(Path().c_str(), away.c_str()), 0); };
  const struct Row {
    const char* name;
    std::function<void()> meanwhile;
    bool afterAPut;  // else between the read and the first Put
    After after;
  } rows[] = {
      {"replaced", replace, true, After::TheOlderCopy},
      {"removed", remove, true, After::NoFile},
      {"renamed away", rename, true, After::AwayAsWritten},
      {"replaced before the first put", replace, false, After::TheOlderCopy},
      {"removed before the first put", remove, false, After::NoFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("");
    Fresh().Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
    const std::string text = ReadFile(Path());
    WriteFile(dir.Path(), "older", text);
    CopyRecords r = Fresh();
    if (row.afterAPut) r.Put("b.txt", "s", S(2, 0, 2), S(2, 0, 2));
    row.meanwhile();
    r.Put("c.txt", "s", S(3, 0, 3), S(3, 0, 3));
    r.Put("d.txt", "s", S(4, 0, 4), S(4, 0, 4));
    r.Compact([](std::string_view) { return false; }, true);
    FileIdentity id;
    switch (row.after) {
      case After::NoFile:
        EXPECT_FALSE(RealFileSystem().StatIdentity(Path(), id)) << "made anew";
        break;
      case After::TheOlderCopy:
        EXPECT_EQ(ReadFile(Path()), text) << "the file put in place is as it was";
        break;
      case After::AwayAsWritten: {
        EXPECT_FALSE(RealFileSystem().StatIdentity(Path(), id)) << "made anew";
        CopyRecords moved(RealFileSystem(), away, kOwner);
        moved.Load();
        EXPECT_EQ(moved.Count(), 2u);
        EXPECT_FALSE(Of(moved, "c.txt"));
        break;
      }
    }
    std::remove(away.c_str());
  }
}

// A kill before any append of a run leaves the records whose lines were written, each
// whole, and the next Put is read back.
TEST_F(CopyRecordsTest, AKillBeforeAnyAppendLeavesTheRecordsBeforeIt) {
  test::FaultInjectingFileSystem faults(RealFileSystem());
  constexpr int kPuts = 4;
  int reached = 0;
  test::KillAtEachCall(
      faults, {test::FsOp::OpenForAppending, test::FsOp::WriteAt}, "append", kPuts + 3,
      [&] {
        Write("");
        Fresh().Put("a.txt", "s", S(1, 0, 1), S(1, 0, 1));
      },
      [&] {
        CopyRecords r(faults, Path(), kOwner);
        r.Load();
        for (int i = 0; i < kPuts; ++i) r.Put("f" + std::to_string(i), "s", S(i, 0, 1), S(i, 0, 1));
      },
      [&](bool killed) {
        CopyRecords r = Fresh();
        // The open and then each append in turn: a kill at call n leaves n - 2 of them.
        const size_t written = killed ? static_cast<size_t>(std::max(0, reached - 1)) : kPuts;
        EXPECT_EQ(r.Count(), 1 + written);
        for (size_t i = 0; i < kPuts; ++i) EXPECT_EQ(Of(r, "f" + std::to_string(i)).has_value(), i < written);
        const std::string text = ReadFile(Path());
        EXPECT_EQ(text.back(), '\n');
        r.Put("next.txt", "s", S(9, 0, 9), S(9, 0, 9));
        EXPECT_TRUE(Of(Fresh(), "next.txt"));
        ++reached;
      });
}

}  // namespace
}  // namespace tess
