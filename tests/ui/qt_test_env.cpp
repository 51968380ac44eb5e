// One QApplication for the window tests, on the offscreen platform, with the per-user
// settings redirected into a temporary folder so that no test touches the user's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

#include "support/tree.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    settingsDir_ = std::make_unique<tess::test::TempDir>();
    const QString dir = QString::fromStdString(settingsDir_->Path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    settingsDir_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "tess_ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<tess::test::TempDir> settingsDir_;
  std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
