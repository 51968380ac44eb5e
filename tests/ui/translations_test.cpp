// Japanese texts on every box's buttons: from Qt's own translation, or set by the
// prompter where the translation is not installed.

#include "ui/translations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <functional>

#include "ui/qt_prompter.h"

namespace tess::test {
namespace {

// A button's caption as the user reads it: no mnemonic marks.
QString Shown(const QString& text) {
  QString s = text;
  s.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
  s.remove(QLatin1Char('&'));
  return s.trimmed();
}

// The captions of the buttons of the modal box that the prompter shows, read while
// it is up; the box is then answered with Escape.
QStringList CaptionsOfBox(const std::function<void(QtPrompter&)>& show) {
  QStringList captions;
  QTimer::singleShot(0, [&] {
    std::function<void()> look = [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        QTimer::singleShot(0, look);
        return;
      }
      for (QDialogButtonBox* box : modal->findChildren<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons()) captions << Shown(b->text());
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    };
    look();
  });
  QtPrompter prompter(nullptr);
  show(prompter);
  captions.sort();
  return captions;
}

QStringList Sorted(QStringList list) {
  list.sort();
  return list;
}

void ExpectJapaneseButtons() {
  EXPECT_EQ(CaptionsOfBox([](QtPrompter& p) {
              p.MessageBox("q", "Tessarine", MsgIcon::Information, MsgButtons::YesNoCancel, 0);
            }),
            Sorted({QString::fromUtf8("はい"), QString::fromUtf8("いいえ"),
                    QString::fromUtf8("キャンセル")}));
  EXPECT_EQ(CaptionsOfBox([](QtPrompter& p) {
              p.MessageBox("q", "Tessarine", MsgIcon::Question, MsgButtons::OkCancel, 0);
            }),
            Sorted({QStringLiteral("OK"), QString::fromUtf8("キャンセル")}));
  EXPECT_EQ(CaptionsOfBox([](QtPrompter& p) { p.InputBox("p", "t", ""); }),
            Sorted({QStringLiteral("OK"), QString::fromUtf8("キャンセル")}));
}

TEST(TranslationsTest, ButtonsAreJapaneseWithoutQtsTranslation) {
  ExpectJapaneseButtons();
}

TEST(TranslationsTest, ButtonsAreJapaneseWithQtsTranslation) {
  if (!InstallQtJapanese(*QCoreApplication::instance())) {
    GTEST_SKIP() << "Qt's Japanese translation is not installed (qt6-translations-l10n)";
  }
  // Qt's own text, not the fallback: the translation really is in use.
  EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
  ExpectJapaneseButtons();
}

// Ctrl+C in a box copies its title, text and buttons as the user reads them.
TEST(TranslationsTest, CtrlCCopiesTheBoxWithItsButtons) {
  QGuiApplication::clipboard()->clear();
  QTimer::singleShot(0, [] {
    std::function<void()> look = [&look] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) {
        QTimer::singleShot(0, look);
        return;
      }
      QTest::keyClick(modal, Qt::Key_C, Qt::ControlModifier);
      QTest::keyClick(modal, Qt::Key_Escape);
    };
    look();
  });
  QtPrompter prompter(nullptr);
  EXPECT_EQ(prompter.MessageBox("line 1\rline 2", "Tessarine", MsgIcon::Information,
                                MsgButtons::YesNoCancel, 0),
            MsgResult::Cancel);
  const QString copied = QGuiApplication::clipboard()->text();
  const QString line = QStringLiteral("---------------------------\n");
  const QStringList parts = copied.split(line, Qt::SkipEmptyParts);
  ASSERT_EQ(parts.size(), 3) << copied.toStdString();
  EXPECT_EQ(parts[0], QStringLiteral("Tessarine\n"));
  EXPECT_EQ(parts[1], QStringLiteral("line 1\nline 2\n"));
  QStringList buttons;
  for (const QString& b : parts[2].trimmed().split(QStringLiteral("   "))) buttons << Shown(b);
  EXPECT_EQ(Sorted(buttons), Sorted({QString::fromUtf8("はい"), QString::fromUtf8("いいえ"),
                                     QString::fromUtf8("キャンセル")}));
}

}  // namespace
}  // namespace tess::test
