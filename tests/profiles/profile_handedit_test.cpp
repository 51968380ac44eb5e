// Profiles edited by hand: while a run reads them, and in forms no editor of ours writes
// (bytes that are not UTF-8, no final line end, CR or LF alone). Reads never fail, and
// writes keep every line they do not change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ports.h"
#include "engine/run_texts.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::EngineFixture;
using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kT;
using test::ReadFile;
using test::ReplaceLikeAnEditor;
using test::RewriteInPlace;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

using namespace std::string_literals;

// File times have the clock's coarse resolution: an edit of the same size, in place,
// within one tick of the store's own last write cannot be told from no edit. A person
// edits more slowly than that; let a tick pass as they would.
void NextTick() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

class HandEditDuringRun : public ::testing::TestWithParam<bool>, protected test::TwoTrees {};

// Five files changed on the local side since their stamps. While the run is at its
// second file, the user edits the profile: every stamp but the first file's moves past
// the local change, and a comment goes in. The run must read the edited stamps (only
// the first file is copied) and keep the user's text.
TEST_P(HandEditDuringRun, StampsEditedBetweenReadsAreSeenAndTheEditIsKept) {
  const bool inPlace = GetParam();
  std::string stamps;
  for (int i = 0; i < 5; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    WriteFile(localDir.Path(), rel, "new " + rel, kT + 100);
    WriteFile(removableDir.Path(), rel, "old " + rel, kT + 5);
    stamps += rel + "=" + StampAt(kT + 10) + "\r\n";
  }
  const std::string head = "[Path]\r\nLocal=" + L() + "\r\nRemove=" + R() + "\r\n[Tessarine]\r\n";
  WriteFile(f.programDir.Path(), f.profileName + ".ini", head + stamps);

  // The edit lands at the stamp read of the second file: after the first file's copy
  // and the write of its stamp, before anything else is read.
  std::string first, edited;
  bool firstStamped = false;
  fs.OnCall(FsOp::CopyFile, [&](const std::string& target) {
    if (first.empty()) first = target.substr(R().size());
  });
  fs.OnCall(FsOp::WriteAt, [&](const std::string&) { firstStamped = !first.empty(); });
  fs.OnCall(FsOp::StatIdentity, [&](const std::string& path) {
    if (!firstStamped || !edited.empty() || path != f.ProfilePath()) return;
    NextTick();
    std::string text = ReadFile(f.ProfilePath());
    // Same length for the in-place edit: only digits change, and the comment replaces
    // characters of the same count at the end of the Path section.
    for (int i = 0; i < 5; ++i) {
      const std::string rel = "f" + std::to_string(i) + ".txt";
      if (rel == first) continue;
      const std::string from = rel + "=" + StampAt(kT + 10);
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << text;
      text.replace(at, from.size(), rel + "=" + StampAt(kT + 1000));
    }
    if (!inPlace) text.insert(text.find("[Tessarine]"), "; edited by hand\r\n");
    edited = text;
    if (inPlace) {
      RewriteInPlace(f.ProfilePath(), text);
    } else {
      ReplaceLikeAnEditor(f.ProfilePath(), text);
    }
  });

  ASSERT_EQ(SyncFolders(f.ctx, SyncInputs{L(), R(), false}), RunEnd::Completed) << f.log.Text();
  ASSERT_FALSE(edited.empty());
  const std::string pane = f.log.Text();
  EXPECT_EQ(pane.substr(pane.find("\r\n") + 2), first + "  リムーバブルへ更新\r\n");
  for (int i = 0; i < 5; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadFile(R() + rel), (rel == first ? "new " : "old ") + rel);
  }
  // No write came after the edit, so the file is exactly the user's text.
  EXPECT_EQ(ReadFile(f.ProfilePath()), edited);
}

INSTANTIATE_TEST_SUITE_P(Editors, HandEditDuringRun, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InPlace" : "NewFile"; });

// A run that changes nothing writes nothing, so only the file's identity tells it of an
// edit: between its first and second file the user sets every stamp to text that is no
// date-time (the second file's turn raises 13), or to a moment before both copies' (the
// files left are found changed on both sides, and equal).
struct NoChangeEdit {
  const char* name;
  bool inPlace;
  bool noDate;
};

class HandEditDuringNoChangeRun : public ::testing::TestWithParam<NoChangeEdit>,
                                  protected test::TwoTrees {};

class EditBeforeSecondFile : public RunProgress {
 public:
  explicit EditBeforeSecondFile(std::function<void()> edit) : edit_(std::move(edit)) {}
  void Report(RunPhase phase, size_t done, size_t, std::string_view) override {
    if (phase == RunPhase::LocalPass && done == 1 && edit_) std::exchange(edit_, nullptr)();
  }
  bool StopRequested() const override { return false; }

 private:
  std::function<void()> edit_;
};

TEST_P(HandEditDuringNoChangeRun, TheNextFileReadsTheEditedStamp) {
  const NoChangeEdit& edit = GetParam();
  std::string stamps;
  for (int i = 0; i < 5; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    WriteFile(localDir.Path(), rel, "same " + rel, kT);
    WriteFile(removableDir.Path(), rel, "same " + rel, kT);
    stamps += rel + "=" + StampAt(kT + 10) + "\r\n";
  }
  Profile(stamps);
  EditBeforeSecondFile progress([&] {
    NextTick();
    std::string text = ReadFile(f.ProfilePath());
    const std::string was = StampAt(kT + 10);
    // Same length, so that an edit in place leaves no tail behind.
    const std::string now = edit.noDate ? std::string(was.size(), '?') : StampAt(kT - 100);
    for (size_t at = text.find(was); at != std::string::npos; at = text.find(was, at))
      text.replace(at, was.size(), now);
    if (edit.inPlace) {
      RewriteInPlace(f.ProfilePath(), text);
    } else {
      ReplaceLikeAnEditor(f.ProfilePath(), text);
    }
  });
  f.ctx.Progress = &progress;
  if (edit.noDate) {
    EXPECT_EQ(Sync(), RunEnd::Failed) << f.log.Text();
    ASSERT_EQ(f.events.entries.size(), 1u);
    EXPECT_NE(f.events.entries[0].find("[13]"), std::string::npos) << f.events.entries[0];
    return;
  }
  EXPECT_EQ(Sync(), RunEnd::Completed) << f.log.Text();
  size_t same = 0;
  for (const std::string& line : Lines()) same += line.ends_with(kLineSameContent);
  EXPECT_EQ(same, 4u) << f.log.Text();
}

INSTANTIATE_TEST_SUITE_P(Edits, HandEditDuringNoChangeRun,
                         ::testing::Values(NoChangeEdit{"SavedNoDate", false, true},
                                           NoChangeEdit{"InPlaceNoDate", true, true},
                                           NoChangeEdit{"SavedOlder", false, false},
                                           NoChangeEdit{"InPlaceOlder", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stamp written after a hand edit goes into the edited text, not the one read before.
TEST(HandEdit, StampWrittenAfterAnEditKeepsTheEdit) {
  FaultInjectingFileSystem fs{test::RealFileSystem()};
  EngineFixture f{fs};
  TempDir localDir, removableDir;
  const std::string L = localDir.Path() + "/", R = removableDir.Path() + "/";
  WriteFile(localDir.Path(), "a.txt", "a", kT);
  WriteFile(localDir.Path(), "b.txt", "b", kT);
  WriteFile(f.programDir.Path(), f.profileName + ".ini",
            "[Path]\r\nLocal=" + L + "\r\nRemove=" + R + "\r\n[Tessarine]\r\n");
  std::string edited;
  fs.OnCall(FsOp::CopyFile, [&](const std::string&) {
    if (fs.Calls(FsOp::CopyFile) != 2) return;
    NextTick();
    edited = ReadFile(f.ProfilePath());
    edited.insert(0, "; a note at the top\r\n");
    edited += "[Mine]\r\nkey=value\r\n";
    ReplaceLikeAnEditor(f.ProfilePath(), edited);
  });
  ASSERT_EQ(SyncFolders(f.ctx, SyncInputs{L, R, false}), RunEnd::Completed) << f.log.Text();
  const std::string after = ReadFile(f.ProfilePath());
  EXPECT_TRUE(after.starts_with("; a note at the top\r\n[Path]\r\n")) << after;
  EXPECT_NE(after.find("[Mine]\r\nkey=value\r\n"), std::string::npos) << after;
  EXPECT_FALSE(f.profile.ReadStampText("a.txt").empty());
  EXPECT_FALSE(f.profile.ReadStampText("b.txt").empty());
  // The second stamp went into the [Tessarine] section, not after [Mine].
  EXPECT_LT(after.find("b.txt="), after.find("[Mine]")) << after;
}

// An editor saves (a new file renamed over the profile) between the store's look at the
// file and its positioned write: the write must go into the new file at the offset that
// file needs, never at the one computed for the file that was replaced.
TEST(HandEdit, FileReplacedJustBeforeAWriteIsWrittenAfresh) {
  TempDir dir;
  FaultInjectingFileSystem fs{test::RealFileSystem()};
  const std::string path = ProfilePathFor(dir.Path(), "p");
  WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n");
  const struct {
    const char* what;
    std::string edited;  // what the editor saves
    std::string key;     // what the store then writes
    std::string after;
  } cases[] = {
      {.what = "new key at the end",
       .edited = "; saved by an editor\r\n[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n",
       .key = "b.txt",
       .after = "; saved by an editor\r\n[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\nb.txt=" +
           StampAt(kT + 60) + "\r\n"},
      {.what = "value in place",
       .edited = "[Tessarine]\r\nz.txt=1\r\na.txt=" + StampAt(kT) + "\r\n", .key = "a.txt",
       .after = "[Tessarine]\r\nz.txt=1\r\na.txt=" + StampAt(kT + 60) + "\r\n"},
      {.what = "file shortened", .edited = "[Tessarine]\r\n", .key = "c.txt",
       .after = "[Tessarine]\r\nc.txt=" + StampAt(kT + 60) + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n");
    // A store that has not seen the file changed by another: it writes into the file.
    ProfileStore store(fs, dir.Path(), [] { return std::string("p"); });
    ASSERT_EQ(store.ReadStampText("a.txt"), StampAt(kT));  // parsed and cached
    fs.Clear();
    bool saved = false;
    fs.OnCall(FsOp::WriteAt, [&](const std::string&) {
      if (saved) return;
      saved = true;
      ReplaceLikeAnEditor(path, c.edited);
    });
    store.WriteProfileValue("Tessarine", c.key, StampAt(kT + 60));
    EXPECT_TRUE(saved);
    EXPECT_EQ(ReadFile(path), c.after);
  }
}

// An editor's save in place caught half done at the store's very first look at the file:
// the text stops inside a line. Bytes written after that half would lie where the rest of
// the save goes and be written over, so the store waits for the rest. Here the rest goes
// at the store's next look at the file, or after its write when it makes none first.
TEST(HandEdit, SaveInPlaceHalfDoneAtTheFirstLookIsWaitedFor) {
  const std::string saved = "; saved\r\n[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n";
  for (const bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "one by one");
    TempDir dir;
    FaultInjectingFileSystem fs{test::RealFileSystem()};
    const std::string path = ProfilePathFor(dir.Path(), "p");
    WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\n");
    const size_t half = saved.find("Tessarine");
    test::SaveInPlaceInTwoWrites editor;
    fs.OnCall(FsOp::ReadWholeFile, [&](const std::string&) {
      if (!editor.Begun()) editor.Begin(path, saved, half);
    });
    fs.OnCall(FsOp::StatIdentity, [&](const std::string&) { editor.Finish(); });
    ProfileStore store(fs, dir.Path(), [] { return std::string("p"); });
    if (batched) store.BeginBatch();
    store.WriteProfileValue("Tessarine", "b.txt", StampAt(kT + 60));
    if (batched) store.EndBatch();
    editor.Finish();
    EXPECT_TRUE(editor.Begun());
    EXPECT_EQ(ReadFile(path), saved + "b.txt=" + StampAt(kT + 60) + "\r\n");
  }
}

// A profile whose last line simply has no line end (edited by hand) is waited on once,
// not at every write: after one wait its end is known whole, and the writes that keep it
// open (a value changed in place before a last comment) go without one.
TEST(HandEdit, AnOpenLastLineIsWaitedOnOnce) {
  TempDir dir;
  FaultInjectingFileSystem fs{test::RealFileSystem()};
  const std::string path = ProfilePathFor(dir.Path(), "p");
  WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\na.txt=" + StampAt(kT) + "\r\n; last");
  ProfileStore store(fs, dir.Path(), [] { return std::string("p"); });
  store.WriteProfileValue("Tessarine", "a.txt", StampAt(kT + 60));
  const int looksAfterFirst = fs.Calls(FsOp::StatIdentity);
  for (int i = 0; i < 20; ++i) store.WriteProfileValue("Tessarine", "a.txt", StampAt(kT + i));

  EXPECT_LE(fs.Calls(FsOp::StatIdentity) - looksAfterFirst, 20);
  EXPECT_GT(looksAfterFirst, 2);  // the first write waited
  EXPECT_EQ(ReadFile(path), "[Tessarine]\r\na.txt=" + StampAt(kT + 19) + "\r\n; last");
}

// Every line of a profile that an editor's saves and the store's stamps wrote: the
// editor's notes, whole stamp lines and the section line; nothing torn.
void ExpectOnlyWholeLines(const std::string& after, const std::string& stamp) {
  size_t pos = 0;
  while (pos < after.size()) {
    const size_t eol = after.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos) << "torn end: " << after.substr(pos);
    const std::string line = after.substr(pos, eol - pos);
    const bool note = line.starts_with("; save ") &&
                      line.find_first_not_of("0123456789", 7) == std::string::npos;
    const bool stampLine = line.starts_with("f") && line.ends_with(".txt=" + stamp) &&
                           line.find('=') == line.size() - stamp.size() - 1 &&
                           line.find_first_not_of("0123456789", 1) == line.find(".txt=");
    ASSERT_TRUE(note || stampLine || line == "[Tessarine]")
        << "torn line: " << line << "\nin:\n" << after;
    pos = eol + 2;
  }
}

// An editor that keeps saving (save) while stamps are written, one at a time or in
// batches: whatever it saves over, no line of the profile is ever torn or joined to
// another. Each save adds a note at the top, so every offset after it moves; a person
// saves now and then (pause), not without pause: a store that is never given a moment
// between two saves could not write at all, on any file system.
using EditorSave = std::function<void(const std::string& path, const std::string& text)>;
void StampsWhileAnEditorSaves(bool batched, int stamps, std::chrono::milliseconds pause,
                              const EditorSave& save) {
  TempDir dir;
  const std::string path = ProfilePathFor(dir.Path(), "p");
  WriteFile(dir.Path(), "p.ini", "[Tessarine]\r\n");
  ProfileStore store(test::RealFileSystem(), dir.Path(), [] { return std::string("p"); });
  if (batched) store.BeginBatch();
  std::atomic<bool> done{false};
  std::thread editor([&] {
    for (int n = 0; !done; ++n) {
      // An append that spans a page can be seen half done by a reader; a person saves
      // whole text, so the editor here reads again until it sees whole lines.
      std::string text = ReadFile(path);
      if (!text.ends_with("\r\n")) continue;
      text.insert(0, "; save " + std::to_string(n) + "\r\n");
      save(path, text);
      std::this_thread::sleep_for(pause);
    }
  });
  const std::string stamp = StampAt(kT);
  for (int i = 0; i < stamps; ++i) {
    store.WriteProfileValue("Tessarine", "f" + std::to_string(i) + ".txt", stamp);
  }
  if (batched) store.EndBatch();
  done = true;
  editor.join();
  ExpectOnlyWholeLines(ReadFile(path), stamp);
}

void StampsWhileAnEditorSavesByRename(bool batched) {
  StampsWhileAnEditorSaves(batched, 400, std::chrono::milliseconds(3), ReplaceLikeAnEditor);
}
TEST(HandEdit, EditorSavingDuringManyWritesTearsNoLine) { StampsWhileAnEditorSavesByRename(false); }
TEST(HandEdit, EditorSavingDuringManyBatchedWritesTearsNoLine) {
  StampsWhileAnEditorSavesByRename(true);
}

// An editor that saves in place (truncates the file and writes its text in two writes
// with a pause between, as a large save does): the store never writes into a
// half-saved file, so no line is torn.
void StampsWhileAnEditorSavesInPlace(bool batched) {
  StampsWhileAnEditorSaves(batched, 150, std::chrono::milliseconds(15),
                           [](const std::string& path, const std::string& text) {
                             FILE* f = std::fopen(path.c_str(), "wb");
                             ASSERT_NE(f, nullptr);
                             const size_t half = text.size() / 2;
                             ASSERT_EQ(std::fwrite(text.data(), 1, half, f), half);
                             std::fflush(f);
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             ASSERT_EQ(std::fwrite(text.data() + half, 1, text.size() - half, f),
                                       text.size() - half);
                             std::fclose(f);
                           });
}
TEST(HandEdit, EditorSavingInPlaceDuringManyWritesTearsNoLine) {
  StampsWhileAnEditorSavesInPlace(false);
}
TEST(HandEdit, EditorSavingInPlaceDuringManyBatchedWritesTearsNoLine) {
  StampsWhileAnEditorSavesInPlace(true);
}

// Files no editor of ours writes: read without failing, written without losing a line.
struct OddFile {
  const char* name;
  std::string text;
};

class OddProfileFiles : public ::testing::TestWithParam<OddFile> {};

TEST_P(OddProfileFiles, ReadWithoutFailAndWrittenWithoutLosingALine) {
  TempDir dir;
  const std::string path = ProfilePathFor(dir.Path(), "p");
  const std::string before = GetParam().text;
  WriteFile(dir.Path(), "p.ini", before);
  ProfileStore store(test::RealFileSystem(), dir.Path(), [] { return std::string("p"); });

  const std::vector<std::pair<std::string, std::string>> keys = {
      {"Tessarine", "caf\xe9.txt"}, {"Tessarine", "ok.txt"}, {"S\xff", "k"},
      {"Path", "Local"},           {"Tessarine", "last"},   {"Tessarine", "\xff"}};
  std::vector<std::string> read;
  for (const auto& [s, k] : keys) read.push_back(store.ReadProfileValue(s, k, "?"));

  store.WriteProfileValue("Tessarine", "new\xfe.txt", "2026/12/22 01:02:03");
  store.WriteProfileValue("Fresh", "k", "v");
  const std::string after = ReadFile(path);
  // Everything that was there is there, byte for byte, in the same order.
  size_t at = 0;
  for (size_t pos = 0; pos < before.size();) {
    size_t eol = before.find_first_of("\r\n", pos);
    if (eol == std::string::npos) eol = before.size();
    const std::string line = before.substr(pos, eol - pos);
    const size_t found = after.find(line, at);
    ASSERT_NE(found, std::string::npos) << "lost line: " << line << "\n" << after;
    at = found + line.size();
    pos = eol + 1;
  }
  ProfileStore fresh(test::RealFileSystem(), dir.Path(), [] { return std::string("p"); });
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(fresh.ReadProfileValue(keys[i].first, keys[i].second, "?"), read[i]) << i;
  EXPECT_EQ(fresh.ReadStampText("new\xfe.txt"), "2026/12/22 01:02:03");
  EXPECT_EQ(fresh.ReadProfileValue("Fresh", "k", ""), "v");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, OddProfileFiles,
    ::testing::Values(
        OddFile{.name = "Latin1Bytes",
                .text = "[Path]\r\nLocal=/home/caf\xe9/\r\n"
                        "[Tessarine]\r\ncaf\xe9.txt=2026/01/01 00:00:00\r\n"},
        OddFile{.name = "InvalidSequences",
                .text = "[S\xff]\r\nk=\xc3(\xa0\xa1\r\n; \xed\xa0\x80 surrogate\r\n"
                        "[Tessarine]\r\n\xff=1\r\n"},
        OddFile{.name = "NoFinalLineEnd",
                .text = "[Tessarine]\r\nok.txt=2026/01/01 00:00:00\r\nlast=x"},
        OddFile{.name = "NoFinalLineEndInComment",
                .text = "[Tessarine]\r\nok.txt=1\r\n; trailing note"},
        OddFile{.name = "CrAndLfAlone", .text = "[Path]\rLocal=/a/\n[Tessarine]\nok.txt=1\rlast=2"},
        OddFile{.name = "BomAndNul", .text = "\xef\xbb\xbf[Tessarine]\r\nok.txt=a\0b\r\n"s},
        OddFile{.name = "OnlyGarbage", .text = "\x80\x81\x82\r\n\xfe\xff"},
        OddFile{.name = "Empty", .text = ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tess
