/*
 * Keeps one per-user number as text in an INI settings file, with reader and writer each opening
 * their own short-lived QSettings on the same key.
 */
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
  // The text is returned unparsed, so a hand-edited value reaches the caller, who must check it
  // before using it as an index.
  return settings.value(Key(), QStringLiteral("-1")).toString();
}

void WritePrevActive(int index) {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromLatin1(kSettingsApp));
  settings.setValue(Key(), QString::number(index));
  // setValue only changes the value in memory; sync writes it out now, so that status() below
  // reflects this write.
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

}  // namespace tess
