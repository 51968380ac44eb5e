#include "ui/prev_active.h"

#include <QSettings>

#include "platform/error.h"

namespace tess {

namespace {

QString Key() {
  return QString::fromLatin1(kSettingsSection) + QLatin1Char('/') +
         QString::fromLatin1(kPrevActiveKey);
}

}  // namespace

QString ReadPrevActive() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromLatin1(kSettingsApp));
  return settings.value(Key(), QStringLiteral("-1")).toString();
}

void WritePrevActive(int index) {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromLatin1(kSettingsApp));
  settings.setValue(Key(), QString::number(index));
  settings.sync();
  // A setting that did not reach the disk is a failed write like any other.
  switch (settings.status()) {
    case QSettings::NoError:
      return;
    case QSettings::AccessError:
      RaiseError(kErrPermissionDenied);
    case QSettings::FormatError:
      RaiseError(kErrPathFileAccess);
  }
  RaiseError(kErrPathFileAccess);
}

std::optional<int> ToInt16(const QString& text) {
  const QString t = text.trimmed();
  int i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  if (i == t.size()) return std::nullopt;
  long long value = 0;
  for (; i < t.size(); ++i) {
    const QChar c = t[i];
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    value = value * 10 + (c.unicode() - '0');
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace tess
