/*
 * Runs RunCli inside the test process on string streams, and checks its exit status, its two
 * outputs and what it leaves in the folders and the profile. The fixture's Cli passes standard
 * output through SplitSummary, and MaskCompletion then hides the time, so that the decisions can
 * be compared as exact text. Many tests begin with a run that names both folders: it saves them in
 * the profile with the stamps of the files, and a later Sync() without folders builds on that
 * state. The drive tests at the end replace the system's mount table through environment
 * variables, which they remove again afterwards.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/sync_run.h"
#include "platform/datetime.h"
#include "platform/drive_marker.h"
#include "platform/error.h"
#include "platform/runlock.h"
#include "support/engine_fixture.h"
#include "support/fakes.h"
#include "support/fault_fs.h"
#include "support/run_helpers.h"
#include "support/tree.h"

namespace tess::cli {
namespace {

using test::FaultInjectingFileSystem;
using test::FsOp;
using test::kCompletionHead;
using test::kT;
using test::ReadFile;
using test::Snapshot;
using test::TempDir;
using test::WriteFile;

// The command writes this to standard error each time it waits for an answer, so tests count
// questions by it.
const std::string kQuestion = "[y=はい/n=いいえ/c=キャンセル] ";

struct Result {
  int status;
  std::string out, err;
  std::string summary;  // the run's summary lines, taken out of out
};

// Moves the summary lines (two blanks, then no line of the run's end) from out to
// summary: most tests look at the decisions alone.
void SplitSummary(Result& r) {
  std::string rest;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // A decision begins with its path and stays, while "  変更は…" begins with two blanks and moves.
    // The completion and cancel lines are indented too, so they are excepted by name. Indented
    // lines of the help text move as well.
    const bool summary = line.starts_with("  ") && !line.starts_with(kCompletionHead) &&
                         !line.starts_with("  同期を中止しました。");
    (summary ? r.summary : rest) += line + "\n";
  }
  r.out = rest;
}

// Hides the time of the completion line, which is the moment of the run.
std::string MaskCompletion(std::string out) {
  const std::string& head = kCompletionHead;
  // Output without a completion line, as of a cancelled run, comes back unchanged. SplitSummary
  // has ended each line with a newline, so the end of the line is found.
  size_t p = out.find(head);
  if (p != std::string::npos) {
    const size_t eol = out.find('\n', p);
    out.replace(p + head.size(), eol - p - head.size(), "*");
  }
  return out;
}

// The completion line as MaskCompletion leaves it.
const std::string kMaskedCompletion = kCompletionHead + "*\n";

// Standard error that calls back each time the command flushes it, with all it holds.
class WatchedErr : public std::stringbuf {
 public:
  explicit WatchedErr(std::function<void(const std::string&)> onFlush)
      : onFlush_(std::move(onFlush)) {}

 protected:
  // Flushing the stream ends up here, on the thread that flushes. The buffer is never emptied, so
  // str() holds everything written so far. A result other than 0 would put the stream in a failed
  // state.
  int sync() override {
    if (onFlush_) onFlush_(str());
    return 0;
  }

 private:
  std::function<void(const std::string&)> onFlush_;
};

class CliTest : public ::testing::Test {
 protected:
  // Works on the real file system, except for the calls a test has told it to fail.
  FaultInjectingFileSystem fs{test::RealFileSystem()};
  test::RecordingEventLog events;
  TempDir prog, localDir, removableDir;

  // onErrFlush: called each time the command flushes its standard error.
  Result Cli(const std::vector<std::string>& args, const std::string& input = "",
             std::function<void(const std::string&)> onErrFlush = {}) {
    // The whole of the input is given beforehand. When it is used up the command sees the end of
    // the input, so an empty string stands for an unattended run.
    std::istringstream in(input);
    std::ostringstream out;
    // Declared before the stream that points to it, so that it is destroyed after it.
    WatchedErr errBuf(std::move(onErrFlush));
    std::ostream err(&errBuf);
    const int status = RunCli(args, in, out, err, prog.Path(), fs, events);
    Result r{status, out.str(), errBuf.str(), {}};
    SplitSummary(r);
    return r;
  }
  // A run of profile "p" in the default folder; --local/--removable when asked.
  Result Sync(const std::string& input = "", bool withRoots = false, bool check = false) {
    std::vector<std::string> args;
    if (check) args.push_back("--check");
    // Needed for the first run of a profile that has no file yet. A real run saves the folders, a
    // run with --check does not.
    if (withRoots) {
      args.insert(args.end(), {"--local", localDir.Path(), "--removable", removableDir.Path()});
    }
    args.push_back("p");
    return Cli(args, input);
  }
  void Profile(const std::string& text) { WriteFile(prog.Path(), "p.ini", text); }
};

TEST_F(CliTest, BadArgumentsExitWithTwo) {
  // No profile name, one folder of the pair without the other, an unknown option, two names, an
  // empty name, a name with a slash, an option without its value and an empty folder.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--local", "/x", "p"},
      {"--removable", "/x", "p"},
      {"--bogus", "p"},
      {"p", "q"},
      {""},
      {"a/b"},
      {"--profile-dir"},
      {"--local", "", "--removable", "/x", "p"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = Cli(args);
    EXPECT_EQ(r.status, kExitBadArguments);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("tessarine-cli: ")) << r.err;
  }
  // Arguments are refused before the run touches the profile folder, so not even a lock file is
  // there.
  EXPECT_EQ(Snapshot(prog.Path()), "");
}

TEST_F(CliTest, HelpPrintsTheUsageInBothLanguages) {
  for (const char* flag : {"--help", "-h"}) {
    const Result r = Cli({flag});
    EXPECT_EQ(r.status, kExitCompleted);
    EXPECT_NE(r.out.find("使い方: tessarine-cli"), std::string::npos);
    EXPECT_NE(r.out.find("Usage:  tessarine-cli [--profile-dir DIR] [--check] [--wait-drive] "
                         "[--local DIR --removable DIR] PROFILE"),
              std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// A completed run that left a file out tells so by its own status, documented in --help.
TEST_F(CliTest, ACompletedRunThatLeftFilesOutExitsWithFour) {
  const Result help = Cli({"--help"});
  // SplitSummary took the indented line of the exit status out of the help text, so both parts are
  // searched.
  EXPECT_NE((help.out + help.summary).find("  4 完了、ただし同期しなかったファイルあり"), std::string::npos);
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  WriteFile(localDir.Path(), "ro.txt", "new", kT);
  // EACCES on this one path leaves the file out and the run goes on to the others. EIO in
  // FailedRunExitsWithOneAndPrintsTheDetail stops the whole run instead.
  fs.FailWhen(FsOp::CopyFile,
              [&](const std::string& p) { return p == removableDir.Path() + "/ro.txt"; }, EACCES);
  const Result first = Sync("", true);
  EXPECT_EQ(first.status, kExitCompletedLeftOut) << first.out << first.err;
  EXPECT_NE(first.out.find("ro.txt  コピーできませんでした（リムーバブルのファイルに書き込めません）"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(ReadFile(removableDir.Path() + "/a.txt"), "A");
  fs.Clear();
  // The next run tries the file again and completes without a file left out.
  const Result second = Sync();
  EXPECT_EQ(second.status, kExitCompleted) << second.out << second.err;
  EXPECT_EQ(ReadFile(removableDir.Path() + "/ro.txt"), "new");
}

TEST_F(CliTest, TwoWaySyncBetweenTwoFolders) {
  WriteFile(localDir.Path(), "s/a.txt", "A", kT);
  WriteFile(removableDir.Path(), "t/b.txt", "B", kT);
  Result r = Sync("", true);
  EXPECT_EQ(r.status, kExitCompleted);
  EXPECT_EQ(MaskCompletion(r.out),
            "s/a.txt  リムーバブルへコピー\nt/b.txt  ローカルへコピー\n" + kMaskedCompletion);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Snapshot(localDir.Path()), "s/\ns/a.txt=A\nt/\nt/b.txt=B\n");
  EXPECT_EQ(Snapshot(removableDir.Path()), Snapshot(localDir.Path()));
  const std::string ini = ReadFile(prog / "p.ini");
  // The folders were given without a slash at the end and are saved with one. Only the beginning
  // is compared, as more of the profile may follow.
  EXPECT_TRUE(ini.starts_with("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" +
                              removableDir.Path() + "/\r\n"))
      << ini;

  // The roots now come from the profile; nothing is left to do.
  r = Sync();
  EXPECT_EQ(r.status, kExitCompleted);
  EXPECT_EQ(MaskCompletion(r.out), kMaskedCompletion);
}

TEST_F(CliTest, CheckOnlyPrintsTheDecisionsAndChangesNothing) {
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  Profile("[Path]\r\nLocal=" + localDir.Path() + "\r\nRemove=" + removableDir.Path() + "\r\n");
  const Result r = Sync("", false, true);
  EXPECT_EQ(r.status, kExitCompleted);
  // A dry run prints the same decision and completion line as a real one. Only the empty removable
  // folder below tells them apart.
  EXPECT_EQ(MaskCompletion(r.out), "a.txt  リムーバブルへコピー\n" + kMaskedCompletion);
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
}

// A dry run with other folders tries them and leaves the profile as it was, also when
// there is no profile yet.
TEST_F(CliTest, CheckWithFoldersUsesThemForThatRunOnly) {
  // The profile points to two empty folders, so a decision about a.txt can only come from the
  // folders in the arguments.
  TempDir otherLocal, otherRemovable;
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  const std::string profile = "[Path]\r\nLocal=" + otherLocal.Path() + "/\r\nRemove=" +
                              otherRemovable.Path() + "/\r\n[Tessarine]\r\n";
  Profile(profile);
  Result r = Sync("", true, true);
  EXPECT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(MaskCompletion(r.out), "a.txt  リムーバブルへコピー\n" + kMaskedCompletion);
  // Compared byte for byte: no folder is replaced and no stamp is added under the empty section.
  EXPECT_EQ(ReadFile(prog / "p.ini"), profile);
  EXPECT_EQ(Snapshot(removableDir.Path()), "");

  test::RemoveTree(prog / "p.ini");
  r = Sync("", true, true);
  EXPECT_EQ(r.status, kExitCompleted) << r.err;
  EXPECT_EQ(MaskCompletion(r.out), "a.txt  リムーバブルへコピー\n" + kMaskedCompletion);
  EXPECT_NE(access((prog / "p.ini").c_str(), F_OK), 0);
}

TEST_F(CliTest, RelativeFoldersAreRefusedBeforeAnythingIsWritten) {
  // Covers a bare name, a path with ./ after an equals sign and one with ../ under --check, which
  // is held to the same rule.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--local", "work", "--removable", removableDir.Path(), "p"},
           {"--local", localDir.Path(), "--removable=./usb", "p"},
           {"--check", "--local", "../l", "--removable", removableDir.Path(), "p"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = Cli(args);
    EXPECT_EQ(r.status, kExitBadArguments);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("tessarine-cli: オプション --")) << r.err;
  }
  EXPECT_EQ(Snapshot(prog.Path()), "");
}

// The question before a side loses most of its stamped files is asked like the others;
// an unattended run (end of input) changes nothing.
TEST_F(CliTest, BigDeletionQuestionEndOfInputChangesNothing) {
  // Twelve files with matching stamps stand on the removable side and none on the local one, so
  // all 12 of 12 stamped files are missing there.
  std::string stamps;
  for (int i = 0; i < 12; ++i) {
    const std::string rel = "f" + std::to_string(i) + ".txt";
    WriteFile(removableDir.Path(), rel, "R", kT);
    stamps += rel + "=" + FormatDateTime(DateFromUnix(kT)) + "\r\n";
  }
  Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + removableDir.Path() +
          "/\r\n[Tessarine]\r\n" + stamps);
  const std::string before = Snapshot(removableDir.Path());
  const Result r = Sync("");
  EXPECT_EQ(r.status, kExitCancelled);
  // The question comes before the first decision, so nothing has been printed yet.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ローカルのフォルダーに、記録のあるファイルのほとんどがありません。\r\n" +
                                localDir.Path() + "/\r\n"))
      << r.err;
  // One question, then a line end of the command's own, since no typed Enter closes the line when
  // the input ends.
  EXPECT_TRUE(r.err.ends_with(kQuestion + "\n")) << r.err;
  EXPECT_EQ(Snapshot(removableDir.Path()), before);
}

// After a first sync the removable copy goes: the deletion prompt comes up.
// A question about one file also takes y! and n!: that answer for the rest of its kind,
// asked once. The run ends with its summary on stdout, under the decisions.
TEST_F(CliTest, AnAnswerForTheRestIsAskedOnceAndTheSummaryFollows) {
  for (const char* rel : {"a.txt", "b.txt", "c.txt"}) WriteFile(localDir.Path(), rel, "A", kT);
  // Gives the three files their stamps. Without those, files missing on the removable side would
  // be new local files and be copied.
  ASSERT_EQ(Sync("", true).status, kExitCompleted);
  for (const char* rel : {"a.txt", "b.txt", "c.txt"}) test::RemoveTree(removableDir / rel);
  Result r = Sync("n!\n");
  EXPECT_EQ(r.status, kExitCompleted);
  // Standard error ends right after the first question found in it, so there was no second one for
  // b.txt or c.txt.
  EXPECT_EQ(r.err.size(), r.err.find(kQuestion) + kQuestion.size()) << r.err;  // one question
  EXPECT_EQ(Snapshot(localDir.Path()), "a.txt=A\nb.txt=A\nc.txt=A\n");
  EXPECT_TRUE(r.summary.starts_with("  変更はありませんでした（確認したファイル 3 個、所要時間 ")) << r.summary;
  // "n!" holds for its own run only: the files are still missing on the removable side, and the
  // next run asks again.
  r = Sync("y!\n");
  EXPECT_EQ(r.status, kExitCompleted);
  EXPECT_EQ(Snapshot(localDir.Path()), "");
  EXPECT_TRUE(r.summary.starts_with(
      "  リムーバブル: コピー 0、更新 0、削除 0　ローカル: コピー 0、更新 0、削除 3\n"))
      << r.summary;
}

TEST_F(CliTest, PromptAnswersFromStdin) {
  struct Case {
    const char* input;
    int status;
    bool localKept;
    // A "no" repeats the decision with スキップ: in front and the run goes on to complete. A cancel
    // stops after the decision, with no completion line.
    std::string out;
    // An answer that is not understood, such as "what", repeats the question but not the message
    // above it, which makes 2. The Windows line end after いいえ does not spoil the answer.
    int questions;
  } cases[] = {
      {.input = "y\n", .status = kExitCompleted, .localKept = false,
       .out = "a.txt  削除\n" + kMaskedCompletion, .questions = 1},
      {.input = "はい\n", .status = kExitCompleted, .localKept = false,
       .out = "a.txt  削除\n" + kMaskedCompletion, .questions = 1},
      {.input = "what\nn\n", .status = kExitCompleted, .localKept = true,
       .out = "a.txt  削除\nスキップ:a.txt  削除\n" + kMaskedCompletion, .questions = 2},
      {.input = "いいえ\r\n", .status = kExitCompleted, .localKept = true,
       .out = "a.txt  削除\nスキップ:a.txt  削除\n" + kMaskedCompletion, .questions = 1},
      {.input = "c\n", .status = kExitCancelled, .localKept = true, .out = "a.txt  削除\n",
       .questions = 1},
      {.input = "キャンセル\n", .status = kExitCancelled, .localKept = true, .out = "a.txt  削除\n",
       .questions = 1},
      // The end of the input.
      {.input = "", .status = kExitCancelled, .localKept = true, .out = "a.txt  削除\n",
       .questions = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFile(localDir.Path(), "a.txt", "A", kT);
    // Each case starts without stamps. After a cancelled case the old stamp of a.txt would make
    // the first sync below ask about a deletion, instead of copying the file and completing.
    test::RemoveTree(prog / "p.ini");
    ASSERT_EQ(Sync("", true).status, kExitCompleted);
    test::RemoveTree(removableDir / "a.txt");
    const Result r = Sync(c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(MaskCompletion(r.out), c.out);
    std::string questions;
    for (int i = 0; i < c.questions; ++i) questions += kQuestion;
    // The message comes once and the question as often as it was asked. The last newline belongs
    // to the case with empty input alone.
    EXPECT_EQ(r.err, "リムーバブルで削除されています。\r\nローカルファイルを削除しますか？\r\na.txt\n" +
                         questions + (c.input[0] ? "" : "\n"));
    EXPECT_EQ(Snapshot(localDir.Path()), c.localKept ? "a.txt=A\n" : "");
  }
}

TEST_F(CliTest, WhichWinsPromptBreaksEveryLineOnTheTerminal) {
  WriteFile(localDir.Path(), "a.txt", "L", kT);
  // With no profile there are no stamps, so both files count as new. Their times lie 5 seconds
  // apart, which lets the expected text show which time belongs to which side.
  WriteFile(removableDir.Path(), "a.txt", "R", kT + 5);
  const Result r = Sync("n\n", true);
  EXPECT_EQ(r.status, kExitCompleted);
  EXPECT_EQ(MaskCompletion(r.out), "a.txt  ローカルへ更新\n" + kMaskedCompletion);
  // Each break inside the message has to be a full \r\n: a bare \r would make a terminal write the
  // next line over the one before.
  EXPECT_EQ(r.err, "両方で新規に作成されているファイルです。\r\nどちらを優先しますか？\r\na.txt\r\n"
                   "はい： ローカル -> リムーバブル　" + FormatDateTime(DateFromUnix(kT)) +
                       "\r\nいいえ： リムーバブル -> ローカル" + FormatDateTime(DateFromUnix(kT + 5)) +
                       "\n" + kQuestion);
  // "No" chooses the second direction of the message, so the removable text R replaces L.
  EXPECT_EQ(ReadFile(localDir / "a.txt"), "R");
}

TEST_F(CliTest, ProfileProblemsExitWithTwo) {
  struct Case {
    const char* name;
    std::string profile;  // empty: no profile file
    const char* mentions;
  } cases[] = {
      {.name = "NoProfile", .profile = "", .mentions = "プロファイルが見つかりません"},
      {.name = "NoLocal", .profile = "[Path]\r\nRemove=/tmp/x/\r\n", .mentions = "[Path] Local"},
      {.name = "NoRemove", .profile = "[Path]\r\nLocal=/tmp/x/\r\n", .mentions = "[Path] Remove"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the profile of the case before, and for NoProfile makes sure that there is none.
    test::RemoveTree(prog / "p.ini");
    if (!c.profile.empty()) Profile(c.profile);
    const Result r = Sync();
    EXPECT_EQ(r.status, kExitBadArguments);
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
  }
  // A profile folder that does not exist is told apart from a profile missing in an existing
  // folder.
  const Result r = Cli({"--profile-dir", prog / "missing", "p"});
  EXPECT_EQ(r.status, kExitBadArguments);
  EXPECT_NE(r.err.find("プロファイルのフォルダーが見つかりません"), std::string::npos);
}

TEST_F(CliTest, ProfileDirOptionChoosesTheFolder) {
  TempDir other;
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  // The folder options use the form with an equals sign here. After "--" a word with a leading
  // dash is no longer an option, so the profile is called "-p" and its file "-p.ini".
  const Result r = Cli({"--profile-dir=" + other.Path(), "--local=" + localDir.Path(),
                        "--removable=" + removableDir.Path(), "--", "-p"});
  EXPECT_EQ(r.status, kExitCompleted);
  EXPECT_TRUE(ReadFile(other / "-p.ini").starts_with("[Path]\r\n"));
  EXPECT_EQ(Snapshot(prog.Path()), "");
}

TEST_F(CliTest, FailedRunExitsWithOneAndPrintsTheDetail) {
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + removableDir.Path() +
          "/\r\n");
  // The run has a single file to copy, and that copy meets the error.
  fs.FailAt(FsOp::CopyFile, 0, EIO);
  const Result r = Sync();
  EXPECT_EQ(r.status, kExitFailed);
  const std::string where = "  リムーバブル： a.txt";
  // Standard output shows the decision, then the failure with its number and place, and no
  // completion line. Standard error repeats only the detail. The description is looked up by
  // number, so a new wording does not break the test.
  EXPECT_EQ(r.out, "a.txt  リムーバブルへコピー\na.txt  コピーに失敗したため同期を中止しました  [57] " +
                       DescriptionOf(57) + where + "\n");
  EXPECT_EQ(r.err, "  [57] " + DescriptionOf(57) + where + "\n");
  EXPECT_EQ(events.entries.size(), 1u);
}

TEST_F(CliTest, RefusedRootsExitWithTwo) {
  Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + localDir.Path() + "/\r\n");
  const Result r = Sync();
  // One folder given for both sides counts as a wrong argument, not as a failed run, and is
  // refused before any decision.
  EXPECT_EQ(r.status, kExitBadArguments);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("ローカルとリムーバブルが同じフォルダーです。\r\n")) << r.err;
}

TEST_F(CliTest, FolderThatCannotBeMadeExitsWithThree) {
  Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + removableDir.Path() +
          "/new/\r\n");
  // The folder "new" is missing although its parent exists, so the run tries to make it and is
  // denied.
  fs.FailAt(FsOp::MakeFolder, 0, EACCES);
  const Result r = Sync();
  // A run that cannot get its folder ready ends with the status of a cancelled one. The reason
  // stands on standard error as number and description.
  EXPECT_EQ(r.status, kExitCancelled);
  EXPECT_EQ(r.err, "70:" + DescriptionOf(70) + "\n");
}

TEST_F(CliTest, BusyProfileExitsWithTwo) {
  Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + removableDir.Path() + "/\r\n");
  WriteFile(localDir.Path(), "a.txt", "A", kT);
  // The path is built from the same folder and name that the run uses, so both meet at one lock.
  // They share a process too, so the lock has to keep out a second holder within it.
  std::unique_ptr<RunLock> held = TryAcquireRunLock(RunLockPathFor(prog.Path(), "p"));
  ASSERT_TRUE(held);
  Result r = Sync();
  EXPECT_EQ(r.status, kExitBadArguments);
  EXPECT_EQ(r.err, "このプロファイルは別の同期処理で使用中です。\r\n終わってから、もう一度実行してください。\n");
  EXPECT_EQ(Snapshot(removableDir.Path()), "");
  // Dropping the lock is enough: the same profile runs at once, with nothing else to tidy up.
  held.reset();
  r = Sync();
  EXPECT_EQ(r.status, kExitCompleted);
}

// The drive of a paired profile: folders of a desktop mount folder listed in a mount
// table of the test's own, named to the run through the environment.
class CliDriveTest : public CliTest {
 protected:
  CliDriveTest() {
    // Lists the root file system alone, so the stick begins as not mounted.
    WriteFile(base.Path(), "mountinfo", "22 1 8:1 / / rw - ext4 /dev/root rw\n");
    setenv("TESS_MOUNTINFO", (base.Path() + "/mountinfo").c_str(), 1);
    setenv("TESS_MEDIA_DIRS", (base.Path() + "/media").c_str(), 1);
    // The profile is already paired: it carries the id that MountStick writes to the marker, and
    // the folder inside the drive that, joined to the mount point, gives Work().
    Profile("[Path]\r\nLocal=" + localDir.Path() + "/\r\nRemove=" + Work() +
            "\r\nDriveId=" + std::string(kId) + "\r\nDriveLabel=STICK\r\nDriveFolder=work/\r\n");
    WriteFile(localDir.Path(), "a.txt", "A", kT);
  }
  ~CliDriveTest() override {
    // The environment belongs to the whole test process, so a value left here would reach the
    // tests that follow.
    unsetenv("TESS_MOUNTINFO");
    unsetenv("TESS_MEDIA_DIRS");
  }
  std::string Work() const { return base.Path() + "/media/STICK/work/"; }
  void MountStick() {
    // The marker is written before the table lists the drive. A waiting command may look at any
    // moment, and must not find the drive listed without its id.
    WriteFile(Work(), kDriveMarkerName, std::string("id=") + kId + "\n");
    // Nothing is really mounted: a line in the table turns the plain folder into a mount point for
    // the run.
    WriteFile(base.Path(), "mountinfo",
              "22 1 8:1 / / rw - ext4 /dev/root rw\n40 22 8:17 / " + base.Path() +
                  "/media/STICK rw - vfat test-drive rw\n");
  }
  static constexpr const char* kId = "0123456789abcdef0123456789abcdef";
  TempDir base;
};

TEST_F(CliDriveTest, ADriveThatIsNotConnectedExitsWithFiveAndWritesNothing) {
  const Result r = Sync();
  EXPECT_EQ(r.status, kExitDriveNotConnected);
  EXPECT_NE(r.err.find("ドライブ「STICK」が接続されていません。"), std::string::npos) << r.err;
  // No folder was made where the drive would be mounted. Otherwise files would collect on the
  // local disk under the drive's path.
  EXPECT_EQ(Snapshot(base.Path() + "/media"), "");
}

TEST_F(CliDriveTest, WaitDriveRunsOnceThePairedDriveIsMounted) {
  Result r{};
  // The stick is mounted once the command has said that it waits, not after some time.
  // A command that ends without waiting lets the test go on to its checks.
  std::promise<void> waiting;
  bool said = false;  // touched by the command's thread only
  std::thread cli([&] {
    // The callback runs on the thread of the command. It looks for the message in all the error
    // text so far and may be called again after finding it; a second set_value would throw, which
    // the flag prevents.
    r = Cli({"--wait-drive", "p"}, "", [&](const std::string& err) {
      if (!said && err.find("の接続を待っています") != std::string::npos) {
        said = true;
        waiting.set_value();
      }
    });
    if (!said) waiting.set_value();
  });
  // Mounting has to come after this wait, or the command could find the drive at once and never
  // report that it waits.
  waiting.get_future().wait();
  MountStick();
  // The other thread fills r, so it may be read only after the join.
  cli.join();
  EXPECT_EQ(r.status, kExitCompleted) << r.err;
  // The exact text shows that the wait is announced once, however often the command looks for the
  // drive.
  EXPECT_EQ(r.err, "ドライブ「STICK」の接続を待っています: " + Work() + "\n");
  EXPECT_EQ(ReadFile(Work() + "a.txt"), "A");
}

}  // namespace
}  // namespace tess::cli
