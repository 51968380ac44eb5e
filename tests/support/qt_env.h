#pragma once
// One QApplication per test program, on the offscreen platform unless a platform is set,
// with the per-user settings redirected into a temporary folder so that no test touches
// the user's own. A test program registers it once with TESS_QT_TEST_ENVIRONMENT(name).

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <memory>
#include <string>

#include "support/tree.h"

namespace tess::test {

class QtEnvironment : public ::testing::Environment {
 public:
  explicit QtEnvironment(std::string programName) : name_(std::move(programName)) {}
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    settingsDir_ = std::make_unique<TempDir>();
    const QString dir = QString::fromStdString(settingsDir_->Path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    // The run logs of the windows' runs go there as well.
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(settingsDir_->Path() + "/state"));
    argv_[0] = name_.data();
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    settingsDir_.reset();
  }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<TempDir> settingsDir_;
  std::unique_ptr<QApplication> app_;
};

}  // namespace tess::test

#define TESS_QT_TEST_ENVIRONMENT(name)                                 \
  [[maybe_unused]] static ::testing::Environment* const kQtEnvironment = \
      ::testing::AddGlobalTestEnvironment(new ::tess::test::QtEnvironment(name))
