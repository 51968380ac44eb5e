/*
 * Loads Qt's own Japanese catalogue into the application and keeps fixed captions for Yes, No,
 * Cancel and OK, for buttons the catalogue leaves in English. A text counts as translated as soon
 * as it holds one non-ASCII character; the texts are not otherwise examined. Buttons travel as int
 * values of QDialogButtonBox's standard buttons, and an unlisted one yields an empty caption,
 * which EnsureJapaneseText takes as a sign to leave the button alone.
 */
#include "ui/translations.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QTranslator>

namespace tess {

bool InstallQtJapanese(QCoreApplication& app) {
  // Owned by the application, so that it lives as long as the texts are used.
  auto* translator = new QTranslator(&app);
  if (!translator->load(QStringLiteral("qtbase_ja"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // Without this the unloaded translator would stay a child of the application until exit.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

QString JapaneseButtonText(int standardButton) {
  switch (standardButton) {
    case QDialogButtonBox::Yes:
      return QString::fromUtf8("はい(&Y)");
    case QDialogButtonBox::No:
      return QString::fromUtf8("いいえ(&N)");
    case QDialogButtonBox::Cancel:
      return QString::fromUtf8("キャンセル");
    case QDialogButtonBox::Ok:
      return QStringLiteral("OK");
    default:
      return {};
  }
}

namespace {

bool IsAscii(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() > 0x7f) return false;
  }
  return true;
}

}  // namespace

QString QtStandardButtonText(int standardButton) {
  const char* english = standardButton == QDialogButtonBox::Yes      ? "&Yes"
                        : standardButton == QDialogButtonBox::No     ? "&No"
                        : standardButton == QDialogButtonBox::Cancel ? "Cancel"
                                                                     : "OK";
  // Other buttons than Yes, No and Cancel are also looked up as "OK"; if that comes back in ASCII,
  // the fallback still goes by the real button and may be empty.
  const QString qt = QCoreApplication::translate("QPlatformTheme", english);
  return IsAscii(qt) ? JapaneseButtonText(standardButton) : qt;
}

void EnsureJapaneseText(QAbstractButton& button, int standardButton) {
  if (!IsAscii(button.text())) return;  // translated already
  const QString japanese = JapaneseButtonText(standardButton);
  if (!japanese.isEmpty() && japanese != button.text()) button.setText(japanese);
}

}  // namespace tess
