// The window tests' QApplication, named as the test program.
#include "support/qt_env.h"

TESS_QT_TEST_ENVIRONMENT("tess_ui_tests");
