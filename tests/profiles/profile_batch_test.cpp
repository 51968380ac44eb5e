// Batched stamp writes: held lines go to disk together, what cannot be held goes at once
// and in order, an editor's save during a batch loses none of its lines, and a kill at
// any moment loses only the batch in hand.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kT;
using test::ReadFile;
using test::ReplaceLikeAnEditor;
using test::StampAt;
using test::TempDir;
using test::WriteFile;

const std::string kStamp = StampAt(kT);
const std::string kNewStamp = StampAt(kT + 60);
const std::string kStart = "; notes\r\n[Path]\r\nLocal=/l\r\n[Tessarine]\r\na.txt=" + kStamp + "\r\n";

std::string Key(int i) { return "f" + std::to_string(i) + ".txt"; }
std::string Line(int i) { return Key(i) + "=" + kStamp + "\r\n"; }

class ProfileBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.Path(), "p.ini", kStart); }
  ProfileStore Store() { return ProfileStore(fs_, dir_.Path(), [] { return std::string("p"); }); }
  // What a reader that has never seen the file reads.
  std::string Fresh(const std::string& key) {
    ProfileStore fresh(test::RealFileSystem(), dir_.Path(), [] { return std::string("p"); });
    return fresh.ReadStampText(key);
  }
  std::string OnDisk() { return ReadFile(path_); }

  TempDir dir_;
  std::string path_ = ProfilePathFor(dir_.Path(), "p");
  FaultInjectingFileSystem fs_{test::RealFileSystem()};
};

// Lines held in a batch: read back at once by their store, on disk in one write after
// one look at the file, in the order written.
TEST_F(ProfileBatchTest, HeldLinesGoInOneWriteAfterOneLook) {
  ProfileStore store = Store();
  ASSERT_EQ(store.ReadStampText("a.txt"), kStamp);
  fs_.Clear();
  store.BeginBatch();
  std::string expected = kStart;
  for (int i = 0; i < 40; ++i) {
    store.WriteProfileValue("Tessarine", Key(i), kStamp);
    expected += Line(i);
    ASSERT_EQ(store.ReadStampText(Key(i)), kStamp);
  }
  store.WriteProfileValue("Tessarine", Key(3), kNewStamp);  // a held line, changed
  EXPECT_EQ(store.ReadStampText(Key(3)), kNewStamp);
  EXPECT_EQ(store.FileStampCount(), 41u);
  EXPECT_EQ(Fresh(Key(0)), "");
  EXPECT_EQ(OnDisk(), kStart);
  store.FlushBatch();
  expected.replace(expected.find(Line(3)), Line(3).size(), Key(3) + "=" + kNewStamp + "\r\n");
  EXPECT_EQ(OnDisk(), expected);
  EXPECT_EQ(fs_.Calls(FsOp::WriteAt), 1);
  EXPECT_EQ(fs_.Calls(FsOp::StatIdentity), 1);
  EXPECT_EQ(fs_.Calls(FsOp::ReadWholeFile), 0);
  // The next batch starts with a look of its own.
  store.WriteProfileValue("Tessarine", Key(40), kStamp);
  store.EndBatch();
  EXPECT_EQ(OnDisk(), expected + Line(40));
  EXPECT_EQ(fs_.Calls(FsOp::WriteAt), 2);
  // Outside a batch, every write goes at once.
  store.WriteProfileValue("Tessarine", Key(41), kStamp);
  EXPECT_EQ(Fresh(Key(41)), kStamp);
}

// The batch goes by itself: after 64 lines, once its first line is a second old, and when
// the store goes.
TEST_F(ProfileBatchTest, ABatchGoesWhenFullOldOrLeft) {
  {
    ProfileStore store = Store();
    store.BeginBatch();
    for (int i = 0; i < 64; ++i) store.WriteProfileValue("Tessarine", Key(i), kStamp);
    EXPECT_EQ(Fresh(Key(63)), "");
    store.WriteProfileValue("Tessarine", Key(64), kStamp);
    EXPECT_EQ(Fresh(Key(63)), kStamp);
    EXPECT_EQ(Fresh(Key(64)), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    store.WriteProfileValue("Tessarine", Key(65), kStamp);
    EXPECT_EQ(Fresh(Key(64)), kStamp);
    EXPECT_EQ(Fresh(Key(65)), "");
  }
  EXPECT_EQ(Fresh(Key(65)), kStamp);
}

// Writes that cannot be held go at once, after the held lines, so that the file always
// holds them in the order written; the batch goes on after them.
TEST_F(ProfileBatchTest, WhatCannotBeHeldGoesAtOnceAfterTheHeldLines) {
  const struct {
    const char* what;
    std::string section, key, value;
    std::string after;  // the file once the held line f0.txt and this write went
  } cases[] = {
      {.what = "a key on disk changes", .section = "Tessarine", .key = "a.txt",
       .value = kNewStamp, .after = "; notes\r\n[Path]\r\nLocal=/l\r\n[Tessarine]\r\na.txt=" +
                                        kNewStamp + "\r\n" + Line(0)},
      {.what = "a key of another section", .section = "Path", .key = "Remove", .value = "/r",
       .after = "; notes\r\n[Path]\r\nLocal=/l\r\nRemove=/r\r\n[Tessarine]\r\na.txt=" + kStamp +
                "\r\n" + Line(0)},
      {.what = "a new section", .section = "Mine", .key = "x", .value = "1",
       .after = kStart + Line(0) + "[Mine]\r\nx=1\r\n"},
      {.what = "a value with a blank at its end", .section = "Tessarine", .key = "b.txt",
       .value = "1 ", .after = kStart + Line(0) + "b.txt=1 \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.Path(), "p.ini", kStart);
    ProfileStore store = Store();
    store.BeginBatch();
    store.WriteProfileValue("Tessarine", Key(0), kStamp);
    store.WriteProfileValue(c.section, c.key, c.value);
    EXPECT_EQ(OnDisk(), c.after);
    store.WriteProfileValue("Tessarine", Key(1), kStamp);
    store.DeleteProfileValues("Tessarine", {Key(0)});
    EXPECT_EQ(Fresh(Key(1)), kStamp);
    EXPECT_EQ(Fresh(Key(0)), "");
    store.EndBatch();
  }
}

void SaveInPlace(const std::string& path, const std::string& text) {
  // A save in place within one tick of the store's own write cannot be told from none;
  // a person is slower than that.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  std::fclose(f);
}

// An editor saves the profile while lines are held (by rename or in place, shorter or
// longer, right before the batch goes or between its lines): the batch's lines are
// written again into the file as the editor left it, and the editor's lines stay.
TEST_F(ProfileBatchTest, AnEditorsSaveDuringABatchKeepsEveryLineOfBoth) {
  const std::string edited = "; edited\r\n[Tessarine]\r\na.txt=" + kStamp + "\r\n;end\r\n";
  const std::string shorter = "[Tessarine]\r\n";
  const struct {
    const char* what;
    std::function<void(const std::string&)> save;
    bool atFlush;  // right before the batch's write, or after its second line
  } cases[] = {
      {"renamed over, before the write", [&](auto& p) { ReplaceLikeAnEditor(p, edited); }, true},
      {"renamed over, shorter, between lines",
       [&](auto& p) { ReplaceLikeAnEditor(p, shorter); }, false},
      {"in place, before the write", [&](auto& p) { SaveInPlace(p, edited); }, true},
      {"in place, shorter, between lines", [&](auto& p) { SaveInPlace(p, shorter); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_.Path(), "p.ini", kStart);
    fs_.Clear();
    ProfileStore store = Store();
    store.BeginBatch();
    bool saved = false;
    if (c.atFlush) {
      fs_.OnCall(FsOp::WriteAt, [&](const std::string&) {
        if (!saved) c.save(path_);
        saved = true;
      });
    }
    for (int i = 0; i < 5; ++i) {
      store.WriteProfileValue("Tessarine", Key(i), kStamp);
      if (i == 1 && !c.atFlush) {
        c.save(path_);
        saved = true;
      }
    }
    store.EndBatch();
    ASSERT_TRUE(saved);
    const std::string after = OnDisk();
    const std::string& kept = c.atFlush ? edited : shorter;
    // Every line the editor saved, in its order, and the batch's lines after its last
    // entry: whole, each once.
    size_t at = 0;
    for (size_t pos = 0; pos < kept.size();) {
      const size_t eol = kept.find("\r\n", pos) + 2;
      const size_t found = after.find(kept.substr(pos, eol - pos), at);
      ASSERT_NE(found, std::string::npos) << after;
      at = found + (eol - pos);
      pos = eol;
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(Fresh(Key(i)), kStamp) << after;
      EXPECT_EQ(after.find(Line(i)), after.rfind(Line(i))) << after;
    }
    EXPECT_TRUE(after.ends_with("\r\n")) << after;
  }
}

// An editor's save in place under way (its text so far ends at a line end, the rest to
// come) when a batch begins: nothing is held for that file; the save is let settle, and
// the stamp goes after its last line. The rest of the save goes at the store's first look
// at the file after it read the first part (a store that never looks again meets it after
// its write).
TEST_F(ProfileBatchTest, ASaveInPlaceUnderWayWhenABatchBeginsIsLetFinish) {
  ProfileStore store = Store();
  ASSERT_EQ(store.ReadStampText("a.txt"), kStamp);
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const std::string saved =
      "; saved in place\r\n[Tessarine]\r\na.txt=" + kStamp + "\r\nb.txt=" + kStamp + "\r\n";
  const size_t half = saved.find("b.txt");
  test::SaveInPlaceInTwoWrites editor;
  editor.Begin(path_, saved, half);
  ASSERT_FALSE(HasFatalFailure());
  bool read = false;
  fs_.OnCall(FsOp::ReadWholeFile, [&](const std::string&) { read = true; });
  fs_.OnCall(FsOp::StatIdentity, [&](const std::string&) {
    if (read) editor.Finish();
  });
  store.BeginBatch();
  store.WriteProfileValue("Tessarine", Key(0), kStamp);
  store.EndBatch();
  editor.Finish();
  EXPECT_TRUE(read);
  EXPECT_EQ(OnDisk(), saved + Line(0));
}

// A batch that the file system refuses raises, and leaves the file as it was; the store
// then reads what is on disk, and the next batch goes.
TEST_F(ProfileBatchTest, ARefusedBatchRaisesAndLeavesTheFileAsItWas) {
  ProfileStore store = Store();
  store.BeginBatch();
  for (int i = 0; i < 3; ++i) store.WriteProfileValue("Tessarine", Key(i), kStamp);
  fs_.FailAt(FsOp::WriteAt, 1, ENOSPC);
  EXPECT_TRUE(test::ErrorRaisedBy([&] { store.FlushBatch(); }).has_value());
  EXPECT_EQ(OnDisk(), kStart);
  EXPECT_EQ(store.ReadStampText(Key(0)), "");
  fs_.Clear();
  store.WriteProfileValue("Tessarine", Key(3), kStamp);
  store.EndBatch();
  EXPECT_EQ(OnDisk(), kStart + Line(3));
}

// Killed at every call of a batched run of stamps (before each look, read and write,
// between the batches and inside them, with a key on disk changed in the middle): the
// profile then holds every line it held, every stamp written before the batch in hand
// began, and nothing but whole lines.
TEST_F(ProfileBatchTest, AKillAtAnyMomentLosesOnlyTheBatchInHand) {
  constexpr int kBatches = 3, kPerBatch = 5;
  const std::string progress = dir_ / "progress";
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at call " + std::to_string(at));
    WriteFile(dir_.Path(), "p.ini", kStart);
    WriteFile(dir_.Path(), "progress", "0");
    fs_.Clear();
    int calls = 0;
    for (FsOp op : {FsOp::StatIdentity, FsOp::ReadWholeFile, FsOp::WriteAt,
                    FsOp::ReplaceFileAtomically})
      fs_.OnCall(op, [&](const std::string&) {
        if (++calls == at) kill(getpid(), SIGKILL);
      });
    const bool killed = test::KilledInChild([&] {
      ProfileStore store = Store();
      store.BeginBatch();
      for (int b = 0; b < kBatches; ++b) {
        // How many stamps were written before this batch began.
        std::ofstream(progress, std::ios::trunc) << b * kPerBatch;
        for (int i = b * kPerBatch; i < (b + 1) * kPerBatch; ++i) {
          store.WriteProfileValue("Tessarine", Key(i), kStamp);
          if (i == kPerBatch + 2) store.WriteProfileValue("Tessarine", "a.txt", kNewStamp);
        }
        store.FlushBatch();
      }
      store.EndBatch();
      std::ofstream(progress, std::ios::trunc) << kBatches * kPerBatch;
    });
    fs_.Clear();
    const int before = std::stoi(ReadFile(progress));
    const std::string after = OnDisk();
    // Every line whole: one of those it held, or a whole stamp line.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < after.size();) {
      const size_t eol = after.find("\r\n", pos);
      ASSERT_NE(eol, std::string::npos) << "torn end: " << after;
      lines.push_back(after.substr(pos, eol - pos));
      pos = eol + 2;
    }
    const std::vector<std::string> start = {"; notes", "[Path]", "Local=/l", "[Tessarine]"};
    ASSERT_GE(lines.size(), start.size() + 1) << after;
    for (size_t i = 0; i < start.size(); ++i) EXPECT_EQ(lines[i], start[i]) << after;
    EXPECT_TRUE(lines[start.size()] == "a.txt=" + kStamp ||
                lines[start.size()] == "a.txt=" + kNewStamp)
        << after;
    for (size_t i = start.size() + 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      EXPECT_TRUE(line.starts_with("f") && line.ends_with(".txt=" + kStamp)) << line;
    }
    for (int i = 0; i < before; ++i) EXPECT_EQ(Fresh(Key(i)), kStamp) << "stamp " << i;
    if (!killed) {
      EXPECT_EQ(before, kBatches * kPerBatch);
      EXPECT_EQ(Fresh("a.txt"), kNewStamp);
      break;
    }
    ASSERT_LT(at, 100);
  }
}

}  // namespace
}  // namespace tess
