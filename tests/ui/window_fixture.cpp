/*
 * Replaces the profile combo box's text through simulated key presses.
 */
#include "window_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace tess::test {

void WindowTest::TypeProfile(const std::string& text) {
  QLineEdit* edit = window->cmbEnviron->lineEdit();
  edit->selectAll();
  if (text.empty()) {
    // Typing an empty string sends no keys, which would leave the selected text in place.
    QTest::keyClick(edit, Qt::Key_Delete);
  } else {
    QTest::keyClicks(edit, QString::fromStdString(text));
  }
}

}  // namespace tess::test
