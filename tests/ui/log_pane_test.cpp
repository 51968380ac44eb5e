// The log pane: exact text, text on top, bounded repaints.

#include <gtest/gtest.h>

#include <QEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QScrollBar>
#include <QTextDocument>

#include "engine/report.h"
#include "ui/log_pane.h"

namespace tess::test {
namespace {

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(LogPaneTest, KeepsTheExactTextWithNewestOnTop) {
  QPlainTextEdit edit;
  QtLogPane pane(edit);
  pane.SetText("old\r\n");
  pane.SetText("");
  EXPECT_EQ(pane.Text(), "");
  AddLogLine(pane, "a.txt  リムーバブルへコピー");
  AddLogLine(pane, "b\rc.txt  ローカルへコピー");  // a lone CR in a name stays a lone CR
  pane.PrefixText("スキップ:");
  pane.PrefixText("  同期完了!! 2024/01/02 03:04:05\r\n");
  EXPECT_EQ(pane.Text(),
            "  同期完了!! 2024/01/02 03:04:05\r\nスキップ:b\rc.txt  ローカルへコピー\r\n"
            "a.txt  リムーバブルへコピー\r\n");
  EXPECT_EQ(pane.Bytes(), pane.Text().size());
  pane.Flush();
  // On screen every line end is a line break, the newest line first.
  EXPECT_EQ(edit.document()->firstBlock().text(), QString::fromUtf8("  同期完了!! 2024/01/02 03:04:05"));
  EXPECT_EQ(edit.toPlainText(),
            QString::fromUtf8("  同期完了!! 2024/01/02 03:04:05\nスキップ:b\nc.txt  ローカルへコピー\n"
                              "a.txt  リムーバブルへコピー\n"));
  pane.SetText("x\r\ny");
  EXPECT_EQ(pane.Text(), "x\r\ny");
  EXPECT_EQ(edit.toPlainText(), "x\ny");
}

TEST(LogPaneTest, RepaintsAtMostEveryIntervalAndFlushAlwaysPaints) {
  QPlainTextEdit edit;
  edit.resize(300, 200);
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  QCoreApplication::processEvents();
  PaintCounter counter;
  edit.viewport()->installEventFilter(&counter);

  QtLogPane pane(edit);
  int64_t now = 1000;
  pane.SetClock([&] { return now; });
  pane.PrefixText("1\r\n");
  pane.Repaint();  // the first one paints
  EXPECT_EQ(pane.Paints(), 1);
  const int afterFirst = counter.paints;
  EXPECT_GE(afterFirst, 1);  // painted at once, without an event loop
  EXPECT_EQ(edit.toPlainText(), "1\n");
  now += QtLogPane::kRepaintIntervalMs - 1;
  pane.PrefixText("2\r\n");
  pane.Repaint();
  EXPECT_EQ(pane.Paints(), 1);
  EXPECT_EQ(counter.paints, afterFirst);
  EXPECT_FALSE(pane.Current());
  EXPECT_EQ(edit.toPlainText(), "1\n");  // the document follows with the next paint
  now += 1;
  pane.PrefixText("3\r\n");
  pane.Repaint();
  EXPECT_EQ(pane.Paints(), 2);
  EXPECT_GT(counter.paints, afterFirst);
  EXPECT_TRUE(pane.Current());
  EXPECT_EQ(edit.toPlainText(), "3\n2\n1\n");
  const int beforeFlush = counter.paints;
  pane.PrefixText("4\r\n");
  pane.Flush();  // the end of a run shows the last line whatever the time
  EXPECT_EQ(pane.Paints(), 3);
  EXPECT_GT(counter.paints, beforeFlush);
  EXPECT_EQ(edit.toPlainText(), "4\n3\n2\n1\n");
  EXPECT_EQ(pane.Text(), "4\r\n3\r\n2\r\n1\r\n");
  edit.viewport()->removeEventFilter(&counter);
}

TEST(LogPaneTest, StaysAtTheTopWhileLinesComeIn) {
  QPlainTextEdit edit;
  edit.resize(300, 100);
  edit.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
  QtLogPane pane(edit);
  for (int i = 0; i < 500; ++i) {
    AddLogLine(pane, "line " + std::to_string(i));
    if (i % 7 == 0) pane.Flush();  // many insertions at the top, some of several lines
  }
  pane.Flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(edit.verticalScrollBar()->value(), edit.verticalScrollBar()->minimum());
  EXPECT_EQ(edit.document()->firstBlock().text(), "line 499");
  EXPECT_EQ(edit.document()->blockCount(), 501);  // 500 lines and the empty one after the last CR LF
}

}  // namespace
}  // namespace tess::test
