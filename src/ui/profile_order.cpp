#include "ui/profile_order.h"

namespace tess {

bool ProfileNameLess(const QString& a, const QByteArray& rawA, const QString& b,
                     const QByteArray& rawB) {
  if (const int c = QString::compare(a, b, Qt::CaseInsensitive); c != 0) return c < 0;
  // An upper-case letter sorts before its lower-case form.
  if (const int c = QString::compare(a, b, Qt::CaseSensitive); c != 0) return c < 0;
  return rawA < rawB;
}

}  // namespace tess
