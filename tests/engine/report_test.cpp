/*
 * Checks how one message reaches the user: AddLogLine puts a line above the earlier ones in the
 * log pane, and ReportError turns an ErrorValue into one text for the event log and, on request, a
 * message box. Recording doubles take the place of pane, event log and prompter, so the tests read
 * back what was written. A throwing pane must not disturb the caller of AddLogLine, and the error
 * text must keep its exact form, since it is compared whole.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/error.h"
#include "support/fakes.h"

namespace tess {
namespace {

using test::RecordingEventLog;
using test::RecordingLogPane;
using test::ScriptedPrompter;

// Each call prefixes its line with a CRLF at the end and repaints once, so two calls give two
// repaints.
TEST(AddLogLine, PutsTheLineOnTopAndRepaints) {
  RecordingLogPane pane;
  AddLogLine(pane, "a.txt  リムーバブルへコピー");
  AddLogLine(pane, "b.txt  ローカルへコピー");
  EXPECT_EQ(pane.Text(), "b.txt  ローカルへコピー\r\na.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(pane.Repaints(), 2);
}

// A pane that fails in both steps: the writer still returns normally and still tries to
// repaint after a failed prefix.
class FailingPane : public LogPane {
 public:
  void SetText(const std::string&) override {}
  void PrefixText(const std::string&) override { throw std::runtime_error("prefix"); }
  void Repaint() override {
    // Counted before the throw, so the attempt shows even though it fails.
    ++repaints;
    throw ErrorValue(kErrDeviceIO, "pane", "x");
  }
  int repaints = 0;
};

TEST(AddLogLine, SwallowsEveryFailureOfThePane) {
  FailingPane pane;
  EXPECT_NO_THROW(AddLogLine(pane, "x"));
  EXPECT_EQ(pane.repaints, 1);
}

struct ReportCase {
  const char* name;
  int32_t number;
  std::string source;
  std::string description;
  std::string expected;
};

class ReportErrorCases : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportErrorCases, SplitsTheSourceAtItsLastTag) {
  const ReportCase& c = GetParam();
  RecordingEventLog events;
  ScriptedPrompter prompt;
  // The box gets the text from the first "  [" on, without title or source: for OneTag that is "
  // [76] パスが見つかりません。".
  const std::string detail = c.expected.substr(c.expected.find("  ["));
  const std::string got =
      ReportError(events, prompt, ErrorValue(c.number, c.source, c.description), "同期処理", true);
  EXPECT_EQ(got, c.expected);
  ASSERT_EQ(events.entries.size(), 1u);
  EXPECT_EQ(events.entries[0], c.expected);
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, detail);
  EXPECT_EQ(prompt.calls[0].title, "Tessarine");
  EXPECT_EQ(prompt.calls[0].icon, MsgIcon::Critical);
  EXPECT_EQ(prompt.calls[0].buttons, MsgButtons::Ok);
}

// The part of the source before its last '>' joins the title with '>', and the rest follows "<=":
// x>y>z gives 同期処理>x>y<=z, a> leaves nothing after "<=", and a source without '>' puts "<=" right
// behind the title. The lambda's names become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sources, ReportErrorCases,
    ::testing::Values(
        ReportCase{.name = "ThreeListingLevels", .number = 57,
                   .source = "GetFileList>GetFileList>GetFileList>Tessarine",
                   .description = "デバイス I/O エラーです。",
                   .expected = "同期処理>GetFileList>GetFileList>GetFileList<=Tessarine  [57] "
                               "デバイス I/O エラーです。"},
        ReportCase{.name = "OneTag", .number = 76, .source = "Crypt>Tessarine",
                   .description = "パスが見つかりません。",
                   .expected = "同期処理>Crypt<=Tessarine  [76] パスが見つかりません。"},
        ReportCase{.name = "NoTag", .number = 13, .source = "Tessarine",
                   .description = "型が一致しません。",
                   .expected = "同期処理<=Tessarine  [13] 型が一致しません。"},
        ReportCase{.name = "NegativeNumber", .number = kErrLongValue, .source = "Tessarine",
                   .description = "長いパスには対応していません。",
                   .expected = "同期処理<=Tessarine  [-2147221504] 長いパスには対応していません。"},
        ReportCase{.name = "EmptySource", .number = 5, .source = "", .description = "d",
                   .expected = "同期処理<=  [5] d"},
        ReportCase{.name = "TagAtTheEnd", .number = 5, .source = "a>", .description = "d",
                   .expected = "同期処理>a<=  [5] d"},
        ReportCase{.name = "OriginHoldsNoTagButTheLastSplits", .number = 5, .source = "x>y>z",
                   .description = "d", .expected = "同期処理>x>y<=z  [5] d"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last argument, false, holds back the box alone; the text is still built, returned and logged
// once.
TEST(ReportError, WithoutBoxOnlyLogs) {
  RecordingEventLog events;
  ScriptedPrompter prompt;
  const std::string got =
      ReportError(events, prompt, ErrorValue(53, "Tessarine", "ファイルが見つかりません。"),
                  "題", false);
  EXPECT_EQ(got, "題<=Tessarine  [53] ファイルが見つかりません。");
  EXPECT_EQ(events.entries.size(), 1u);
  EXPECT_TRUE(prompt.calls.empty());
}

}  // namespace
}  // namespace tess
