// The application object of the partition-wizard tests, made once for the
// program, with the temporary and runtime folders pointed into a scratch
// folder and a drive map that lists no disk of the machine.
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

class PartitionWizardApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
    setenv("VESK_DISKS", scratch_.file("no-disk.img").c_str(), 1);
    static int argc = 1;
    static char name[] = "test_gui_partition";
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
  ScratchDir scratch_;
  QApplication *app_ = nullptr;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new PartitionWizardApplication);

}  // namespace
