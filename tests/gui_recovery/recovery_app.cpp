// The application object of the results-page tests, made once for the
// program, with the temporary folder, the runtime folder and the settings
// pointed into a scratch folder so that no test touches the user's own.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "scratch_dir.h"

namespace {

void quietPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QLatin1String("This plugin does not support")))
    return;
  qt_message_output(type, context, message);
}

class RecoveryApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", scratch_.file("config").c_str(), 1);
    setenv("VESK_DISKS", scratch_.file("no-disk.img").c_str(), 1);
    static int argc = 1;
    static char name[] = "test_gui_recovery";
    static char *argv[] = {name, nullptr};
    qInstallMessageHandler(quietPlatformNotices);
    app_ = new QApplication(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QApplication::setApplicationName(QStringLiteral("test_gui_recovery"));
    initResources();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  ScratchDir scratch_;
  QApplication *app_ = nullptr;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new RecoveryApplication);

}  // namespace
