// The start-up tests' QApplication, named as the test program.
#include "support/qt_env.h"

TESS_QT_TEST_ENVIRONMENT("tess_app_tests");
