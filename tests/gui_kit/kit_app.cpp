// The application object every kit test needs, made once for the program.
#include <QApplication>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"

namespace {

// The offscreen platform says so for every masked or laid-out window; the
// tests check shapes themselves.
void quietPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QLatin1String("This plugin does not support")))
    return;
  qt_message_output(type, context, message);
}

class KitApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_gui_kit";
    static char *argv[] = {name, nullptr};
    qInstallMessageHandler(quietPlatformNotices);
    app_ = new QApplication(argc, argv);
    initResources();
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication *app_ = nullptr;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new KitApplication);

}  // namespace
