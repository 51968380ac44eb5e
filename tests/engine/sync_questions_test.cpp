// What a run asks and what it says at its end: いいえ as the default where はい deletes,
// one answer for the rest of a kind, the summary, the marks of a dry run, and the
// progress counted over the files of the pair.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/run_summary.h"
#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "support/engine_fixture.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess {
namespace {

using test::kT;
using test::ReadFile;
using test::StampAt;
using test::WriteFile;

// Answers each per-file question by the kind its text begins with, and records them.
class KindPrompter : public Prompter {
 public:
  // One question as it was shown. perFile tells which method showed it, and defaultButton is the
  // zero-based button index, so 1 on a deletion question is いいえ.
  struct Call {
    std::string text;
    int defaultButton;
    bool perFile;
  };
  // rest goes back through applyToRest, so the run itself decides which later questions the answer
  // covers.
  struct Reply {
    MsgResult answer;
    bool rest;
  };
  // Heads are tried in the map's sorted order and the first that fits wins, so no head here may be
  // the beginning of another.
  std::map<std::string, Reply> byHead;  // text head -> reply
  std::vector<Call> calls;
  // Answers はい to whatever comes this way. The record with perFile false is what lets a test
  // notice a per-file question that was shown as a plain box.
  MsgResult MessageBox(const std::string& text, const std::string&, MsgIcon, MsgButtons,
                       int defaultButton) override {
    calls.push_back({text, defaultButton, false});
    return MsgResult::Yes;
  }
  MsgResult AskAboutFile(const std::string& text, const std::string&, MsgIcon, MsgButtons,
                         int defaultButton, bool& applyToRest) override {
    calls.push_back({text, defaultButton, true});
    for (const auto& [head, reply] : byHead) {
      if (text.starts_with(head)) {
        applyToRest = reply.rest;
        return reply.answer;
      }
    }
    // ADD_FAILURE marks the test failed but does not leave the method, so an answer is still due;
    // Cancel ends the run instead of letting it act on a question the test did not foresee.
    ADD_FAILURE() << "unexpected question: " << text;
    return MsgResult::Cancel;
  }
  std::string InputBox(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  int Asked(const std::string& head) const {
    int n = 0;
    for (const auto& c : calls) n += c.text.starts_with(head);
    return n;
  }
};

constexpr const char* kLocalDeletion = "リムーバブルで削除されています。";
constexpr const char* kBothNew = kFirstPartBothNew;

class SyncQuestionsTest : public ::testing::Test, protected test::TwoTrees {
 protected:
  SyncQuestionsTest() {
    // Later than all the file times set in these tests, the latest being kT + 60.
    clock.at = kT + 7200;
    f.ctx.Tally = &tally;
    f.ctx.WriteSummary = true;
  }
  // n stamped local files whose drive copies have gone.
  std::string GoneFromTheDrive(int n) {
    // Writes the local files but not the profile: the caller hands the returned lines to
    // Profile(). Each file's time equals its stamp, so the local copy counts as unchanged and its
    // absence on the drive reads as a deletion there.
    std::string lines;
    for (int i = 0; i < n; ++i) {
      const std::string rel = "g" + std::to_string(i) + ".txt";
      WriteFile(localDir.Path(), rel, "L", kT);
      lines += rel + "=" + StampAt(kT) + "\r\n";
    }
    return lines;
  }
  int Count(const std::string& text, const std::string& part) const {
    int n = 0;
    // The search resumes one byte after the last match, so overlapping matches count too.
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }

  RunTally tally;
};

TEST_F(SyncQuestionsTest, DeletionQuestionsDefaultToNoAndOneAnswerCanServeTheRest) {
  Profile(GoneFromTheDrive(3));
  const std::string before = LocalTree();
  // Cancel is never kept for the rest: the next run asks again.
  f.prompt.AnswerRest(MsgResult::Cancel);
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  f.prompt.AnswerRest(MsgResult::No);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // One question for each run: the first ended at Cancel, and in the second one いいえ served g0.txt
  // to g2.txt.
  ASSERT_EQ(f.prompt.calls.size(), 2u);
  for (const auto& c : f.prompt.calls) {
    EXPECT_TRUE(c.text.starts_with(kLocalDeletion));
    EXPECT_EQ(c.defaultButton, 1);
    EXPECT_TRUE(c.perFile);
  }
  // One answer, but a skip line for each of the three files.
  EXPECT_EQ(Count(f.log.Text(), "スキップ:g"), 3) << f.log.Text();
  EXPECT_EQ(LocalTree(), before);
  // Two questions were shown over the two runs, yet 1 is expected: the tally does not add up from
  // run to run.
  EXPECT_EQ(tally.Questions, 1u);

  // The skipped files still have their stamps, so the third run meets the same three deletions.
  // Clearing the calls makes the count below that run's alone.
  f.prompt.calls.clear();
  f.prompt.AnswerRest(MsgResult::Yes);
  EXPECT_EQ(Sync(), RunEnd::Completed);
  EXPECT_EQ(f.prompt.calls.size(), 1u);
  EXPECT_EQ(LocalTree(), "");
  EXPECT_EQ(tally.DeletedLocal, 3u);
  EXPECT_EQ(tally.Trashed, 3u);
  // Three files went to one folder, which is listed once.
  EXPECT_EQ(tally.TrashFolders, std::vector<std::string>{f.dataHome.Path() + "/Trash"});
  EXPECT_NE(f.log.Text().find("  削除・上書きしたファイル 3 個はゴミ箱に移しました（元に戻せます）: " +
                              f.dataHome.Path() + "/Trash\r\n"),
            std::string::npos)
      << f.log.Text();
}

// The answer for the rest holds for its own kind only.
TEST_F(SyncQuestionsTest, TheRestIsOfOneKind) {
  std::string stamps = GoneFromTheDrive(3);
  // On both sides with different contents and, as they get no stamp below, new on both: this
  // brings the other kind of question.
  for (const char* rel : {"n1.txt", "n2.txt"}) {
    WriteFile(localDir.Path(), rel, "L", kT + 10);
    WriteFile(removableDir.Path(), rel, "R", kT + 20);
  }
  Profile(stamps);
  KindPrompter prompter;
  // Three deletions with rest set give one question; two both-new files without it give two.
  prompter.byHead[kLocalDeletion] = {MsgResult::No, true};
  prompter.byHead[kBothNew] = {MsgResult::No, false};
  // The fixture's context is bound to f.prompt, so another prompter needs a context of its own,
  // and the settings made on f.ctx have to be carried over.
  EngineContext ctx{f.ctx.FileSys, f.ctx.Profile, f.ctx.Log, prompter, f.ctx.Events, nullptr, ""};
  ctx.TrashSettings = f.ctx.TrashSettings;
  ctx.Time = f.ctx.Time;
  ctx.Tally = f.ctx.Tally;
  ctx.WriteSummary = true;
  EXPECT_EQ(SyncFolders(ctx, SyncInputs{L(), R(), false}), RunEnd::Completed);
  EXPECT_EQ(prompter.Asked(kLocalDeletion), 1);
  EXPECT_EQ(prompter.Asked(kBothNew), 2);
  for (const auto& c : prompter.calls) {
    EXPECT_TRUE(c.perFile);
    EXPECT_EQ(c.defaultButton, c.text.starts_with(kBothNew) ? 0 : 1);
  }
  // いいえ to the both-new question takes the drive's copy, so both local files are updated.
  EXPECT_EQ(ReadFile(localDir / "n1.txt"), "R");
  EXPECT_EQ(tally.UpdatedLocal, 2u);
}

TEST_F(SyncQuestionsTest, ACompletedRunSaysWhatItDidUnderTheCompletionLine) {
  WriteFile(localDir.Path(), "new.txt", "12345", kT);
  WriteFile(removableDir.Path(), "back.txt", "123", kT);
  // The local time is past the stamp and the drive's time equals it: one side changed, so the run
  // updates the drive without asking.
  WriteFile(localDir.Path(), "edit.txt", "1234567", kT + 60);
  WriteFile(removableDir.Path(), "edit.txt", "old", kT);
  WriteFile(localDir.Path(), "same.txt", "s", kT);
  WriteFile(removableDir.Path(), "same.txt", "s", kT);
  Profile("edit.txt=" + StampAt(kT) + "\r\nsame.txt=" + StampAt(kT) + "\r\n");
  EXPECT_EQ(Sync(), RunEnd::Completed);
  const std::string text = f.log.Text();
  // Written are new.txt with 5 bytes, back.txt with 3 and edit.txt with 7, together 15 B; same.txt
  // is looked at but not written, which makes 4 files.
  const std::string head = Completion() +
                           "  リムーバブル: コピー 1、更新 1、削除 0　ローカル: コピー 1、更新 0、削除 0\r\n"
                           "  対象外 0、失敗 0、書き込み 15 B、確認したファイル 4 個、所要時間 0秒\r\n";
  EXPECT_TRUE(text.starts_with(head)) << text;
  // An update decided by the stamp alone (no record yet) keeps the replaced copy in the
  // Trash, and the summary says where.
  EXPECT_NE(text.find("ゴミ箱"), std::string::npos) << text;
  EXPECT_EQ(tally.Trashed, 1u);
  EXPECT_EQ(tally.BytesWritten, 15u);
  EXPECT_EQ(tally.FilesLookedAt, 4u);
  EXPECT_EQ(tally.Questions, 0u);

  // Nothing to do: one line says so.
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // Compared whole: a run without changes adds no file lines, and nothing of the first run's text
  // remains.
  EXPECT_EQ(f.log.Text(), Completion() +
                              "  変更はありませんでした（確認したファイル 4 個、所要時間 0秒）\r\n");
}

TEST_F(SyncQuestionsTest, ADryRunMarksItsWouldBeQuestionsAndChangesNothing) {
  std::string stamps = GoneFromTheDrive(1);
  WriteFile(localDir.Path(), "n.txt", "L", kT + 10);
  WriteFile(removableDir.Path(), "n.txt", "R", kT + 20);
  WriteFile(localDir.Path(), "c.txt", "L", kT);
  Profile(stamps);
  // Taken after the setup, so any difference at the end is the dry run's doing.
  const std::string local = LocalTree(), removable = RemovableTree();
  EXPECT_EQ(Sync(true), RunEnd::Completed);
  EXPECT_TRUE(f.prompt.calls.empty());
  const std::string text = f.log.Text();
  // The line break in front pins the match to the start of a line; without it c.txt could match
  // inside a longer name.
  EXPECT_NE(text.find("\r\n質問:g0.txt  削除\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n質問:n.txt  両方で新規に作成\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nc.txt  リムーバブルへコピー\r\n"), std::string::npos) << text;
  // g0.txt and n.txt are the 2 questions and c.txt the 1 copy. The deletion counts stay 0, since
  // an open question is not counted as an action.
  EXPECT_TRUE(text.starts_with(
      Completion() +
      "  確認のみのため、ファイルは何も変更していません（確認したファイル 3 個、所要時間 0秒）\r\n"
      "  同期すると　リムーバブル: コピー 1、更新 0、削除 0　ローカル: コピー 0、更新 0、削除 0"
      "　質問 2 件（「質問:」の行）\r\n"))
      << text;
  EXPECT_EQ(LocalTree(), local);
  EXPECT_EQ(RemovableTree(), removable);
}

// Reports of the passes, and a stop after a given number of them.
class CountingProgress : public RunProgress {
 public:
  void Report(RunPhase phase, size_t done, size_t total, std::string_view) override {
    // Listing reports are left out, so stopAfter counts reports of the passes alone.
    if (phase == RunPhase::Listing) return;
    reports.push_back({done, total});
  }
  void Written(uint64_t bytes) override { written.push_back(bytes); }
  // With stopAfter = 1 the stop is requested from the second report on (2 > 1); a negative value
  // requests none.
  bool StopRequested() const override { return stopAfter >= 0 && static_cast<int>(reports.size()) > stopAfter; }
  std::vector<std::pair<size_t, size_t>> reports;
  std::vector<uint64_t> written;
  int stopAfter = -1;
};

TEST_F(SyncQuestionsTest, ProgressCountsEachFileOfThePairOnceAndAStopSaysHowFar) {
  for (const char* rel : {"a.txt", "b.txt"}) {
    WriteFile(localDir.Path(), rel, "x", kT);
    WriteFile(removableDir.Path(), rel, "x", kT);
  }
  WriteFile(localDir.Path(), "l.txt", "12", kT);
  WriteFile(removableDir.Path(), "r.txt", "123", kT);
  Profile("a.txt=" + StampAt(kT) + "\r\nb.txt=" + StampAt(kT) + "\r\n");
  CountingProgress progress;
  f.ctx.Progress = &progress;
  EXPECT_EQ(Sync(), RunEnd::Completed);
  // Three local files, then the drive's three of which one is new: 4 files, not 6.
  ASSERT_EQ(progress.reports.size(), 6u);
  for (const auto& r : progress.reports) {
    EXPECT_EQ(r.second, 4u);
    EXPECT_LE(r.first, 4u);
  }
  EXPECT_EQ(progress.reports.front().first, 0u);
  EXPECT_EQ(tally.FilesLookedAt, 4u);
  // The byte counts are running totals: l.txt gives 2, then r.txt adds 3 and gives 5.
  EXPECT_EQ(progress.written, (std::vector<uint64_t>{2, 5}));

  // The first run put l.txt and r.txt on both sides, so with these two the pair now has 6 files.
  WriteFile(localDir.Path(), "m.txt", "m", kT);
  WriteFile(localDir.Path(), "n.txt", "n", kT);
  CountingProgress stopping;
  stopping.stopAfter = 1;
  f.ctx.Progress = &stopping;
  EXPECT_EQ(Sync(), RunEnd::Cancelled);
  const std::string text = f.log.Text();
  EXPECT_NE(text.find("\r\n  中止したため、ファイル 6 個のうち 2 個まで確認して終了しました（所要時間 0秒）\r\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with(test::kStopHead)) << text;
}

}  // namespace
}  // namespace tess
