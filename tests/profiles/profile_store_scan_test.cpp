// The stamps gone through a piece at a time: what the scan gives is what the store's
// reads give for the same file, and a file changed during or after the scan is told.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/casefold.h"
#include "platform/filesystem.h"
#include "profiles/profile_store.h"
#include "support/fault_fs.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::ReadFile;
using test::TempDir;

const std::string kLong = std::string(258, 'x') + "\xE3\x81\x82" + "tail";  // cut inside あ

struct ScanCase {
  const char* name;
  std::string text;
  std::vector<std::string> probes;  // keys read back through the store
};

std::vector<ScanCase> ScanCases() {
  return {
      {"PlainCrLf", "[Path]\r\nLocal=/l/\r\n[Tessarine]\r\na.txt=2024/01/02 03:04:05\r\nb=x\r\n",
       {"a.txt", "b", "Local", "c"}},
      {"LfAndCrAlone", "[Tessarine]\na=1\rb=2\n\rc=3", {"a", "b", "c"}},
      {"ByteOrderMark", "\xEF\xBB\xBF[Tessarine]\r\na=1\r\n", {"a"}},
      {"MarkThenEntryBeforeAnySection", "\xEF\xBB\xBF" "a=0\r\n[Tessarine]\r\nb=1\r\n", {"a", "b"}},
      {"DuplicateSectionsFirstCounts",
       "[tessarine]\r\na=first\r\n[Other]\r\nb=o\r\n[TESSARINE]\r\na=second\r\nc=late\r\n",
       {"a", "b", "c"}},
      {"DuplicateKeysAnyCaseFirstCounts", "[Tessarine]\r\nA.txt=\r\na.TXT=2\r\nB=1\r\nb=2\r\n",
       {"a.txt", "A.TXT", "b"}},
      {"BlanksAndQuotes",
       "[ Tessarine ]\r\n  spaced key \t=  \"quoted\"  \r\nq='x'\r\nlone=\"\r\nhalf=\"ab'\r\n",
       {"spaced key", "q", "lone", "half"}},
      {"CommentsAndNoEquals", "[Tessarine]\r\n;c=1\r\nno equals\r\n  ;x=2\r\nk=v\r\n",
       {";c", "k", "no equals"}},
      {"LongValueCutOnACharacter", "[Tessarine]\r\nlong=" + kLong + "\r\n", {"long"}},
      {"NoFinalLineEnd", "[Tessarine]\r\nlast=2024/01/02", {"last"}},
      {"FolderKeysAndUtf8", "[Tessarine]\r\nsub/=1\r\n\xC3\x84.txt=1\r\n", {"sub/", "\xC3\xA4.txt"}},
      {"EmptyFile", "", {"a"}},
  };
}

class StampScan : public ::testing::TestWithParam<ScanCase> {};

// The scan's first line of each key, by folded key.
std::map<std::string, std::string> FirstOfEach(ProfileStore& store, size_t piece, bool& ok) {
  std::map<std::string, std::string> got;
  ProfileStore::StampScan scan;
  ok = store.ScanStamps(
      [&](std::string_view key, std::string_view value) {
        got.try_emplace(FoldCase(key), std::string(value));
      },
      scan, piece);
  return got;
}

TEST_P(StampScan, GivesWhatTheReadsGive) {
  const ScanCase& c = GetParam();
  std::unique_ptr<FileSystem> real = MakePosixFileSystem();
  // The real file system reads in pieces itself; a wrapped one reads through the
  // interface's whole-file read.
  test::FaultInjectingFileSystem wrapped{*real};
  for (FileSystem* fs : {real.get(), static_cast<FileSystem*>(&wrapped)}) {
    TempDir dir;
    test::WriteFile(dir.Path(), "p.ini", c.text);
    ProfileStore store(*fs, dir.Path(), [] { return std::string("p"); });
    // Pieces that cut the mark, a CR LF, a key and a value, and one that takes it all.
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{64}, kStampScanPiece}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      bool ok = false;
      const auto got = FirstOfEach(store, piece, ok);
      EXPECT_TRUE(ok);
      for (const std::string& key : c.probes) {
        const auto it = got.find(FoldCase(key));
        EXPECT_EQ(it == got.end() ? "" : it->second, store.ReadStampText(key)) << key;
      }
      for (const auto& [key, value] : got)
        EXPECT_EQ(value, store.ReadStampText(key)) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, StampScan, ::testing::ValuesIn(ScanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class StampScanChange : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystem> fs_ = MakePosixFileSystem();
  TempDir dir_;
  ProfileStore store_{*fs_, dir_.Path(), [] { return std::string("p"); }};
  std::string Path() const { return dir_.Path() + "/p.ini"; }

  void SetUp() override {
    std::string text = "[Tessarine]\r\n";
    for (int i = 0; i < 40; ++i) text += "f" + std::to_string(i) + ".txt=2024/01/02 03:04:05\r\n";
    test::WriteFile(dir_.Path(), "p.ini", text);
  }
};

void RewriteInPlace(const std::string& path) {
  std::string text = ReadFile(path);
  text.replace(text.find("2024"), 4, "2025");
  test::RewriteInPlace(path, text);
}

void SaveLikeAnEditor(const std::string& path) {
  std::string text = ReadFile(path);
  text.replace(text.find("2024"), 4, "2025");
  test::ReplaceLikeAnEditor(path, text);
}

// Written in place or replaced while the scan is under way: the scan says so.
TEST_F(StampScanChange, AFileChangedDuringTheScanIsTold) {
  for (auto* change : {&RewriteInPlace, &SaveLikeAnEditor}) {
    SetUp();
    bool changed = false;
    ProfileStore::StampScan scan;
    const bool ok = store_.ScanStamps(
        [&](std::string_view, std::string_view) {
          if (!changed) change(Path());
          changed = true;
        },
        scan, 64);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(ok);
  }
}

// After the scan: it holds until the file changes, by anyone, or the store writes.
TEST_F(StampScanChange, WhatWasScannedHoldsUntilTheFileOrTheStoreChangesIt) {
  struct Row {
    const char* name;
    void (*act)(ProfileStore&, const std::string&);
    bool holds;
  };
  const Row rows[] = {
      {"untouched", [](ProfileStore&, const std::string&) {}, true},
      {"read", [](ProfileStore& s, const std::string&) { (void)s.ReadStampText("f1.txt"); }, true},
      {"editedInPlace", [](ProfileStore&, const std::string& p) { RewriteInPlace(p); }, false},
      {"savedByAnEditor", [](ProfileStore&, const std::string& p) { SaveLikeAnEditor(p); }, false},
      {"removed", [](ProfileStore&, const std::string& p) { std::remove(p.c_str()); }, false},
      {"storeWrote",
       [](ProfileStore& s, const std::string&) { s.WriteProfileValue("Tessarine", "n", "1"); }, false},
      {"storeHeldALine",
       [](ProfileStore& s, const std::string&) {
         s.BeginBatch();
         s.WriteProfileValue("Tessarine", "n", "1");
       },
       false},
      {"storeDropped",
       [](ProfileStore& s, const std::string&) { s.DeleteProfileValues("Tessarine", {"f1.txt"}); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    ProfileStore store(*fs_, dir_.Path(), [] { return std::string("p"); });
    ProfileStore::StampScan scan;
    ASSERT_TRUE(store.ScanStamps([](std::string_view, std::string_view) {}, scan));
    EXPECT_TRUE(store.StillAsScanned(scan));
    row.act(store, Path());
    EXPECT_EQ(store.StillAsScanned(scan), row.holds);
    store.EndBatch();
  }
}

TEST_F(StampScanChange, AMissingFileIsNoScan) {
  std::remove(Path().c_str());
  ProfileStore::StampScan scan;
  EXPECT_FALSE(store_.ScanStamps([](std::string_view, std::string_view) {}, scan));
}

// Lines a batch holds are not in the file: no scan vouches for them, and letting go of
// the parsed copies keeps them.
TEST_F(StampScanChange, HeldLinesStayWhenTheCopiesGo) {
  store_.BeginBatch();
  store_.WriteProfileValue("Tessarine", "new.txt", "2024/05/06 07:08:09");
  ProfileStore::StampScan scan;
  EXPECT_FALSE(store_.ScanStamps([](std::string_view, std::string_view) {}, scan));
  store_.LetGoOfCopies();
  EXPECT_EQ(store_.ReadStampText("new.txt"), "2024/05/06 07:08:09");
  store_.EndBatch();
  EXPECT_NE(ReadFile(Path()).find("new.txt=2024/05/06 07:08:09\r\n"), std::string::npos);
  store_.LetGoOfCopies();
  EXPECT_EQ(store_.ReadStampText("f3.txt"), "2024/01/02 03:04:05");
}

// A large profile is read for its other values without its file stamps kept: every read
// gives what a parse of the whole text gives, also after an edit by hand or a write.
TEST(LargeProfile, ReadsOtherThanStampsGiveWhatTheWholeTextGives) {
  std::string stamps;
  for (int i = 0; i < 3000; ++i) stamps += "dir/f" + std::to_string(i) + ".txt=2024/01/02 03:04:05\r\n";
  const std::string text = "\xEF\xBB\xBF;note\r\n[Path]\r\nLocal=/l/\r\nRemove=/r/\r\n"
                           "[Tessarine]\r\nsub/=1\r\n" + stamps +
                           "Late/=1\r\nsub/=0\r\n[Other]\r\ndir/f1.txt=other\r\n"
                           "[Path]\r\nLocal=/dup/\r\n[TESSARINE]\r\nextra/=1\r\n";
  ASSERT_GT(text.size(), 64u * 1024);
  const std::pair<const char*, const char*> probes[] = {
      {"Path", "Local"},      {"path", "REMOVE"},      {"Tessarine", "sub/"},
      {"Tessarine", "late/"}, {"Tessarine", "extra/"}, {"Other", "dir/f1.txt"},
      {"Tessarine", "dir/f7.txt"}, {"Tessarine", "missing/"}, {"Nowhere", "x"}};
  auto check = [&](ProfileStore& store, const std::string& now) {
    grammar::Index whole;
    whole.Build(now);
    for (const auto& [section, key] : probes) {
      const auto want = grammar::ValueOf(now, whole, section, key);
      EXPECT_EQ(store.ReadProfileValue(section, key, "<def>"),
                want ? std::string(*want) : "<def>")
          << section << " " << key;
    }
  };
  std::unique_ptr<FileSystem> fs = MakePosixFileSystem();
  TempDir dir;
  const std::string path = dir.Path() + "/p.ini";
  test::WriteFile(dir.Path(), "p.ini", text);
  ProfileStore store(*fs, dir.Path(), [] { return std::string("p"); });
  check(store, text);
  // Saved by an editor with another root and a folder flag turned off.
  std::string saved = text;
  saved.replace(saved.find("Local=/l/"), 9, "Local=/new/");
  saved.replace(saved.find("sub/=1"), 6, "sub/=0");
  test::ReplaceLikeAnEditor(path, saved);
  check(store, saved);
  // The store's own write, then the copies let go.
  store.WriteProfileValue("Path", "Remove", "/elsewhere/");
  store.LetGoOfCopies();
  check(store, ReadFile(path));
  EXPECT_EQ(store.ReadProfileValue("Path", "Remove", ""), "/elsewhere/");
}

}  // namespace
}  // namespace tess
