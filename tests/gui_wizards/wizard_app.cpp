// The application object of the wizard tests, made once for the program,
// with the temporary folder and the runtime folder pointed into a scratch
// folder so that no test touches the user's own; the drive map lists no
// disk of the machine.
#include <stdlib.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "gui/kit/resource_paths.h"
#include "gui/wizards/disk_rows.h"
#include "scratch_dir.h"

namespace {

void quietPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QLatin1String("This plugin does not support")))
    return;
  qt_message_output(type, context, message);
}

class WizardApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch_.path().c_str(), 1);
    // No test may see the machine's own disks: without a list of its own a
    // test sees one missing image.
    setenv("VESK_DISKS", scratch_.file("no-disk.img").c_str(), 1);
    static int argc = 1;
    static char name[] = "test_gui_wizards";
    static char *argv[] = {name, nullptr};
    qInstallMessageHandler(quietPlatformNotices);
    app_ = new QApplication(argc, argv);
    initResources();
  }
  void TearDown() override {
    releaseDisksAndPartitions();
    delete app_;
    app_ = nullptr;
  }

 private:
  ScratchDir scratch_;
  QApplication *app_ = nullptr;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new WizardApplication);

}  // namespace
