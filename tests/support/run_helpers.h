#pragma once
// What many tests of a run share: the fixed moment their files are dated from, a stamp's
// text for a moment, the log pane's fixed texts and lines, a fresh read of a stamp, a
// time-zone scope, and EXPECT_ERROR_VALUE, an assertion on a raised ErrorValue that
// says what came instead.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/run_texts.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "profiles/profile_store.h"
#include "support/engine_fixture.h"

namespace tess::test {

// 2026-01-01 00:00:00 UTC: every file time of a scenario is kT + n.
inline constexpr int64_t kT = 1767225600;

// The stamp text a run stores for a file last written at unix time t.
inline std::string StampAt(int64_t t) { return FormatDateTime(DateFromUnix(t)); }

// The stamp section's lines that stamp each of rels at unix time t.
inline std::string StampLines(const std::vector<std::string>& rels, int64_t t) {
  std::string lines;
  for (const auto& rel : rels) lines += rel + "=" + StampAt(t) + "\r\n";
  return lines;
}

// The log pane's head lines; the moment of the run follows them.
inline const std::string kCompletionHead = kCompletion;
inline const std::string kStopHead = kStopped;
// Log lines for names a run leaves out.
inline const std::string kClash = "  大文字と小文字だけが違う同名のファイルがあるため同期しません";
inline const std::string kUnstorable = "  この名前はプロファイルに記録できないため同期しません";

// The lines of a log pane's text below its completion line (when it has one), oldest
// first: the pane puts each new line on top.
inline std::vector<std::string> PaneLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos) eol = text.size();
    lines.insert(lines.begin(), text.substr(pos, eol - pos));
    pos = eol + 2;
  }
  if (!lines.empty() && lines.back().starts_with(kCompletionHead)) lines.pop_back();
  return lines;
}

// The stamp text of rel as a fresh reader of the fixture's current profile finds it on
// disk (not the run's parsed copy); "" when it has none.
inline std::string FreshStampOf(const EngineFixture& f, const std::string& rel) {
  ProfileStore fresh(RealFileSystem(), f.programDir.Path(), [&f] { return f.profileName; });
  return fresh.ReadStampText(rel);
}

// Sets TZ for one scope and puts the one before back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

// Runs f and gives the ErrorValue it raised, or nothing when it returned; any other
// exception passes through.
inline std::optional<ErrorValue> ErrorRaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const ErrorValue& e) {
    return e;
  }
  return std::nullopt;
}

// Runs run in a child process and waits for it: true when the child was killed (by a
// hook of a fault file system, say, at a chosen call), false when run returned.
inline bool KilledInChild(const std::function<void()>& run) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    run();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFSIGNALED(status);
}

// Kills a run at each call in turn of the operations ops of fs: for at = 1, 2, ... setUp()
// builds the scenario afresh, run() runs in a child killed at the at-th call of any of
// ops, and check(killed) looks at what it left, with fs's hooks gone. Ends after the
// first run that no kill reached, or at a fatal failure; a failure when a kill reaches
// call limit (the scenario never gets through). what names the calls in the trace.
inline void KillAtEachCall(FaultInjectingFileSystem& fs, const std::vector<FsOp>& ops,
                           const std::string& what, int limit,
                           const std::function<void()>& setUp, const std::function<void()>& run,
                           const std::function<void(bool killed)>& check) {
  for (int at = 1;; ++at) {
    SCOPED_TRACE("killed at " + what + " " + std::to_string(at));
    setUp();
    if (::testing::Test::HasFatalFailure()) return;
    fs.Clear();
    int calls = 0;
    for (FsOp op : ops)
      fs.OnCall(op, [&](const std::string&) {
        if (++calls == at) kill(getpid(), SIGKILL);
      });
    const bool killed = KilledInChild(run);
    fs.Clear();
    check(killed);
    if (::testing::Test::HasFatalFailure() || !killed) return;
    ASSERT_LT(at, limit);
  }
}

// A statement to run, with its text for the failure message.
struct Statement {
  const char* text;
  std::function<void()> run;
};

// The check behind EXPECT_ERROR_VALUE: the statement raises an ErrorValue with this
// number, source and (when given) description; otherwise says what it did instead.
inline ::testing::AssertionResult RaisesErrorValue(
    const Statement& stmt, int32_t number, std::string_view source,
    std::optional<std::string_view> description = std::nullopt) {
  std::ostringstream got;
  try {
    stmt.run();
    got << "returned normally";
  } catch (const ErrorValue& e) {
    if (e.Number() == number && e.Source() == source &&
        (!description || e.Description() == *description))
      return ::testing::AssertionSuccess();
    got << "raised " << e.Number() << " from \"" << e.Source() << "\" (" << e.Description()
        << ")";
  } catch (const std::exception& e) {
    got << "raised another exception: " << e.what();
  } catch (...) {
    got << "raised something that is not an exception";
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << stmt.text << "\n  expected ErrorValue " << number << " from \"" << source << "\"";
  if (description) failure << " (" << *description << ")";
  return failure << "\n  but it " << got.str();
}

inline ::testing::AssertionResult RaisesErrorValueFormat(const char*, const char*, const char*,
                                                         const Statement& stmt, int32_t number,
                                                         std::string_view source) {
  return RaisesErrorValue(stmt, number, source);
}
inline ::testing::AssertionResult RaisesErrorValueFormat(const char*, const char*, const char*,
                                                         const char*, const Statement& stmt,
                                                         int32_t number, std::string_view source,
                                                         std::string_view description) {
  return RaisesErrorValue(stmt, number, source, description);
}

}  // namespace tess::test

// Runs stmt and expects it to raise an ErrorValue with that number and source (the
// whole tag chain); on failure prints what stmt raised instead, or that it returned.
// Takes a streamed message like any EXPECT_. A stmt with a comma outside parentheses
// goes in parentheses.
#define EXPECT_ERROR_VALUE(stmt, number, source)                                         \
  EXPECT_PRED_FORMAT3(::tess::test::RaisesErrorValueFormat,                              \
                      (::tess::test::Statement{#stmt, [&]() -> void { stmt; }}), (number), \
                      (source))

// The same, and the description must match too.
#define EXPECT_ERROR_VALUE_DESCRIBED(stmt, number, source, description)                  \
  EXPECT_PRED_FORMAT4(::tess::test::RaisesErrorValueFormat,                              \
                      (::tess::test::Statement{#stmt, [&]() -> void { stmt; }}), (number), \
                      (source), (description))
