/*
 * Tests the INI-style profile store against real files in a temporary folder, through a file
 * system wrapper that counts calls and injects errors. Most tests put exact bytes on disk, call
 * the store, then compare the answer, the file's bytes and often which file operations ran. The
 * store keeps a parsed copy of the current file, so many checks set its answers beside those of a
 * second store that parses the file anew. The name held by the fixture decides which file is
 * addressed, and changing it between calls moves the same store to another file. The last tests
 * cover the folder scan and the free functions for paths and keys.
 */
#include "profiles/profile_store.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/filesystem.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FsOp;
using test::ReadFile;
using test::TempDir;

// The three bytes of the UTF-8 byte-order mark. Readers must skip them before the first header,
// and writers must leave them at the front of the file.
const std::string kBomText = "\xEF\xBB\xBF";

// Shared set-up for the store tests. The store under test goes through fs_, while the helpers that
// prepare and inspect files do not, so set-up neither adds to the call counts nor meets injected
// errors.
class ProfileStoreTest : public ::testing::Test {
 protected:
  // The order of these members matters: they are constructed from top to bottom and destroyed in
  // reverse. fs_ refers to *real_, and store_ takes both fs_ and the folder's path, so store_ has
  // to stay last.
  std::unique_ptr<FileSystem> real_ = MakePosixFileSystem();
  test::FaultInjectingFileSystem fs_{*real_};
  TempDir dir_;
  std::string name_ = "Work";
  // The name is handed over as a callback and not as a string, which lets a test switch files by
  // assigning name_. The lambda captures this, so the store must not outlive the fixture.
  ProfileStore store_{fs_, dir_.Path(), [this] { return name_; }};

  int Calls(FsOp op) const { return fs_.Calls(op); }
  // Sums both operations by which the store changes a file, so zero means that the disk was not
  // touched, whichever way a write would have taken.
  int Writes() const { return Calls(FsOp::WriteAt) + Calls(FsOp::ReplaceFileAtomically); }

  std::string Path() const { return dir_ / (name_ + ".ini"); }
  void Put(const std::string& text) { test::WriteFile(dir_.Path(), name_ + ".ini", text); }
  std::string File() const { return ReadFile(Path()); }
  bool Exists() const { return std::filesystem::exists(Path()); }
  // A read by a store that has never seen the file.
  std::string FreshRead(const std::string& section, const std::string& key,
                        const std::string& def = "<def>") {
    // Built on *real_, so it neither meets the errors set on fs_ nor adds to its counts. Being
    // new, it has no parsed copy and must answer from the bytes on disk.
    ProfileStore fresh(*real_, dir_.Path(), [this] { return name_; });
    return fresh.ReadProfileValue(section, key, def);
  }
};

// Joins n copies of s, mainly to build multi-byte text of a known byte length. Zero or a negative
// n gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// --- reading -------------------------------------------------------------------

struct ReadCase {
  const char* what;
  std::string file, section, key, expected;
};

// Pins how hand-written text is understood. Blanks around a value go first, then at most one
// matching pair of quotes: k=""x"" gives "x" with its inner quotes, and k=" a b " in quotes keeps
// the blanks inside them. Sections of the same name are not merged, so with [Path] A=1 followed by
// [path] Local=x, a read of Local gives the default.
TEST_F(ProfileStoreTest, ReadsByTheHandEditedFileRules) {
  // The default passed in the loop is <def>, which no case file contains. That tells a key that is
  // absent from one that is present with an empty value, as in the case k= whose answer is an
  // empty string.
  const std::vector<ReadCase> cases = {
      {.what = "CR LF", .file = "[Path]\r\nLocal=/a/\r\n", .section = "Path", .key = "Local",
       .expected = "/a/"},
      {.what = "LF alone", .file = "[Path]\nLocal=/a/\nRemove=/b/\n", .section = "Path",
       .key = "Remove", .expected = "/b/"},
      {.what = "CR alone", .file = "[Path]\rLocal=/a/\rRemove=/b/", .section = "Path",
       .key = "Remove", .expected = "/b/"},
      {.what = "mixed line ends", .file = "[Path]\r\nA=1\nB=2\rC=3\r\n", .section = "Path",
       .key = "B", .expected = "2"},
      {.what = "no final line end", .file = "[Path]\r\nLocal=/a/", .section = "Path",
       .key = "Local", .expected = "/a/"},
      {.what = "blanks around all", .file = " \t[ Path ]\t\r\n \tLocal \t= \t/a b/ \t\r\n",
       .section = "Path", .key = "Local", .expected = "/a b/"},
      {.what = "case of section and key", .file = "[PATH]\r\nLOCAL=x\r\n", .section = "path",
       .key = "local", .expected = "x"},
      {.what = "non-ASCII case", .file = "[Tessarine]\r\nÄÖ/Ü.txt=1\r\n", .section = "tessarine",
       .key = "äö/ü.txt", .expected = "1"},
      {.what = "comment", .file = "[Path]\r\n;Local=x\r\n", .section = "Path", .key = "Local",
       .expected = "<def>"},
      {.what = "indented comment", .file = "[Path]\r\n \t;Local=x\r\n", .section = "Path",
       .key = "Local", .expected = "<def>"},
      {.what = "line without =", .file = "[Path]\r\nLocal\r\n", .section = "Path", .key = "Local",
       .expected = "<def>"},
      {.what = "before the first section", .file = "Local=x\r\n[Path]\r\n", .section = "Path",
       .key = "Local", .expected = "<def>"},
      {.what = "other section", .file = "[Other]\r\nLocal=x\r\n", .section = "Path", .key = "Local",
       .expected = "<def>"},
      {.what = "first of duplicate sections",
       .file = "[Path]\r\nA=1\r\n[path]\r\nLocal=x\r\nA=2\r\n", .section = "Path", .key = "A",
       .expected = "1"},
      {.what = "later duplicate section ignored", .file = "[Path]\r\nA=1\r\n[path]\r\nLocal=x\r\n",
       .section = "Path", .key = "Local", .expected = "<def>"},
      {.what = "first of duplicate keys", .file = "[Path]\r\nLocal=1\r\nlocal=2\r\n",
       .section = "Path", .key = "Local", .expected = "1"},
      {.what = "name ends at first ]", .file = "[Path]x]\r\nLocal=1\r\n", .section = "Path",
       .key = "Local", .expected = "1"},
      {.what = "key ends at first =", .file = "[P]\r\nk=a=b\r\n", .section = "P", .key = "k",
       .expected = "a=b"},
      {.what = "blank inside key", .file = "[P]\r\nmy key=1\r\n", .section = "P", .key = "my key",
       .expected = "1"},
      {.what = "empty value is not the default", .file = "[P]\r\nk=\r\n", .section = "P",
       .key = "k", .expected = ""},
      {.what = "blank value is empty", .file = "[P]\r\nk= \t \r\n", .section = "P", .key = "k",
       .expected = ""},
      {.what = "double quotes", .file = "[P]\r\nk=\" a b \"\r\n", .section = "P", .key = "k",
       .expected = " a b "},
      {.what = "single quotes", .file = "[P]\r\nk='x'\r\n", .section = "P", .key = "k",
       .expected = "x"},
      {.what = "only one pair goes", .file = "[P]\r\nk=\"\"x\"\"\r\n", .section = "P", .key = "k",
       .expected = "\"x\""},
      {.what = "empty quotes", .file = "[P]\r\nk=\"\"\r\n", .section = "P", .key = "k",
       .expected = ""},
      {.what = "one quote alone stays", .file = "[P]\r\nk=\"\r\n", .section = "P", .key = "k",
       .expected = "\""},
      {.what = "mixed quotes stay", .file = "[P]\r\nk=\"x'\r\n", .section = "P", .key = "k",
       .expected = "\"x'"},
      {.what = "byte-order mark", .file = kBomText + "[Path]\r\nLocal=x\r\n", .section = "Path",
       .key = "Local", .expected = "x"},
      {.what = "not UTF-8", .file = "[P]\r\nk\xff=\xfe\xff\x80\r\n", .section = "P", .key = "k\xff",
       .expected = "\xfe\xff\x80"},
      {.what = "section without ]", .file = "[P\r\nk=1\r\n", .section = "P", .key = "k",
       .expected = "1"},
      {.what = "empty file", .file = "", .section = "P", .key = "k", .expected = "<def>"},
  };
  // One file per case: a same-size rewrite within one clock tick would look unchanged.
  int n = 0;
  for (const auto& c : cases) {
    // Adds the case's label to any failure message inside this pass of the loop, since all cases
    // share the same lines.
    SCOPED_TRACE(c.what);
    name_ = "read" + std::to_string(n++);
    Put(c.file);
    EXPECT_EQ(store_.ReadProfileValue(c.section, c.key, "<def>"), c.expected);
  }
}

// Reading is free of side effects: asking for values in a file that does not exist must not create
// it.
TEST_F(ProfileStoreTest, MissingFileGivesTheDefault) {
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", "dflt"), "dflt");
  EXPECT_EQ(store_.ReadStampText("a.txt"), "");
  EXPECT_FALSE(store_.HasFileStamps());
  EXPECT_FALSE(Exists());
}

// A read error is swallowed on the reading side and the caller gets its default. Writes treat the
// same error differently, see UnreadableFileIsNeverReplaced.
TEST_F(ProfileStoreTest, UnreadableFileGivesTheDefault) {
  Put("[Path]\r\nLocal=/a/\r\n");
  fs_.FailAt(FsOp::ReadWholeFile, 0, EIO);
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", "dflt"), "dflt");
}

// --- writing ---------------------------------------------------------------------

enum class Via { kWriteAt, kReplace };

// One write: the file before, the arguments, the exact bytes after, and the operation that must
// have made the change. Comparing whole files is what shows that foreign lines, line ends and
// comments stay as they were.
struct WriteCase {
  const char* what;
  std::string before, section, key, value, after;
  Via via;
};

// Added lines end in CR LF even in a file that uses LF, and existing lines keep their own ends:
// x=1 with LF followed by a new y gives x=1 LF, y=2 CR LF. A new key goes right after the last
// entry of its section, ahead of trailing comments and blank lines, or right after the header if
// there is no entry. A replaced value takes the place of the old one with its quotes, so "x" and
// yyy are both three bytes and the write stays in place.
TEST_F(ProfileStoreTest, WritesChangeOnlyTheirLine) {
  const std::vector<WriteCase> cases = {
      {.what = "same length in place", .before = "[Path]\r\nLocal=/a/\r\nRemove=/b/\r\n",
       .section = "Path", .key = "Local", .value = "/c/",
       .after = "[Path]\r\nLocal=/c/\r\nRemove=/b/\r\n", .via = Via::kWriteAt},
      {.what = "other length keeps blanks and other lines",
       .before = ";c\r\n[Path]\n Local = /a/ \n\n;end", .section = "Path", .key = "Local",
       .value = "/longer/", .after = ";c\r\n[Path]\n Local = /longer/ \n\n;end",
       .via = Via::kReplace},
      {.what = "new key before trailing comments", .before = "[Path]\r\nLocal=/a/\r\n;note\r\n\r\n",
       .section = "Path", .key = "Remove", .value = "/b/",
       .after = "[Path]\r\nLocal=/a/\r\nRemove=/b/\r\n;note\r\n\r\n", .via = Via::kWriteAt},
      {.what = "new key in a section that others follow",
       .before = "[Path]\r\nLocal=/a/\r\n\r\n[Tessarine]\r\nx=1\r\n", .section = "Path",
       .key = "Remove", .value = "/b/",
       .after = "[Path]\r\nLocal=/a/\r\nRemove=/b/\r\n\r\n[Tessarine]\r\nx=1\r\n",
       .via = Via::kReplace},
      {.what = "new key in a section with no entry", .before = "[Path]\r\n;c\r\n",
       .section = "Path", .key = "Remove", .value = "/b/",
       .after = "[Path]\r\nRemove=/b/\r\n;c\r\n", .via = Via::kWriteAt},
      {.what = "new key, no final line end", .before = "[Path]\r\nLocal=/a/", .section = "Path",
       .key = "Remove", .value = "/b/", .after = "[Path]\r\nLocal=/a/\r\nRemove=/b/\r\n",
       .via = Via::kWriteAt},
      {.what = "new key after a header without line end", .before = "[Path]", .section = "Path",
       .key = "Local", .value = "/a/", .after = "[Path]\r\nLocal=/a/\r\n", .via = Via::kWriteAt},
      {.what = "new section at the end", .before = "[Path]\r\nLocal=/a/\r\n",
       .section = "Tessarine", .key = "a.txt", .value = "1",
       .after = "[Path]\r\nLocal=/a/\r\n[Tessarine]\r\na.txt=1\r\n", .via = Via::kWriteAt},
      {.what = "new section, no final line end", .before = "[Path]\r\nLocal=/a/",
       .section = "Tessarine", .key = "a.txt", .value = "1",
       .after = "[Path]\r\nLocal=/a/\r\n[Tessarine]\r\na.txt=1\r\n", .via = Via::kWriteAt},
      {.what = "new section after trailing blank lines", .before = "[Path]\r\nLocal=/a/\r\n\r\n",
       .section = "T", .key = "k", .value = "v",
       .after = "[Path]\r\nLocal=/a/\r\n\r\n[T]\r\nk=v\r\n", .via = Via::kWriteAt},
      {.what = "empty file", .before = "", .section = "Path", .key = "Local", .value = "/a/",
       .after = "[Path]\r\nLocal=/a/\r\n", .via = Via::kWriteAt},
      {.what = "byte-order mark kept, in place", .before = kBomText + "[Path]\r\nLocal=/a/\r\n",
       .section = "Path", .key = "Local", .value = "/b/",
       .after = kBomText + "[Path]\r\nLocal=/b/\r\n", .via = Via::kWriteAt},
      {.what = "byte-order mark kept, rewrite", .before = kBomText + "[Path]\r\nLocal=/a/\r\n",
       .section = "Path", .key = "Local", .value = "/bb/",
       .after = kBomText + "[Path]\r\nLocal=/bb/\r\n", .via = Via::kReplace},
      {.what = "byte-order mark alone", .before = kBomText, .section = "Path", .key = "Local",
       .value = "/a/", .after = kBomText + "[Path]\r\nLocal=/a/\r\n", .via = Via::kWriteAt},
      {.what = "LF file keeps its lines", .before = "[Path]\nLocal=/a/\n[Tessarine]\nx=1\n;end\n",
       .section = "Tessarine", .key = "y", .value = "2",
       .after = "[Path]\nLocal=/a/\n[Tessarine]\nx=1\ny=2\r\n;end\n", .via = Via::kWriteAt},
      {.what = "CR file, no final line end", .before = "[A]\rk=1", .section = "A", .key = "j",
       .value = "2", .after = "[A]\rk=1\r\nj=2\r\n", .via = Via::kWriteAt},
      {.what = "first of duplicate sections",
       .before = "[A]\r\na=1\r\n[B]\r\nb=1\r\n[a]\r\nc=1\r\n", .section = "A", .key = "c",
       .value = "2", .after = "[A]\r\na=1\r\nc=2\r\n[B]\r\nb=1\r\n[a]\r\nc=1\r\n",
       .via = Via::kReplace},
      {.what = "first of duplicate keys", .before = "[A]\r\nk=1\r\nK=2\r\n", .section = "A",
       .key = "k", .value = "3", .after = "[A]\r\nk=3\r\nK=2\r\n", .via = Via::kWriteAt},
      {.what = "key of other case keeps its text",
       .before = "[Tessarine]\r\nsub/a.txt=2026/01/01 00:00:00\r\n", .section = "Tessarine",
       .key = "Sub/A.txt", .value = "2026/12/22 09:05:03",
       .after = "[Tessarine]\r\nsub/a.txt=2026/12/22 09:05:03\r\n", .via = Via::kWriteAt},
      {.what = "empty value filled", .before = "[A]\r\nk=\r\nj=1\r\n", .section = "A", .key = "k",
       .value = "v", .after = "[A]\r\nk=v\r\nj=1\r\n", .via = Via::kReplace},
      {.what = "quoted value replaced whole", .before = "[A]\r\nk=\"x\"\r\n", .section = "A",
       .key = "k", .value = "yyy", .after = "[A]\r\nk=yyy\r\n", .via = Via::kWriteAt},
      {.what = "lines before the first section stay", .before = "k=1\r\n", .section = "A",
       .key = "k", .value = "2", .after = "k=1\r\n[A]\r\nk=2\r\n", .via = Via::kWriteAt},
      {.what = "not UTF-8 kept", .before = "[A]\r\n\xff\xfe=1\r\n;\x80\r\n", .section = "A",
       .key = "k", .value = "2", .after = "[A]\r\n\xff\xfe=1\r\nk=2\r\n;\x80\r\n",
       .via = Via::kWriteAt},
      {.what = "value written as given", .before = "[A]\r\nk=1\r\n", .section = "A", .key = "k",
       .value = "\"q\" ; not a comment", .after = "[A]\r\nk=\"q\" ; not a comment\r\n",
       .via = Via::kReplace},
      {.what = "last line without line end gets one, same length", .before = "[A]\r\nKey=old",
       .section = "A", .key = "Key", .value = "new", .after = "[A]\r\nKey=new\r\n",
       .via = Via::kReplace},
      {.what = "last line without line end gets one, other length", .before = "[A]\r\nKey=o \t",
       .section = "A", .key = "Key", .value = "newer", .after = "[A]\r\nKey=newer \t\r\n",
       .via = Via::kReplace},
      {.what = "last line without line end, empty value", .before = "[A]\r\nKey=", .section = "A",
       .key = "Key", .value = "", .after = "[A]\r\nKey=\r\n", .via = Via::kReplace},
      {.what = "names given with blanks", .before = "[S]\r\nk=1\r\n", .section = " S\t",
       .key = "\tk ", .value = "2", .after = "[S]\r\nk=2\r\n", .via = Via::kWriteAt},
      {.what = "new names given with blanks", .before = "[S]\r\nk=1\r\n", .section = " T ",
       .key = " j ", .value = "2", .after = "[S]\r\nk=1\r\n[T]\r\nj=2\r\n", .via = Via::kWriteAt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A file of its own for each case, so that no case can be answered from what the store parsed
    // for the one before.
    name_ = "write" + std::to_string(n++);
    Put(c.before);
    // Asks for a section that no case has, only to load the file. The write then starts from a
    // parsed copy, and the zero reads checked at the end of the loop become possible.
    EXPECT_EQ(store_.ReadProfileValue("none", "none", "<def>"), "<def>");  // parse it first
    // Drops the counts of the loading read, so that the numbers below belong to the write and what
    // follows it.
    fs_.Clear();
    store_.WriteProfileValue(c.section, c.key, c.value);
    EXPECT_EQ(File(), c.after);
    // Exactly one operation of one kind is allowed. A write split in two, or one that patches and
    // then also replaces, would fail here even if the bytes came out right.
    EXPECT_EQ(Calls(FsOp::WriteAt), c.via == Via::kWriteAt ? 1 : 0);
    EXPECT_EQ(Calls(FsOp::ReplaceFileAtomically), c.via == Via::kReplace ? 1 : 0);
    // The parsed copy after the write agrees with a fresh parse and needs no re-read.
    const std::string expected = FreshRead(c.section, c.key);
    // The store has to carry its own change over into the parsed copy. The fresh read above went
    // through real_, so a count of zero below speaks for store_ alone.
    EXPECT_EQ(store_.ReadProfileValue(c.section, c.key, "<def>"), expected);
    EXPECT_EQ(Calls(FsOp::ReadWholeFile), 0);
  }
}

// The first write makes the file with its section header; the later ones extend it in the order of
// the calls, with keys gathered under their section.
TEST_F(ProfileStoreTest, FirstWriteCreatesTheFile) {
  store_.WriteProfileValue("Path", "Local", "/home/u/作業/");
  EXPECT_EQ(File(), "[Path]\r\nLocal=/home/u/作業/\r\n");
  store_.WriteProfileValue("Path", "Remove", "/media/u/USB/");
  store_.WriteProfileValue("Tessarine", "sub/a.txt", "2026/12/22 09:05:03");
  EXPECT_EQ(File(),
            "[Path]\r\nLocal=/home/u/作業/\r\nRemove=/media/u/USB/\r\n"
            "[Tessarine]\r\nsub/a.txt=2026/12/22 09:05:03\r\n");
}

// An empty name is not an error. It addresses the file called .ini, for writing and reading alike.
TEST_F(ProfileStoreTest, EmptyNameAddressesDotIni) {
  name_ = "";
  store_.WriteProfileValue("Path", "Local", "/a/");
  EXPECT_EQ(ReadFile(dir_ / ".ini"), "[Path]\r\nLocal=/a/\r\n");
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
}

// The parsed copy belongs to one path. If it were kept across a change of name, the read under
// Other would answer /a/ and the write of /c/ could land in the wrong file. Each switch back must
// therefore find the values of that file, not the last ones seen.
TEST_F(ProfileStoreTest, FollowsTheCurrentName) {
  store_.WriteProfileValue("Path", "Local", "/a/");
  name_ = "Other";
  EXPECT_EQ(store_.ProfilePath(), dir_ / "Other.ini");
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", "none"), "none");
  store_.WriteProfileValue("Path", "Local", "/b/");
  name_ = "Work";
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
  store_.WriteProfileValue("Path", "Local", "/c/");
  name_ = "Other";
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/b/");
  EXPECT_EQ(ReadFile(dir_ / "Work.ini"), "[Path]\r\nLocal=/c/\r\n");
}

// Keys match without regard to case, so a stamp for Sub/A.txt updates the line of sub/a.txt and
// the key's spelling in the file stays. Adding a second line would be useless, as reads take the
// first match.
TEST_F(ProfileStoreTest, StampOfOtherCaseReplacesTheOneLine) {
  store_.WriteProfileValue("Tessarine", "sub/a.txt", "2026/01/01 00:00:00");
  store_.WriteProfileValue("Tessarine", "Sub/A.txt", "2026/12/22 09:05:03");
  EXPECT_EQ(File(), "[Tessarine]\r\nsub/a.txt=2026/12/22 09:05:03\r\n");
  EXPECT_EQ(store_.ReadStampText("SUB/a.TXT"), "2026/12/22 09:05:03");
}

// Writes after one that gave an unterminated last line its line end: the offsets noted
// for the old end of the file must move with it.
TEST_F(ProfileStoreTest, WritesAfterALineEndWasAddedLandOnTheirOwnLines) {
  struct Step {
    std::string section, key, value;
  };
  // In the first case [A] CR LF a=1 is 8 bytes long. Adding section B first closes that line, so
  // the end of section A moves from 8 to 10, and c=3 must go in at 10. Put in at 8 it would run on
  // from a=1.
  const struct {
    const char* what;
    std::string before;
    std::vector<Step> steps;
    std::string after;
  } cases[] = {
      {.what = "new section, then a key in the earlier one", .before = "[A]\r\na=1",
       .steps = {{"B", "b", "2"}, {"A", "c", "3"}}, .after = "[A]\r\na=1\r\nc=3\r\n[B]\r\nb=2\r\n"},
      {.what = "header alone", .before = "[A]", .steps = {{"B", "b", "2"}, {"A", "c", "3"}},
       .after = "[A]\r\nc=3\r\n[B]\r\nb=2\r\n"},
      {.what = "replaced last value, then a new key", .before = "[A]\r\na=1",
       .steps = {{"A", "a", "9"}, {"A", "c", "3"}, {"B", "b", "2"}, {"A", "d", "4"}},
       .after = "[A]\r\na=9\r\nc=3\r\nd=4\r\n[B]\r\nb=2\r\n"},
      {.what = "new key at the end, then more", .before = "[A]\r\na=1\r\n[B]\r\nb=1",
       .steps = {{"B", "c", "2"}, {"A", "x", "3"}, {"B", "d", "4"}},
       .after = "[A]\r\na=1\r\nx=3\r\n[B]\r\nb=1\r\nc=2\r\nd=4\r\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    name_ = "seq" + std::to_string(n++);
    Put(c.before);
    // All steps go through the same store without a read in between, so an offset left wrong by
    // one write shows in the next.
    for (const Step& st : c.steps) store_.WriteProfileValue(st.section, st.key, st.value);
    EXPECT_EQ(File(), c.after);
    // Every key reads back whole, through the store and through a fresh parse.
    std::map<std::pair<std::string, std::string>, std::string> last;
    // Holds the last value for each section and key, so a step list may write the same key twice
    // and still be checked against the final state.
    for (const Step& st : c.steps) last[{st.section, st.key}] = st.value;
    for (const auto& [name, value] : last) {
      EXPECT_EQ(store_.ReadProfileValue(name.first, name.second, "<def>"), value);
      EXPECT_EQ(FreshRead(name.first, name.second), value);
    }
  }
  // The profile the sync run met: a hand-written exclusion without a final line end, the
  // roots written, then a stamp.
  name_ = "run";
  // Tessarine is the only section and its one line is open-ended. Writing Path closes that line
  // and puts a section behind it, so the later stamp has to go between the two.
  Put("[Tessarine]\r\nold/=1");
  store_.WriteProfileValue("Path", "Local", "/l/");
  store_.WriteProfileValue("Path", "Remove", "/r/");
  store_.WriteProfileValue("Tessarine", "s/b.txt", "2026/12/22 09:05:03");
  EXPECT_EQ(File(),
            "[Tessarine]\r\nold/=1\r\ns/b.txt=2026/12/22 09:05:03\r\n[Path]\r\nLocal=/l/\r\n"
            "Remove=/r/\r\n");
  // A stamp joined on to the formerly open line would show up as part of this value, so it must
  // read as 1 and nothing more.
  EXPECT_EQ(FreshRead("Tessarine", "old/"), "1");
}

// Names passed with blanks at either end mean the names without them, as the file's
// reader sees them.
TEST_F(ProfileStoreTest, NamesGivenWithBlanksAreTrimmed) {
  Put("[S]\r\nk=v\r\n[Tessarine]\r\nsub/=1\r\n");
  EXPECT_EQ(store_.ReadProfileValue(" S ", "k", "<def>"), "v");
  EXPECT_EQ(store_.ReadProfileValue("\tS", " k\t", "<def>"), "v");
  EXPECT_EQ(store_.ReadStampText(" sub/ "), "1");
  store_.WriteProfileValue(" New ", "\tkey ", "x");
  EXPECT_EQ(File(), "[S]\r\nk=v\r\n[Tessarine]\r\nsub/=1\r\n[New]\r\nkey=x\r\n");
  EXPECT_EQ(store_.ReadProfileValue(" New ", "\tkey ", "<def>"), "x");
  EXPECT_EQ(FreshRead(" New ", "\tkey "), "x");
  store_.DeleteProfileValues(" S ", {" k "});
  EXPECT_EQ(FreshRead("S", "k"), "<def>");
  // A first write creates the file under the trimmed names too.
  name_ = "other";
  store_.WriteProfileValue("\t Path ", " Local", "/a/");
  EXPECT_EQ(File(), "[Path]\r\nLocal=/a/\r\n");
}

// A long mix of writes through one store: after every step its parsed copy must read as a
// fresh parse of the file does.
TEST_F(ProfileStoreTest, ParsedCopyStaysTrueThroughManyWrites) {
  Put(kBomText + "[Path]\nLocal=/a/\n;paths\n\n[Tessarine]\nold=1\n; trailing comment\r\n\r\n");
  // A fixed seed makes the run repeatable, so a failing step number means the same step next time.
  // The unsigned arithmetic wraps by definition, and the result is taken from the upper half
  // because the low bits of such a generator repeat quickly. n must not be 0.
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // Tessarine and tessarine name the same section, so at most 3 times 40 keys differ. Over 300
  // steps at least 180 writes therefore hit a key that was written before.
  const std::vector<std::string> sections = {"Path", "Tessarine", "tessarine", "Extra"};
  // Some of these do not read back as written: the blank before a is trimmed and the quotes around
  // q are dropped. That is why the loop compares two readers and not the reader with the written
  // value.
  const std::vector<std::string> values = {"", "1", "22", "2026/12/22 09:05:03", "x y", " a",
                                           "\"q\"", "長い"};
  std::vector<std::pair<std::string, std::string>> written;
  for (int step = 0; step < 300; ++step) {
    const std::string section = sections[next(sections.size())];
    const std::string key = "k" + std::to_string(next(40));
    const std::string value = values[next(values.size())];
    store_.WriteProfileValue(section, key, value);
    written.emplace_back(section, key);
    // Made anew in each step, after the write, so it parses the file as that write left it.
    ProfileStore fresh(*real_, dir_.Path(), [this] { return name_; });
    for (const auto& [s, k] : written) {
      // Rechecks each key written so far and not just the latest, because a misplaced write
      // usually harms some other line. ASSERT stops at the first difference; going on from a wrong
      // state would only bury the cause.
      ASSERT_EQ(store_.ReadProfileValue(s, k, "<def>"), fresh.ReadProfileValue(s, k, "<def>"))
          << "step " << step << " " << s << "/" << k;
    }
    // This line was there before the first step and no step names it, so it must come through all
    // of them.
    ASSERT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
  }
  EXPECT_EQ(File().substr(0, kBomText.size()), kBomText);
}

// --- limits --------------------------------------------------------------------

void ExpectLongValueError(const std::function<void()>& f) {
  // Pins the number itself, so that a changed constant is noticed even though the check below
  // compares with the constant.
  EXPECT_EQ(kErrLongValue, -2147221504);
  EXPECT_ERROR_VALUE_DESCRIBED(f(), kErrLongValue, "Tessarine", "長いパスには対応していません。");
}

// The limit counts bytes, not characters: 86 characters of three bytes and one ASCII letter make
// 258 + 1 = 259, which must still be stored uncut.
TEST_F(ProfileStoreTest, ValuesUpTo259BytesAreStoredWhole) {
  const std::string ascii(259, 'a');
  const std::string japanese = Repeat("あ", 86) + "b";  // 258 + 1 bytes
  ASSERT_EQ(japanese.size(), 259u);
  store_.WriteProfileValue("Path", "Local", ascii);
  store_.WriteProfileValue("Path", "Remove", japanese);
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), ascii);
  EXPECT_EQ(FreshRead("Path", "Remove"), japanese);
}

// One byte over the limit is refused outright instead of being cut on writing. The refusal has to
// come before the file is touched, hence the checks for a file that is still missing and for
// unchanged bytes.
TEST_F(ProfileStoreTest, ValuesOf260BytesOrMoreAreRefused) {
  // A missing file stays missing.
  ExpectLongValueError([&] { store_.WriteProfileValue("Path", "Local", std::string(260, 'a')); });
  EXPECT_FALSE(Exists());

  const std::string before = "[Path]\r\nLocal=/a/\r\n";
  Put(before);
  // By bytes these are 260, 261, 607 and 260, so two of the four sit exactly one over the limit.
  const std::vector<std::string> refused = {
      std::string(260, 'a'),
      Repeat("あ", 87),                   // 87 characters, 261 bytes
      "/home/" + Repeat("日", 200) + "/",  // a root of 200 Japanese characters
      Repeat("あ", 86) + "bc",            // 260 bytes
  };
  for (const auto& v : refused) {
    // The first call would replace a value, the second would add a section. Both ways must check
    // the length before they write.
    ExpectLongValueError([&] { store_.WriteProfileValue("Path", "Local", v); });
    ExpectLongValueError([&] { store_.WriteProfileValue("Tessarine", "new.txt", v); });
  }
  EXPECT_EQ(File(), before);
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
}

// Values typed by hand may exceed the limit; reading cuts them to at most 259 bytes without
// splitting a UTF-8 character. For three-byte characters that means 86 of them, 258 bytes, since
// the 87th would end at 261.
TEST_F(ProfileStoreTest, LongerHandWrittenValuesReadCut) {
  const std::string japanese = Repeat("あ", 100);  // 300 bytes
  // One leading byte shifts the characters so that 1 + 86 * 3 is exactly 259, and the cut uses the
  // full limit.
  const std::string shifted = "x" + Repeat("あ", 100);  // character boundary at 259
  // The two-byte character would fill bytes 259 and 260, so it is dropped whole and 258 bytes
  // remain.
  const std::string split2 = std::string(258, 'x') + "é" + "tail";  // é would be split
  // A lead byte repeated without any continuation byte is not valid UTF-8. There is no character
  // boundary to look for, so the cut falls plainly at 259.
  const std::string notUtf8 = std::string(300, '\xe3');
  Put("[P]\r\nj=" + japanese + "\r\ns=" + shifted + "\r\nt=" + split2 + "\r\nb=" + notUtf8 +
      "\r\na=" + std::string(300, 'a') + "\r\n");
  EXPECT_EQ(store_.ReadProfileValue("P", "j", ""), Repeat("あ", 86));
  EXPECT_EQ(store_.ReadProfileValue("P", "s", ""), "x" + Repeat("あ", 86));
  EXPECT_EQ(store_.ReadProfileValue("P", "t", ""), std::string(258, 'x'));
  EXPECT_EQ(store_.ReadProfileValue("P", "b", ""), std::string(259, '\xe3'));
  EXPECT_EQ(store_.ReadProfileValue("P", "a", ""), std::string(259, 'a'));
  EXPECT_EQ(store_.ReadStampText("P"), "");
}

// Each of these would be read as something else once written: a=b as key a, [a as a header, a
// leading semicolon as a comment, and a line end would split the line. Blanks are trimmed before
// the check, so a key of blanks counts as empty and a semicolon after a blank is still a leading
// one.
TEST_F(ProfileStoreTest, KeysThatWouldNotReadBackAreRefused) {
  const std::string before = "[Tessarine]\r\na.txt=1\r\n";
  Put(before);
  for (const std::string key : {"", " \t", "a=b", "[a", " ;a", "a\nb", "a\rb"}) {
    SCOPED_TRACE(key);
    EXPECT_ERROR_VALUE_DESCRIBED(store_.WriteProfileValue("Tessarine", key, "1"),
                                 kErrPathFileAccess, "Tessarine", "パス名が無効です。");
  }
  EXPECT_EQ(File(), before);
}

// --- refused writes --------------------------------------------------------------

TEST_F(ProfileStoreTest, RefusedWritesRaiseTheMappedError) {
  const std::string before = "[Path]\r\nLocal=/a/\r\n;end\r\n";
  Put(before);
  // Loads the parsed copy first, so that there is something a failed write could spoil.
  ASSERT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
  struct Attempt {
    std::string section, key, value;
  };
  // One attempt for each kind of change, because each reaches the disk by its own route and must
  // report failure by itself.
  const std::vector<Attempt> attempts = {
      {.section = "Path", .key = "Local", .value = "/b/"},       // in place
      {.section = "Path", .key = "Local", .value = "/longer/"},  // rewrite
      {.section = "Path", .key = "Remove", .value = "/r/"},      // new key with tail
      {.section = "Tessarine", .key = "a.txt", .value = "1"},    // new section
  };
  // The system's error on the left, the number the caller must see on the right. Two of them share
  // one number: no permission and a read-only file system both count as permission denied.
  const std::vector<std::pair<int, int>> refusals = {{EACCES, kErrPermissionDenied},
                                                      {EROFS, kErrPermissionDenied},
                                                      {ENOSPC, kErrDiskFull},
                                                      {EIO, kErrDeviceIO}};
  for (const auto& [err, number] : refusals) {
    fs_.Clear();
    // Both operations are made to fail, so an attempt meets the error whichever one it picks. A
    // single call with 0 covers all four attempts that follow.
    fs_.FailAt(FsOp::WriteAt, 0, err);
    fs_.FailAt(FsOp::ReplaceFileAtomically, 0, err);
    for (const auto& a : attempts) {
      SCOPED_TRACE(a.section + "/" + a.key + "=" + a.value);
      EXPECT_ERROR_VALUE(store_.WriteProfileValue(a.section, a.key, a.value), number, "Tessarine");
    }
  }
  // Takes the injected errors away. The write below then succeeds and lands before the trailing
  // comment, which shows that the refused attempts left the noted positions right.
  fs_.Clear();
  EXPECT_EQ(File(), before);
  EXPECT_EQ(store_.ReadProfileValue("Path", "Local", ""), "/a/");
  store_.WriteProfileValue("Path", "Remove", "/r/");
  EXPECT_EQ(File(), "[Path]\r\nLocal=/a/\r\nRemove=/r/\r\n;end\r\n");
}

// The slash in the name puts the file in a folder that does not exist. A missing file is created
// on the first write, but a missing folder is not: the write raises.
TEST_F(ProfileStoreTest, WriteIntoMissingFolderRaises76) {
  name_ = "no-such-folder/Work";
  EXPECT_ERROR_VALUE(store_.WriteProfileValue("Path", "Local", "/a/"), kErrPathNotFound,
                     "Tessarine");
}

// A file that exists but cannot be read must not be taken for an empty one, or the next write
// would replace its contents with a single key. Writes and deletes raise instead. The number is
// permission denied even for EIO, unlike an EIO met while writing, which is reported as a device
// error.
TEST_F(ProfileStoreTest, UnreadableFileIsNeverReplaced) {
  const std::string before = "[Path]\r\nLocal=/a/\r\n";
  Put(before);
  fs_.FailAt(FsOp::ReadWholeFile, 0, EIO);
  EXPECT_ERROR_VALUE(store_.WriteProfileValue("Path", "Local", "/bb/"), kErrPermissionDenied,
                     "Tessarine");
  EXPECT_ERROR_VALUE(store_.WriteProfileValue("Tessarine", "a.txt", "1"), kErrPermissionDenied,
                     "Tessarine");
  EXPECT_ERROR_VALUE(store_.DeleteProfileValues("Path", {"Local"}), kErrPermissionDenied,
                     "Tessarine");
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(File(), before);
}

// --- the parsed copy and edits behind the store's back ---------------------------

void SetMtimeNs(const std::string& path, const struct timespec& mtime) {
  struct timespec ts[2] = {mtime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If stat fails, the
// test is marked failed and a zero time comes back.
struct timespec MtimeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Ten reads cost one load. The store's own writes alter the file too, so it has to take note of
// the state it left behind; if it did not, the reads after the writes would load again and the
// count would become 2.
TEST_F(ProfileStoreTest, UnchangedFileIsNotReadAgain) {
  Put("[Tessarine]\r\na.txt=1\r\nb.txt=2\r\n");
  fs_.Clear();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(store_.ReadStampText("a.txt"), "1");
    EXPECT_EQ(store_.ReadStampText("b.txt"), "2");
  }
  EXPECT_EQ(Calls(FsOp::ReadWholeFile), 1);
  store_.WriteProfileValue("Tessarine", "c.txt", "3");
  store_.WriteProfileValue("Tessarine", "a.txt", "4");
  EXPECT_EQ(store_.ReadStampText("c.txt"), "3");
  EXPECT_EQ(store_.ReadStampText("a.txt"), "4");
  EXPECT_EQ(Calls(FsOp::ReadWholeFile), 1);
}

// The run's own stamp read answers as the general read does, looks at the file on every
// call, follows the current name, and leaves nothing of an earlier answer in its buffer.
TEST_F(ProfileStoreTest, StampReadsAnswerAsTheGeneralRead) {
  Put("[Path]\r\na.txt=path\r\n[tessarine]\r\n  a.txt =  2026/01/05 07:08:09 \r\n"
      "Sub/B.TXT=\"2026/1/5 7:08\"\r\nフォルダ/Ä.txt=x\r\nempty=\r\n"
      "long=" + Repeat("é", 140) + "\r\n[Tessarine]\r\nlater.txt=dup\r\n");
  const char* keys[] = {"a.txt", " a.txt\t", "A.TXT", "sub/b.txt", "フォルダ/ä.txt",
                        "FOLDER/ä.txt", "empty", "long", "later.txt", "missing", ""};
  // Starts with text in it, so a read that finds nothing must clear the string and not merely
  // leave it alone.
  std::string text = "left over";
  fs_.Clear();
  int reads = 0;
  for (const char* key : keys) {
    store_.ReadStampTextInto(key, text);
    EXPECT_EQ(text, store_.ReadProfileValue("Tessarine", key, "")) << key;
    EXPECT_EQ(store_.ReadStampText(key), text) << key;
    // Three reads for each key, the empty key included. With 11 keys the file must be looked at 33
    // times yet loaded only once.
    reads += 3;
  }
  EXPECT_EQ(Calls(FsOp::StatIdentity), reads);  // every call looks, one reads
  EXPECT_EQ(Calls(FsOp::ReadWholeFile), 1);
  store_.ReadStampTextInto("A.txt", text);
  EXPECT_EQ(text, "2026/01/05 07:08:09");

  name_ = "Other";
  // No file of this name exists yet, so the stamp just read from Work must not remain in the
  // string.
  store_.ReadStampTextInto("a.txt", text);
  EXPECT_EQ(text, "");
  // The store has just seen this file as missing. That finding must not be kept either: once the
  // file appears, the next read has to pick it up.
  test::WriteFile(dir_.Path(), "Other.ini", "[Tessarine]\r\na.txt=other\r\n");
  store_.ReadStampTextInto("a.txt", text);
  EXPECT_EQ(text, "other");
  name_ = "Work";
  store_.ReadStampTextInto("a.txt", text);
  EXPECT_EQ(text, "2026/01/05 07:08:09");
  // A look that fails proves nothing: the file is read all the same; one that cannot be
  // read gives the default.
  fs_.FailAt(FsOp::StatIdentity, 1, EIO);
  store_.ReadStampTextInto("a.txt", text);
  EXPECT_EQ(text, "2026/01/05 07:08:09");
  fs_.FailAt(FsOp::StatIdentity, 1, EIO);
  // With the look and the read both failing, an empty answer is expected, not the one remembered
  // from the earlier parse.
  fs_.FailAt(FsOp::ReadWholeFile, 1, EIO);
  store_.ReadStampTextInto("a.txt", text);
  EXPECT_EQ(text, "");
}

// File times advance by clock ticks of a few milliseconds: an edit in the same tick as the
// last change, of the same size and in place, cannot be told from no edit. Let a tick pass
// before each edit so that what is tested is the store, not the clock.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

// Each step changes one more thing that could give the edit away less plainly, and the store must
// still notice. Size, modification time, change time and the file's identity are tried in turn,
// because any one of them alone can stay the same across a real edit.
TEST_F(ProfileStoreTest, EditsBehindTheStoresBackAreSeen) {
  Put("[Tessarine]\r\na.txt=1\r\n");
  ASSERT_EQ(store_.ReadStampText("a.txt"), "1");

  // Other content, other size.
  Put("[Tessarine]\r\na.txt=22\r\n");
  // No tick is needed before this edit, as the size differs.
  EXPECT_EQ(store_.ReadStampText("a.txt"), "22");

  // Same size, rewritten in place.
  NextTick();
  Put("[Tessarine]\r\na.txt=33\r\n");
  EXPECT_EQ(store_.ReadStampText("a.txt"), "33");

  // Same size, in place, the old modification time put back: the change time tells.
  NextTick();
  // Taken before the edit, so that it can be put back afterwards and size and modification time
  // both match what the store knows.
  const struct timespec old = MtimeOf(Path());
  Put("[Tessarine]\r\na.txt=44\r\n");
  SetMtimeNs(Path(), old);
  EXPECT_EQ(store_.ReadStampText("a.txt"), "44");

  // Same size, a new file renamed over the old one.
  NextTick();
  const struct timespec old2 = MtimeOf(Path());
  test::WriteFile(dir_.Path(), "new.tmp", "[Tessarine]\r\na.txt=55\r\n");
  // The new file gets the old one's modification time before the rename and has the same size,
  // which leaves its identity and change time to show that it is another file.
  SetMtimeNs(dir_ / "new.tmp", old2);
  ASSERT_EQ(std::rename((dir_ / "new.tmp").c_str(), Path().c_str()), 0);
  EXPECT_EQ(store_.ReadStampText("a.txt"), "55");

  // Only the modification time touched: read again, same answer.
  NextTick();
  fs_.Clear();
  struct timespec later = MtimeOf(Path());
  later.tv_sec += 10;
  SetMtimeNs(Path(), later);
  EXPECT_EQ(store_.ReadStampText("a.txt"), "55");
  // Equal text is no reason to skip the load: the store cannot know that the text is the same
  // until it has read it.
  EXPECT_EQ(Calls(FsOp::ReadWholeFile), 1);

  // A write after an outside edit works on the edited text.
  NextTick();
  Put("[Tessarine]\r\n;added by hand\r\na.txt=66\r\n");
  // The write itself must look at the file first. Working from its old copy it would lose the
  // hand-added comment or bring back a.txt=55.
  store_.WriteProfileValue("Tessarine", "b.txt", "7");
  EXPECT_EQ(File(), "[Tessarine]\r\n;added by hand\r\na.txt=66\r\nb.txt=7\r\n");

  // The file removed: defaults again.
  std::filesystem::remove(Path());
  EXPECT_EQ(store_.ReadStampText("a.txt"), "");
  // After the removal the write starts a new file. Keys from the old parsed copy must not come
  // back, so a.txt and b.txt are absent below.
  store_.WriteProfileValue("Tessarine", "c.txt", "8");
  EXPECT_EQ(File(), "[Tessarine]\r\nc.txt=8\r\n");
}

// --- deleting keys ---------------------------------------------------------------

TEST_F(ProfileStoreTest, DeleteRemovesTheLinesInOneRewrite) {
  const std::string before =
      "[Path]\r\nLocal=/a/\r\n[Tessarine]\r\na.txt=1\r\n;keep\nsub/=1\r\nA.TXT=dup\r\n"
      "b.txt=2\r\n[Other]\r\na.txt=3\r\n[tessarine]\r\nc.txt=4\r\n";
  Put(before);
  fs_.Clear();
  store_.DeleteProfileValues("TESSARINE", {"A.txt", "sub/", "missing", "c.txt"});
  // Several keys cost a single replacement of the file, so no state with only some of them deleted
  // is ever on disk.
  EXPECT_EQ(Calls(FsOp::ReplaceFileAtomically), 1);
  EXPECT_EQ(Calls(FsOp::WriteAt), 0);
  EXPECT_EQ(File(),
            "[Path]\r\nLocal=/a/\r\n[Tessarine]\r\n;keep\nb.txt=2\r\n[Other]\r\na.txt=3\r\n"
            "[tessarine]\r\nc.txt=4\r\n");
  EXPECT_EQ(store_.ReadStampText("a.txt"), "");
  EXPECT_EQ(store_.ReadProfileValue("Other", "a.txt", ""), "3");
  EXPECT_EQ(store_.ReadStampText("b.txt"), "2");

  // Nothing to delete: nothing written.
  fs_.Clear();
  store_.DeleteProfileValues("Tessarine", {"missing"});
  store_.DeleteProfileValues("NoSection", {"b.txt"});
  store_.DeleteProfileValues("Tessarine", {});
  EXPECT_EQ(Writes(), 0);
}

// The deleted line had no line end while the one before it has. The following write must not add
// another line end, which would leave a blank line between a=1 and c=3.
TEST_F(ProfileStoreTest, DeleteLastLineWithoutLineEnd) {
  Put(kBomText + "[T]\r\na=1\r\nb=2");
  store_.DeleteProfileValues("T", {"b"});
  EXPECT_EQ(File(), kBomText + "[T]\r\na=1\r\n");
  store_.WriteProfileValue("T", "c", "3");
  EXPECT_EQ(File(), kBomText + "[T]\r\na=1\r\nc=3\r\n");
}

TEST_F(ProfileStoreTest, DeleteOnMissingFileCreatesNothing) {
  store_.DeleteProfileValues("Tessarine", {"a.txt"});
  EXPECT_FALSE(Exists());
}

// As with refused writes, the parsed copy may drop the key only once the file has been replaced.
TEST_F(ProfileStoreTest, RefusedDeleteRaises) {
  const std::string before = "[T]\r\na=1\r\n";
  Put(before);
  fs_.FailAt(FsOp::ReplaceFileAtomically, 0, EACCES);
  EXPECT_ERROR_VALUE(store_.DeleteProfileValues("T", {"a"}), kErrPermissionDenied, "Tessarine");
  EXPECT_EQ(File(), before);
  EXPECT_EQ(store_.ReadProfileValue("T", "a", ""), "1");
}

// --- file stamps present ---------------------------------------------------------

TEST_F(ProfileStoreTest, HasFileStamps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"[Path]\r\nLocal=/a/\r\n", false},
      {"[Tessarine]\r\n", false},
      {"[Tessarine]\r\nsub/=1\r\n/=1\r\n", false},
      {"[Tessarine]\r\na.txt=\r\nb.txt=\"\"\r\n", false},
      {"[Tessarine]\r\n;a.txt=2026/01/01 00:00:00\r\n", false},
      {"[Other]\r\na.txt=2026/01/01 00:00:00\r\n", false},
      {"[Tessarine]\r\nx=\r\n[tessarine]\r\na.txt=2026/01/01 00:00:00\r\n", false},
      {"[Tessarine]\r\nsub/=1\r\nsub/a.txt=2026/01/01 00:00:00\r\n", true},
      {"[TESSARINE]\r\na.txt=junk\r\n", true},
  };
  int n = 0;
  for (const auto& [file, expected] : cases) {
    SCOPED_TRACE(file);
    name_ = "stamps" + std::to_string(n++);
    Put(file);
    EXPECT_EQ(store_.HasFileStamps(), expected);
  }
}

// --- profile names ---------------------------------------------------------------

TEST_F(ProfileStoreTest, ScanProfileNames) {
  for (const char* f : {"Work.INI", "a.ini", ".y.ini", ".ini", "b.txt", "c.ini.bak", "日本.Ini",
                        "dini"}) {
    test::WriteFile(dir_.Path(), f, "");
  }
  // A folder whose name ends in .ini must not be taken for a profile.
  test::MakeDirs(dir_ / "x.ini");
  std::vector<std::string> names = ScanProfileNames(*real_, dir_.Path());
  // A folder listing has no fixed order, so the names are sorted here before the comparison. The
  // order is by bytes: capital letters, then small ones, then non-ASCII.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "a", "日本"}));
}

// The names must come in the order the file system lists them, without sorting. The expected list
// cuts the last four characters from each entry, so the folder may hold nothing but .ini files.
TEST_F(ProfileStoreTest, ScanProfileNamesKeepsTheListingOrder) {
  for (int i = 0; i < 30; ++i) test::WriteFile(dir_.Path(), "p" + std::to_string(i) + ".ini", "");
  std::vector<FolderEntry> entries;
  real_->ListFolderEntries(dir_.Path(), entries);
  std::vector<std::string> files;
  for (const FolderEntry& e : entries) files.push_back(e.name.substr(0, e.name.size() - 4));
  EXPECT_EQ(ScanProfileNames(*real_, dir_.Path()), files);
}

// A missing folder raises and does not pass for a folder without profiles.
TEST_F(ProfileStoreTest, ScanProfileNamesRaisesForAMissingFolder) {
  EXPECT_ERROR_VALUE(ScanProfileNames(*real_, dir_ / "missing"), kErrPathNotFound, "Tessarine");
}

// --- keys ----------------------------------------------------------------------

TEST(ProfileKeys, PathAndFolderKeys) {
  EXPECT_EQ(ProfilePathFor("/opt/tess", "Work"), "/opt/tess/Work.ini");
  EXPECT_EQ(ProfilePathFor("/opt/tess", ""), "/opt/tess/.ini");
  EXPECT_EQ(FolderKeyOf("sub/b.txt"), "sub/");
  EXPECT_EQ(FolderKeyOf("a/b/c.txt"), "a/b/");
  EXPECT_EQ(FolderKeyOf("a.txt"), "/");
  EXPECT_TRUE(IsStorableKey("sub/a b.txt"));
  // Semicolon and bracket matter only as the first character of a line, so inside a key they are
  // allowed.
  EXPECT_TRUE(IsStorableKey("a;b[c]"));
  // Stricter than writing through the store: blanks at either end are refused here, while
  // WriteProfileValue trims them and goes on.
  for (const std::string key : {"", " a", "a ", "\ta", "a=b", "[a", ";a", "a\nb", "a\rb"}) {
    EXPECT_FALSE(IsStorableKey(key)) << key;
  }
}

}  // namespace
}  // namespace tess
