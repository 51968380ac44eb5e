/*
 * Checks folder listing, file transfer with and without a cipher, folder creation and date copying
 * against real temporary directories, down to error numbers, source tags and message boxes. File
 * system wrappers stand between the engine and the disk: one fixes the listing order, another
 * raises a chosen errno, and they nest when a test needs both. Errno values put in at the bottom
 * must come out as the engine's own numbers, such as EACCES as 70. A wrapper is declared before
 * the EngineFixture that is given it, so it is destroyed after that fixture.
 */
#include "engine/file_ops.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/report.h"
#include "platform/error.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kClash;
using test::kUnstorable;
using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

// Gives folder listings in a chosen order (readdir order is not under a test's control);
// everything else goes to the real file system.
class SortedListingFs : public FileSystem {
 public:
  // Holds the inner file system by reference, so the inner one must outlive this wrapper.
  explicit SortedListingFs(FileSystem& inner, bool descending = false)
      : in_(inner), descending_(descending) {}
  // Written under listedLock_ but read by the tests without it, which is sound only once
  // GetFileList has returned.
  std::vector<std::string> listed;  // every folder asked for, in order

  // The lock covers just the recording, so listings on several threads can still overlap in the
  // inner file system. If the inner call throws, the folder has already been recorded but nothing
  // is sorted.
  void ListFolderEntries(const std::string& folder, std::vector<FolderEntry>& entries) override {
    {
      std::lock_guard<std::mutex> lock(listedLock_);  // the listing reads on several threads
      listed.push_back(folder);
    }
    in_.ListFolderEntries(folder, entries);
    Order(entries);
  }
  bool FindOrdinaryFile(const std::string& p, int64_t* t) override {
    return in_.FindOrdinaryFile(p, t);
  }
  void CopyFile(const std::string& s, const std::string& t) override { in_.CopyFile(s, t); }
  void DeleteFile(const std::string& p) override { in_.DeleteFile(p); }
  void MakeFolder(const std::string& p) override { in_.MakeFolder(p); }
  bool FolderExists(const std::string& p) override { return in_.FolderExists(p); }
  bool GetFileTimes(const std::string& p, FileTimes& t) override {
    return in_.GetFileTimes(p, t);
  }
  bool IsReadOnly(const std::string& p) override { return in_.IsReadOnly(p); }
  void SetFileTimes(const std::string& p, const FileTimes& t) override {
    in_.SetFileTimes(p, t);
  }
  bool StatIdentity(const std::string& p, FileIdentity& id) override {
    return in_.StatIdentity(p, id);
  }
  bool ReadWholeFile(const std::string& p, std::string& c, FileIdentity* id) override {
    return in_.ReadWholeFile(p, c, id);
  }
  void ReplaceFileAtomically(const std::string& p, std::string_view c,
                             FileIdentity* id) override {
    in_.ReplaceFileAtomically(p, c, id);
  }
  void WriteAt(const std::string& p, uint64_t o, std::string_view d,
               FileIdentity* id) override {
    in_.WriteAt(p, o, d, id);
  }
  void SyncFileSystem(const std::string& p) override { in_.SyncFileSystem(p); }

 private:
  // Compares names byte by byte, so capitals come before small letters: "A.txt" before "a.txt",
  // "Sub" before "sub". The case clash test depends on this to know which name is met first.
  void Order(std::vector<FolderEntry>& v) const {
    std::sort(v.begin(), v.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    if (descending_) std::reverse(v.begin(), v.end());
  }
  FileSystem& in_;
  bool descending_;
  std::mutex listedLock_;
};

// Log pane lines in the order they were added (the pane shows the newest first).
std::vector<std::string> LinesAdded(const std::string& paneText) {
  // Cuts the pane text at each CR LF and then reverses the pieces: "b\r\na\r\n" gives {"b", "a"},
  // returned as {"a", "b"}. A closing CR LF adds no empty line, because the loop stops once pos
  // reaches the end, and empty text gives an empty list.
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < paneText.size()) {
    size_t end = paneText.find(kCrLf, pos);
    if (end == std::string::npos) end = paneText.size();
    lines.push_back(paneText.substr(pos, end - pos));
    // Steps over the two characters of CR LF. After a last line without one this lands beyond the
    // end, which the loop condition takes as finished.
    pos = end + 2;
  }
  std::reverse(lines.begin(), lines.end());
  return lines;
}

// Takes its argument by value, so the caller's list keeps its order. For tests that run on the
// plain readdir order and can only compare contents.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---------------------------------------------------------------- GetFileList

class GetFileListTest : public ::testing::Test {
 protected:
  TempDir tree;
  // The closing slash is needed because GetFileList joins root and relative folder by plain
  // concatenation.
  std::string Root() const { return tree.Path() + "/"; }

  // Returns nothing when GetFileList throws, so tests that look at the list left behind by an
  // error call GetFileList themselves with their own FileList.
  std::vector<std::string> List(EngineFixture& f) {
    FileList list;
    GetFileList(f.ctx, list, Root(), "");
    return test::PathsOf(list);
  }
};

// The walk goes into the subfolders first at every level: s1 leads to s1/t, whose d.txt is listed,
// then s1's own b.txt, then s2, and the root's a.txt comes last.
TEST_F(GetFileListTest, SubtreesComeBeforeTheFolderOwnFilesInFileSystemOrder) {
  WriteFile(tree.Path(), "a.txt", "a");
  WriteFile(tree.Path(), "s1/b.txt", "b");
  WriteFile(tree.Path(), "s2/c.txt", "c");
  WriteFile(tree.Path(), "s1/t/d.txt", "d");
  // Read on the caller's thread or by a pool: the same list either way.
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    {
      // A new wrapper for each run, so that listed holds the folders of this run alone.
      SortedListingFs fs(test::RealFileSystem());
      EngineFixture f(fs);
      f.ctx.ListThreads = threads;
      EXPECT_EQ(List(f), (std::vector<std::string>{"s1/t/d.txt", "s1/b.txt", "s2/c.txt", "a.txt"}));
      // One listing per folder, each reached by plain concatenation of root and relative
      // folder; one thread reads them in walk order.
      const std::vector<std::string> folders = {Root(), Root() + "s1/", Root() + "s1/t/",
                                                Root() + "s2/"};
      // With 8 threads the reading order is open, so the record is sorted before comparing. The
      // expected walk order is also the sorted order, so one list serves both cases.
      EXPECT_EQ(threads == 1 ? fs.listed : Sorted(fs.listed), folders);
    }
    {
      // Turning the listing round swaps s1 and s2, yet each folder's subtrees still come before
      // its own files. This shows that the order of siblings is taken from the file system and not
      // sorted by the engine.
      SortedListingFs fs(test::RealFileSystem(), /*descending=*/true);
      EngineFixture f(fs);
      f.ctx.ListThreads = threads;
      EXPECT_EQ(List(f), (std::vector<std::string>{"s2/c.txt", "s1/t/d.txt", "s1/b.txt", "a.txt"}));
    }
  }
}

// Paths stay relative to the root, not to the folder asked for, so the entry is "s1/b.txt" and not
// "b.txt".
TEST_F(GetFileListTest, RelativeFolderListsOnlyThatSubtreeWithItsPrefix) {
  WriteFile(tree.Path(), "a.txt", "a");
  WriteFile(tree.Path(), "s1/b.txt", "b");
  EngineFixture f;
  FileList list;
  GetFileList(f.ctx, list, Root(), "s1/");
  EXPECT_EQ(test::PathsOf(list), (std::vector<std::string>{"s1/b.txt"}));
}

// The names match whole and with regard to case: "sub/debug" and "sub/Debugger" stay, "sub/Debug"
// goes. "Debug/x.txt" stays because that folder is at the top, while "Debug/Debug/y.txt" goes
// because the inner folder is one level down.
TEST_F(GetFileListTest, BuildAndVersionControlFoldersAreSkippedOnlyBelowTheTopLevel) {
  for (const char* rel :
       {"CVS/x.txt", "Debug/x.txt", "Release/x.txt", "Debug/Debug/y.txt",
        "sub/CVS/x.txt", "sub/Debug/x.txt", "sub/Release/x.txt", "sub/Debug/deeper/x.txt",
        "a/b/Release/x.txt", "sub/debug/x.txt", "sub/cvs/x.txt", "sub/RELEASE/x.txt",
        "sub/xDebug/x.txt", "sub/Debugger/x.txt"})
    WriteFile(tree.Path(), rel, "x");
  EngineFixture f;
  EXPECT_EQ(Sorted(List(f)),
            (std::vector<std::string>{"CVS/x.txt", "Debug/x.txt", "Release/x.txt",
                                      "sub/Debugger/x.txt", "sub/RELEASE/x.txt",
                                      "sub/cvs/x.txt", "sub/debug/x.txt", "sub/xDebug/x.txt"}));
}

// The "0" on sub/inner/ does not bring it back: once sub/ is excluded, a key further down has no
// effect.
TEST_F(GetFileListTest, FolderKeyOneExcludesTheFolderAndEverythingBelowIt) {
  WriteFile(tree.Path(), "a.txt", "a");
  WriteFile(tree.Path(), "sub/b.txt", "b");
  WriteFile(tree.Path(), "sub/inner/c.txt", "c");
  WriteFile(tree.Path(), "other/d.txt", "d");
  EngineFixture f;
  f.profile.WriteProfileValue("Tessarine", "sub/", "1");
  f.profile.WriteProfileValue("Tessarine", "sub/inner/", "0");
  f.profile.WriteProfileValue("Tessarine", "/", "1");  // the root is never looked up
  EXPECT_EQ(Sorted(List(f)), (std::vector<std::string>{"a.txt", "other/d.txt"}));
}

TEST_F(GetFileListTest, FolderKeyMatchesWithoutRegardToCase) {
  WriteFile(tree.Path(), "Sub/b.txt", "b");
  EngineFixture f;
  f.profile.WriteProfileValue("Tessarine", "SUB/", "1");
  EXPECT_TRUE(List(f).empty());
}

TEST_F(GetFileListTest, OnlyTheExactValueOneExcludes) {
  WriteFile(tree.Path(), "sub/b.txt", "b");
  // "11" guards against a match on the first character alone. Each value gets its own fixture, so
  // no earlier key is left in the profile.
  for (const char* value : {"0", "", "yes", "11", "true", "2"}) {
    EngineFixture f;
    f.profile.WriteProfileValue("Tessarine", "sub/", value);
    EXPECT_EQ(List(f), (std::vector<std::string>{"sub/b.txt"})) << "value \"" << value << "\"";
  }
}

// The two bookkeeping names match only in the exact case given, so "VSSVER.SCC" and "mssccprj.scc"
// are listed. The leading dot counts for file names only: files in .hid are listed as long as
// their own names have no dot in front. These omissions are silent, unlike names that clash or
// cannot be stored.
TEST_F(GetFileListTest, BookkeepingFilesAndHiddenFilesAreLeftOut) {
  for (const char* rel : {"vssver.scc", "MSSCCPRJ.SCC", "sub/vssver.scc", "VSSVER.SCC",
                          "mssccprj.scc", "vssver.scc.bak", ".hidden", "sub/.hidden",
                          ".hid/inside.txt", ".hid/.deeper/x.txt", "plain.txt"})
    WriteFile(tree.Path(), rel, "x");
  EngineFixture f;
  EXPECT_EQ(Sorted(List(f)),
            (std::vector<std::string>{".hid/.deeper/x.txt", ".hid/inside.txt", "VSSVER.SCC",
                                      "mssccprj.scc", "plain.txt", "vssver.scc.bak"}));
  EXPECT_EQ(f.log.Text(), "");
}

// The error is thrown at the first level, so the source carries a single GetFileList tag. The next
// test shows one more tag for each level below.
TEST_F(GetFileListTest, MissingRootFailsWithPathNotFoundAndOneTag) {
  EngineFixture f;
  FileList list;
  EXPECT_ERROR_VALUE_DESCRIBED(GetFileList(f.ctx, list, tree.Path() + "/absent/", ""), 76,
                               "GetFileList>Tessarine", "パスが見つかりません。");
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(GetFileListTest, ErrorAtDepthTwoCarriesThreeTagsAndKeepsEarlierEntries) {
  WriteFile(tree.Path(), "a/b1/x.txt", "x");
  WriteFile(tree.Path(), "a/b2/y.txt", "y");
  WriteFile(tree.Path(), "a/w.txt", "w");
  WriteFile(tree.Path(), "z.txt", "z");
  FaultInjectingFileSystem faults(test::RealFileSystem());
  // Only a/b2/ fails. The tags come from the three calls it passes through: a/b2/, a/ and the
  // root. By then a/b1/x.txt is in the list, but a/w.txt and z.txt are not, as a folder's own
  // files follow its subtrees.
  faults.FailWhen(FsOp::ListFolder, [&](const std::string& p) { return p == Root() + "a/b2/"; },
                  EACCES);
  // The sorting wrapper goes around the failing one so that a/b1/ is sure to be walked before
  // a/b2/; in readdir order the kept entries could differ.
  SortedListingFs fs(faults);
  EngineFixture f(fs);
  FileList list;
  EXPECT_ERROR_VALUE_DESCRIBED(GetFileList(f.ctx, list, Root(), ""), 70,
                               "GetFileList>GetFileList>GetFileList>Tessarine",
                               "書き込みできません。");
  EXPECT_EQ(test::PathsOf(list), (std::vector<std::string>{"a/b1/x.txt"}));
}

// Clashes are judged on the whole relative path, not on the folder: sub/X.txt loses to Sub/x.txt,
// but sub/y.txt has no twin and stays although its folder's name clashes. Needs a case-sensitive
// file system, or the second file would overwrite the first.
TEST_F(GetFileListTest, NamesDifferingInCaseAloneKeepTheFirstAndLogTheSecond) {
  WriteFile(tree.Path(), "A.txt", "1");
  WriteFile(tree.Path(), "a.txt", "2");
  WriteFile(tree.Path(), "Sub/x.txt", "3");  // the folders clash, so do their files
  WriteFile(tree.Path(), "sub/X.txt", "4");
  WriteFile(tree.Path(), "sub/y.txt", "5");
  SortedListingFs fs(test::RealFileSystem());
  EngineFixture f(fs);
  EXPECT_EQ(List(f), (std::vector<std::string>{"Sub/x.txt", "sub/y.txt", "A.txt"}));
  EXPECT_EQ(LinesAdded(f.log.Text()),
            (std::vector<std::string>{"sub/X.txt" + kClash, "a.txt" + kClash}));
  // One repaint for each of the two lines logged.
  EXPECT_EQ(f.log.Repaints(), 2);
}

// A bracket or semicolon matters only at the start of the whole relative path, so "sub/[ok.txt" is
// kept while "[x.txt" is not. Blanks and tabs are refused at either end of the path, as in
// "sub/tail ", and an equals sign, CR or LF is refused inside it too.
TEST_F(GetFileListTest, NamesThatCannotBeProfileKeysAreLoggedAndLeftOut) {
  for (const char* rel : {"a=b.txt", "[x.txt", ";x.txt", " lead.txt", "trail.txt ",
                          "tab\t", "cr\rx", "lf\nx", "sub/[ok.txt", "sub/;ok.txt",
                          "sub/tail ", " blank/x.txt", "ok.txt"})
    WriteFile(tree.Path(), rel, "x");
  EngineFixture f;
  EXPECT_EQ(Sorted(List(f)),
            (std::vector<std::string>{"ok.txt", "sub/;ok.txt", "sub/[ok.txt"}));
  std::vector<std::string> expected;
  // Each name left out must give exactly one line; both sides are sorted because the files arrive
  // in readdir order.
  for (const char* rel : {"a=b.txt", "[x.txt", ";x.txt", " lead.txt", "trail.txt ", "tab\t",
                          "cr\rx", "lf\nx", "sub/tail ", " blank/x.txt"})
    expected.push_back(rel + kUnstorable);
  EXPECT_EQ(Sorted(LinesAdded(f.log.Text())), Sorted(expected));
}

// ---------------------------------------------------------------- TransferFile

// A stand-in for the outside cipher component: "enciphers" by a prefix, records its
// calls, and fails with 0x80040003 while the target's folder is missing.
class FakeCipher : public FileCipher {
 public:
  struct Call {
    std::string op, source, target;
  };
  // Filled before any failure is raised, so failed attempts count as well; the retry tests rely on
  // that.
  std::vector<Call> calls;
  bool alwaysNoFolder = false;  // fail with 0x80040003 whatever the disk holds
  int failOther = 0;            // error number to raise instead of working, 0 for none

  void EncryptFile(std::string& source, std::string& target) override {
    Run("encrypt", source, target, "enc:");
  }
  void DecryptFile(std::string& source, std::string& target) override {
    Run("decrypt", source, target, "dec:");
  }
  std::string Key() const override { return key_; }
  void SetKey(const std::string& key) override { key_ = key; }

 private:
  // failOther is tested before the folder, so it wins even when the target's folder is missing
  // too. On success the target holds the mark followed by the source's content: "plain" encrypted
  // becomes "enc:plain".
  void Run(const char* op, std::string& source, std::string& target, const char* mark) {
    calls.push_back({op, source, target});
    // Copied first, because the next lines overwrite the caller's strings and the work below still
    // needs the real paths.
    std::string s = source, t = target;
    // A careless component may change its by-reference arguments.
    source = "changed-source";
    target = "changed-target";
    if (failOther != 0) throw ErrorValue(failOther, "FileCipher", "cipher failure");
    if (alwaysNoFolder || !std::filesystem::is_directory(std::filesystem::path(t).parent_path()))
      throw ErrorValue(kErrCipherNoFolder, "FileCipher", "folder missing");
    WriteFile(std::filesystem::path(t).parent_path().string(),
              std::filesystem::path(t).filename().string(), mark + ReadFile(s));
  }
  std::string key_;
};

// The cipher is not attached by the fixture: a test that wants it sets f.ctx.Cipher, and sets
// f.ctx.CryptKey to have it used.
class TransferFileTest : public ::testing::Test {
 protected:
  TempDir local, removable;
  EngineFixture f;
  FakeCipher cipher;
};

TEST_F(TransferFileTest, PlainCopyReplacesTheTargetWithoutTheCipher) {
  WriteFile(local.Path(), "a.txt", "new");
  WriteFile(removable.Path(), "a.txt", "old content");
  f.ctx.Cipher = &cipher;  // set, but an empty key means a plain copy
  TransferFile(f.ctx, local / "a.txt", removable / "a.txt", Towards::Removable);
  EXPECT_EQ(ReadFile(removable / "a.txt"), "new");
  EXPECT_TRUE(cipher.calls.empty());
  EXPECT_TRUE(f.prompt.calls.empty());
}

// A plain copy does not make the missing folder, unlike the cipher path. The direction is Local
// although the target lies on the removable side; without a key the outcome is still the copy's
// own error.
TEST_F(TransferFileTest, PlainCopyIntoMissingFolderFailsTaggedAndWritesNothing) {
  WriteFile(local.Path(), "a.txt", "new");
  std::string before = Snapshot(removable.Path());
  EXPECT_ERROR_VALUE(TransferFile(f.ctx, local / "a.txt", removable / "sub/a.txt", Towards::Local), 76,
                     "Crypt>Tessarine");
  EXPECT_EQ(Snapshot(removable.Path()), before);
}

TEST_F(TransferFileTest, PlainCopyOfMissingSourceFailsTagged) {
  EXPECT_ERROR_VALUE(TransferFile(f.ctx, local / "gone.txt", removable / "gone.txt", Towards::Removable), 53,
                     "Crypt>Tessarine");
}

// ENOSPC from the file system must come out as 61, with the Crypt tag put before the source.
TEST_F(TransferFileTest, PlainCopyFaultPassesOnTaggedWithItsNumber) {
  WriteFile(local.Path(), "a.txt", "new");
  FaultInjectingFileSystem faults(test::RealFileSystem());
  faults.FailAt(FsOp::CopyFile, 0, ENOSPC);
  EngineFixture g(faults);
  EXPECT_ERROR_VALUE(TransferFile(g.ctx, local / "a.txt", removable / "a.txt", Towards::Removable), 61,
                     "Crypt>Tessarine");
}

// A key asks for the cipher, but f.ctx.Cipher is left unset here. The transfer must fail rather
// than fall back to copying the file unenciphered, hence the check that the drive is unchanged.
TEST_F(TransferFileTest, KeyWithoutComponentFailsWithObjectNotSet) {
  WriteFile(local.Path(), "a.txt", "x");
  f.ctx.CryptKey = "secret";
  std::string before = Snapshot(removable.Path());
  EXPECT_ERROR_VALUE_DESCRIBED(TransferFile(f.ctx, local / "a.txt", removable / "a.txt", Towards::Removable), 91,
                               "Crypt>Tessarine",
                               "オブジェクト変数または With ブロック変数が設定されていません。");
  EXPECT_EQ(Snapshot(removable.Path()), before);
}

// The last argument alone tells the two operations apart; the fake records which method was called
// along with the paths it received.
TEST_F(TransferFileTest, DirectionChoosesEncryptOrDecrypt) {
  WriteFile(local.Path(), "a.txt", "plain");
  WriteFile(removable.Path(), "b.txt", "cipher");
  f.ctx.CryptKey = "secret";
  f.ctx.Cipher = &cipher;
  TransferFile(f.ctx, local / "a.txt", removable / "a.txt", Towards::Removable);
  TransferFile(f.ctx, removable / "b.txt", local / "b.txt", Towards::Local);
  ASSERT_EQ(cipher.calls.size(), 2u);
  EXPECT_EQ(cipher.calls[0].op, "encrypt");
  EXPECT_EQ(cipher.calls[0].source, local / "a.txt");
  EXPECT_EQ(cipher.calls[0].target, removable / "a.txt");
  EXPECT_EQ(cipher.calls[1].op, "decrypt");
  EXPECT_EQ(cipher.calls[1].source, removable / "b.txt");
  EXPECT_EQ(cipher.calls[1].target, local / "b.txt");
  EXPECT_EQ(ReadFile(removable / "a.txt"), "enc:plain");
  EXPECT_EQ(ReadFile(local / "b.txt"), "dec:cipher");
}

// The first call fails because x/y is missing, both levels are made, and the second call succeeds.
// The fake spoils its arguments on each call, so passing the same strings on again would show up
// as "changed-source".
TEST_F(TransferFileTest, MissingFolderOnCipherPathIsMadeAndTheCallRepeatedOnce) {
  WriteFile(local.Path(), "a.txt", "plain");
  f.ctx.CryptKey = "secret";
  f.ctx.Cipher = &cipher;
  TransferFile(f.ctx, local / "a.txt", removable / "x/y/a.txt", Towards::Removable);
  ASSERT_EQ(cipher.calls.size(), 2u);
  // The second call gets the original paths, whatever the first did to its arguments.
  EXPECT_EQ(cipher.calls[1].source, local / "a.txt");
  EXPECT_EQ(cipher.calls[1].target, removable / "x/y/a.txt");
  EXPECT_EQ(ReadFile(removable / "x/y/a.txt"), "enc:plain");
  EXPECT_TRUE(f.prompt.calls.empty());
}

// The fake goes on failing after the folder has been made, so a count of 2 proves that there is no
// third attempt. The component's own source name and text are kept behind the Crypt tag.
TEST_F(TransferFileTest, SecondMissingFolderErrorIsRaisedTagged) {
  WriteFile(local.Path(), "a.txt", "plain");
  f.ctx.CryptKey = "secret";
  f.ctx.Cipher = &cipher;
  cipher.alwaysNoFolder = true;
  EXPECT_ERROR_VALUE_DESCRIBED(TransferFile(f.ctx, local / "a.txt", removable / "x/a.txt", Towards::Removable),
                               kErrCipherNoFolder, "Crypt>FileCipher", "folder missing");
  EXPECT_EQ(cipher.calls.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(removable / "x"));  // made before the retry
}

// The folder x is missing here too, but error 61 is not the missing-folder error, so nothing is
// made and the cipher is called once.
TEST_F(TransferFileTest, OtherComponentErrorIsRaisedTaggedWithoutRetry) {
  WriteFile(local.Path(), "a.txt", "plain");
  f.ctx.CryptKey = "secret";
  f.ctx.Cipher = &cipher;
  cipher.failOther = 61;
  EXPECT_ERROR_VALUE(TransferFile(f.ctx, local / "a.txt", removable / "x/a.txt", Towards::Removable), 61,
                     "Crypt>FileCipher");
  EXPECT_EQ(cipher.calls.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(removable / "x"));
}

// The fake writes a new file, which would carry the present time; finding 1'000'000'000 on it
// proves that the source's time was set afterwards.
TEST_F(TransferFileTest, CipherPathCarriesTheSourceTimesOver) {
  WriteFile(local.Path(), "a.txt", "plain", 1'000'000'000);
  f.ctx.CryptKey = "secret";
  f.ctx.Cipher = &cipher;
  TransferFile(f.ctx, local / "a.txt", removable / "sub/a.txt", Towards::Removable);  // through the retry
  EXPECT_EQ(test::Mtime(removable / "sub/a.txt"), 1'000'000'000);
}

// ---------------------------------------------------------------- MakeFolderPath

class MakeFolderPathTest : public ::testing::Test {
 protected:
  TempDir root;
  EngineFixture f;

  // The count is asserted first because calls[0] needs an element. It looks only at the fixture's
  // own f, so tests that build a second EngineFixture check that one's prompt themselves.
  void ExpectOneBox(const std::string& text) {
    ASSERT_EQ(f.prompt.calls.size(), 1u);
    EXPECT_EQ(f.prompt.calls[0].text, text);
    EXPECT_EQ(f.prompt.calls[0].title, "Tessarine");
    EXPECT_EQ(f.prompt.calls[0].icon, MsgIcon::None);
    EXPECT_EQ(f.prompt.calls[0].buttons, MsgButtons::Ok);
  }
};

// Whatever follows the last separator is taken as a file name and dropped, so a/b/c.txt asks for
// a/b/, with a/ made on the way.
TEST_F(MakeFolderPathTest, MakesMissingParentsDownToTheFileFolder) {
  EXPECT_TRUE(MakeFolderPath(f.ctx, root / "a/b/c.txt"));
  EXPECT_EQ(Snapshot(root.Path()), "a/\na/b/\n");  // c.txt itself is not made
  EXPECT_TRUE(f.prompt.calls.empty());
}

TEST_F(MakeFolderPathTest, FolderPathWithTrailingSeparatorMakesThatFolder) {
  EXPECT_TRUE(MakeFolderPath(f.ctx, root / "x/"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "x"));
}

// An existing folder counts as a failure with 75, so true means that the folder was made, and
// false does not mean that it is absent.
TEST_F(MakeFolderPathTest, ExistingFolderShowsTheErrorAndReturnsFalse) {
  test::MakeDirs(root / "a");
  EXPECT_FALSE(MakeFolderPath(f.ctx, root / "a/c.txt"));
  ExpectOneBox("75:パス名が無効です。");
}

TEST_F(MakeFolderPathTest, PathWithoutSeparatorShowsPathNotFound) {
  EXPECT_FALSE(MakeFolderPath(f.ctx, "nofolder.txt"));
  ExpectOneBox("76:パスが見つかりません。");
}

// a/b/ fails because a/ is missing, so the parent is tried and is refused with EACCES. That ends
// the climb: one box with 70 for the whole call, not one for each level.
TEST_F(MakeFolderPathTest, OtherErrorOnTheWayUpShowsItAndReturnsFalse) {
  FaultInjectingFileSystem faults(test::RealFileSystem());
  faults.FailWhen(FsOp::MakeFolder, [&](const std::string& p) { return p == root / "a/"; },
                  EACCES);
  EngineFixture g(faults);
  EXPECT_FALSE(MakeFolderPath(g.ctx, root / "a/b/c.txt"));
  ASSERT_EQ(g.prompt.calls.size(), 1u);
  EXPECT_EQ(g.prompt.calls[0].text, "70:書き込みできません。");
  EXPECT_EQ(g.prompt.calls[0].title, "Tessarine");
  EXPECT_EQ(g.prompt.calls[0].icon, MsgIcon::None);
  EXPECT_EQ(Snapshot(root.Path()), "");
}

// Guards against an endless climb. The second failure of a/b/ leads back to a/, which now exists
// and fails with 75 instead of 76, and any number other than 76 stops the work.
TEST_F(MakeFolderPathTest, PathNotFoundAgainAfterTheParentWasMadeEndsAtTheParent) {
  // The folder keeps failing with 76: the next round meets the parent that now exists.
  FaultInjectingFileSystem faults(test::RealFileSystem());
  faults.FailWhen(FsOp::MakeFolder, [&](const std::string& p) { return p == root / "a/b/"; },
                  ENOENT);
  EngineFixture g(faults);
  EXPECT_FALSE(MakeFolderPath(g.ctx, root / "a/b/c.txt"));
  ASSERT_EQ(g.prompt.calls.size(), 1u);
  EXPECT_EQ(g.prompt.calls[0].text, "75:パス名が無効です。");
  EXPECT_EQ(Snapshot(root.Path()), "a/\n");
  EXPECT_EQ(faults.Calls(FsOp::MakeFolder), 4);  // a/b/, a/, a/b/, a/
}

// ---------------------------------------------------------------- SyncFileDate

struct timespec AccessTime(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_atim;
}

// Sets whole seconds with no fraction, so the tests can compare times exactly. The array order is
// fixed by utimensat: access time first, then write time.
void SetTimes(const std::string& path, int64_t atime, int64_t mtime) {
  struct timespec ts[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
}

class SyncFileDateTest : public ::testing::Test {
 protected:
  TempDir dir;
  EngineFixture f;
  // All four times differ, so mixing up access with write time, or source with target, cannot pass
  // unnoticed.
  void SetUp() override {
    WriteFile(dir.Path(), "src.txt", "s");
    WriteFile(dir.Path(), "dst.txt", "d");
    SetTimes(dir / "src.txt", 900'000'000, 1'000'000'000);
    SetTimes(dir / "dst.txt", 1'500'000'000, 1'600'000'000);
  }
};

TEST_F(SyncFileDateTest, CarriesAccessAndWriteTimes) {
  SyncFileDate(f.ctx, dir / "src.txt", dir / "dst.txt");
  EXPECT_EQ(test::Mtime(dir / "dst.txt"), 1'000'000'000);
  // Checked before the content is read below, since reading a file may move its access time.
  EXPECT_EQ(AccessTime(dir / "dst.txt").tv_sec, 900'000'000);
  EXPECT_EQ(ReadFile(dir / "dst.txt"), "d");
  EXPECT_TRUE(f.prompt.calls.empty());
}

// An owner may set the times of a file without write permission, so unchanged times together with
// no box show that the target was skipped on purpose and not that setting them failed.
TEST_F(SyncFileDateTest, ReadOnlyTargetKeepsItsTimesSilently) {
  ASSERT_EQ(chmod((dir / "dst.txt").c_str(), 0444), 0);
  SyncFileDate(f.ctx, dir / "src.txt", dir / "dst.txt");
  EXPECT_EQ(test::Mtime(dir / "dst.txt"), 1'600'000'000);
  EXPECT_TRUE(f.prompt.calls.empty());
}

// A source whose times cannot be read is no error for the caller: the target is left alone and no
// box appears.
TEST_F(SyncFileDateTest, UnreadableSourceTimesSkipSilently) {
  SyncFileDate(f.ctx, dir / "missing.txt", dir / "dst.txt");
  EXPECT_EQ(test::Mtime(dir / "dst.txt"), 1'600'000'000);
  EXPECT_TRUE(f.prompt.calls.empty());
}

// Only a failure to set the times is reported. The box differs from MakeFolderPath's: it has the
// critical icon and the function's name as its title. The call itself returns normally, so the
// caller learns nothing of the failure from it.
TEST_F(SyncFileDateTest, SetTimesFailureShowsTheCriticalBox) {
  FaultInjectingFileSystem faults(test::RealFileSystem());
  faults.FailAt(FsOp::SetFileTimes, 0, EIO);
  EngineFixture g(faults);
  SyncFileDate(g.ctx, dir / "src.txt", dir / "dst.txt");
  ASSERT_EQ(g.prompt.calls.size(), 1u);
  EXPECT_EQ(g.prompt.calls[0].text, "57:デバイス I/O エラーです。");
  EXPECT_EQ(g.prompt.calls[0].title, "SyncFileDate");
  EXPECT_EQ(g.prompt.calls[0].icon, MsgIcon::Critical);
  EXPECT_EQ(g.prompt.calls[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(test::Mtime(dir / "dst.txt"), 1'600'000'000);
}

}  // namespace
}  // namespace tess
