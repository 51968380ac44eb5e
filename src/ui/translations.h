#pragma once
// Qt's own Japanese texts: the standard buttons of the message and input boxes (はい,
// いいえ, キャンセル, OK) and the other texts Qt itself shows. The window's own texts are
// Japanese already.

#include <QString>

class QAbstractButton;
class QCoreApplication;

namespace tess {

// Installs Qt's Japanese translation from Qt's translations folder (Debian:
// qt6-translations-l10n). False when it is not installed; the prompter then sets the
// button texts itself (JapaneseButtonText).
bool InstallQtJapanese(QCoreApplication& app);

// The text a standard button shows when Qt's translation left it in English: "はい",
// "いいえ", "キャンセル", "OK", with the mnemonic letter of the English text.
// Empty for a button this program does not use.
QString JapaneseButtonText(int standardButton);

// The text of a standard button: Qt's translated one when it is Japanese, else
// JapaneseButtonText.
QString QtStandardButtonText(int standardButton);

// Sets the Japanese text on a standard button whose text is still the untranslated one
// (all ASCII).
void EnsureJapaneseText(QAbstractButton& button, int standardButton);

}  // namespace tess
