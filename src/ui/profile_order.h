#pragma once
// The order of the profile list: a fixed collation that does not depend on the locale.
// Names compare without regard to case first (Qt's locale-independent case folding),
// then with regard to case (UTF-16 code unit order), then by their exact bytes (two
// file names that show the same text). So "alpha" < "Beta" < "beta" < "gamma".

#include <QByteArray>
#include <QString>

namespace tess {

bool ProfileNameLess(const QString& a, const QByteArray& rawA, const QString& b,
                     const QByteArray& rawB);

}  // namespace tess
