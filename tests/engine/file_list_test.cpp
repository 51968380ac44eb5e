// The file list: entries in the order added, states kept exactly, and look-ups with and
// without regard to case, across the growth of its arrays and table.

#include "engine/file_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tess {
namespace {

bool AddPath(FileList& list, const std::string& path, int64_t sec = 0, uint32_t ns = 0,
             uint64_t size = 0) {
  std::string moved = path;
  return list.Add(std::move(moved), sec, FileList::KeyHash(path), ns, size);
}

TEST(FileList, EmptyListFindsNothing) {
  FileList list;
  for (bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "after Reserve" : "fresh");
    if (reserved) list.Reserve(100);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_FALSE(list.Contains("", FileList::KeyHash("")));
    EXPECT_FALSE(list.Contains("a.txt", FileList::KeyHash("a.txt")));
    EXPECT_EQ(list.IndexOfExact("a.txt", FileList::KeyHash("a.txt")), -1);
  }
}

// Paths that meet the list's edges, each looked up by other spellings.
TEST(FileList, LookUpsOfPathsAtTheEdges) {
  const std::string longName(4000, 'x');
  const std::string longFolder = std::string(250, 'd') + "/";
  struct Row {
    const char* name;
    std::string stored, asked;
    bool contained;  // equal without regard to case
    bool exact;      // the same bytes
  } rows[] = {
      {"AsciiSame", "Docs/Read.txt", "Docs/Read.txt", true, true},
      {"AsciiCaseTwin", "Docs/Read.txt", "DOCS/read.TXT", true, false},
      {"AsciiOtherName", "Docs/Read.txt", "Docs/Read.tx", false, false},
      {"LongNameSame", longFolder + longFolder + longName, longFolder + longFolder + longName,
       true, true},
      {"LongNameLastByteDiffers", longFolder + longName, longFolder + longName.substr(1) + "y",
       false, false},
      {"LongNameCaseTwin", longFolder + longName, longFolder + std::string(4000, 'X'), true,
       false},
      {"JapaneseSame", "資料/報告書２０２６.txt", "資料/報告書２０２６.txt", true, true},
      {"JapaneseHalfWidthDigits", "資料/報告書２０２６.txt", "資料/報告書2026.txt", false, false},
      {"FullWidthLatinCaseTwin", "ＡＢＣ/x.txt", "ａｂｃ/x.txt", true, false},
      {"GreekCaseTwin", "Σοφία.txt", "ΣΟΦΊΑ.txt", true, false},
      {"CyrillicCaseTwin", "Папка/файл", "ПАПКА/ФАЙЛ", true, false},
      {"AccentedDiffersFromPlain", "café.txt", "cafe.txt", false, false},
      {"InvalidUtf8KeptAsBytes", "bad\xff\xfe.txt", "bad\xff\xfe.txt", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileList list;
    ASSERT_TRUE(AddPath(list, "before.txt"));
    ASSERT_TRUE(AddPath(list, row.stored, 7));
    ASSERT_TRUE(AddPath(list, "after.txt"));
    const size_t hash = FileList::KeyHash(row.asked);
    EXPECT_EQ(list.Contains(row.asked, hash), row.contained);
    EXPECT_EQ(list.IndexOfExact(row.asked, hash), row.exact ? 1 : -1);
    // A spelling equal without regard to case cannot enter beside it.
    EXPECT_EQ(AddPath(list, row.asked), !row.contained);
    EXPECT_EQ(list.PathAt(1), row.stored);
    EXPECT_EQ(list.LastWriteAt(1), 7);
  }
}

TEST(FileList, RefusedPathStaysWithTheCaller) {
  FileList list;
  ASSERT_TRUE(AddPath(list, "Folder/Name.txt", 1));
  std::string twin = "FOLDER/NAME.TXT";
  EXPECT_FALSE(list.Add(std::move(twin), 2, FileList::KeyHash("FOLDER/NAME.TXT")));
  EXPECT_EQ(twin, "FOLDER/NAME.TXT");
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.LastWriteAt(0), 1);
}

// Thousands of entries, added past several growths of the table and a Reserve between
// them: order, states and key hashes come back as added, and every path is found.
TEST(FileList, OrderStatesAndLookUpsSurviveGrowth) {
  constexpr int kCount = 5000;
  auto pathOf = [](int i) {
    return "d" + std::to_string(i % 37) + "/" + (i % 5 == 0 ? "ファイル" : "file") +
           std::to_string(i) + ".txt";
  };
  auto stateOf = [](int i) {
    const uint64_t sizes[] = {0, 1, std::numeric_limits<uint64_t>::max()};
    // Times near the edges of the packed form (2^33 seconds) as well as far past them.
    constexpr int64_t kEdge = int64_t{1} << 33;
    const int64_t secs[] = {std::numeric_limits<int64_t>::min(), -kEdge, -kEdge + 1, -1, 0,
                            1700000000, kEdge - 1, kEdge, std::numeric_limits<int64_t>::max()};
    const uint32_t nsecs[] = {static_cast<uint32_t>(i), 999999999, UINT32_MAX};
    return FileState{secs[i % 9], nsecs[i % 3], sizes[i % 3]};
  };
  FileList list;
  for (int i = 0; i < kCount; ++i) {
    if (i == 1500) list.Reserve(kCount);
    const FileState s = stateOf(i);
    ASSERT_TRUE(AddPath(list, pathOf(i), s.sec, s.nsec, s.size)) << i;
  }
  ASSERT_EQ(list.Count(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    const std::string path = pathOf(i);
    ASSERT_EQ(list.PathAt(i), path);
    EXPECT_EQ(list.StateAt(i), stateOf(i)) << path;
    EXPECT_EQ(list.LastWriteAt(i), stateOf(i).sec) << path;
    // What another list hands over as the hash finds the entry here.
    EXPECT_EQ(list.KeyHashAt(i), FileList::KeyHash(path)) << path;
    EXPECT_EQ(list.IndexOfExact(path, list.KeyHashAt(i)), i) << path;
    std::string upper = path;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    EXPECT_TRUE(list.Contains(upper, FileList::KeyHash(upper))) << path;
    EXPECT_EQ(list.IndexOfExact(upper, FileList::KeyHash(upper)), -1) << path;
  }
  EXPECT_FALSE(list.Contains("d0/file5000.txt", FileList::KeyHash("d0/file5000.txt")));
}

// Paths are kept as folder and name: the parts come back, the listing's way of adding
// (folder and name apart) and the whole path meet as one entry, and folders that differ
// in case alone are two folders whose files are still case twins.
TEST(FileList, FoldersAndNamesMakeThePath) {
  struct Row {
    const char* name;
    std::string folder, file;
  } rows[] = {
      {"AtTheRoot", "", "a.txt"},
      {"OneDown", "Docs/", "Read.txt"},
      {"Deep", "a/b/c/d/", "x"},
      {"JapaneseFolder", "資料/２０２６/", "報告書.txt"},
      {"LongFolder", std::string(300, 'f') + "/", "n"},
  };
  FileList list;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = row.folder + row.file;
    ASSERT_TRUE(list.Add(row.folder, row.file, 5, FileList::KeyHash(path)));
    const size_t at = list.Count() - 1;
    EXPECT_EQ(list.FolderAt(at), row.folder);
    EXPECT_EQ(list.NameAt(at), row.file);
    EXPECT_EQ(list.PathAt(at), path);
    EXPECT_FALSE(AddPath(list, path)) << "the whole path is the same entry";
    EXPECT_EQ(list.IndexOfExact(path, FileList::KeyHash(path)), static_cast<int64_t>(at));
  }
  EXPECT_FALSE(list.Add("DOCS/", "read.TXT", 0, FileList::KeyHash("DOCS/read.TXT")));
  ASSERT_TRUE(AddPath(list, "DOCS/other.txt"));
  EXPECT_EQ(list.FolderAt(list.Count() - 1), "DOCS/");
  EXPECT_TRUE(list.Contains("docs/OTHER.txt", FileList::KeyHash("docs/OTHER.txt")));
  EXPECT_EQ(list.IndexOfExact("Docs/other.txt", FileList::KeyHash("Docs/other.txt")), -1);
  // A name is not a folder: "ab/c" is no "a" + "b/c".
  EXPECT_FALSE(list.Contains("a/b/c/dx", FileList::KeyHash("a/b/c/dx")));

  // Once the listing is done the list still finds and takes paths, in old folders and new.
  list.DoneAdding();
  EXPECT_TRUE(list.Contains("docs/read.txt", FileList::KeyHash("docs/read.txt")));
  ASSERT_TRUE(AddPath(list, "a/b/c/d/y"));
  ASSERT_TRUE(AddPath(list, "new/z"));
  EXPECT_FALSE(AddPath(list, "A/B/C/D/Y"));
  EXPECT_EQ(list.PathAt(list.Count() - 2), "a/b/c/d/y");
  EXPECT_EQ(list.FolderAt(list.Count() - 1), "new/");
  EXPECT_EQ(list.PathAt(0), "a.txt");
}

}  // namespace
}  // namespace tess
