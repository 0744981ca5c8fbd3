// The application object of an interface test program.
#include "qt_test_app.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <utility>

#include <QApplication>

#include "gui/kit/resource_paths.h"
#include "scratch_dir.h"

namespace {

// The offscreen platform says so for every masked or laid-out window; the
// tests check shapes themselves.
void quietPlatformNotices(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (message.startsWith(QLatin1String("This plugin does not support")))
    return;
  qt_message_output(type, context, message);
}

}  // namespace

QtTestApplication::QtTestApplication(QtTestAppOptions options) : options_(std::move(options)), name_(options_.program) {
  argv_[0] = name_.data();
}

QtTestApplication::~QtTestApplication() = default;

void QtTestApplication::SetUp() {
  if (options_.scratchFolders || options_.ownSettings) {
    scratch_ = std::make_unique<ScratchDir>();
    // The parent of the application's own temporary folder.
    mkdir(scratch_->file("temp").c_str(), 0700);
    setenv("VESK_TEMP_DIR", scratch_->file("temp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", scratch_->path().c_str(), 1);
    if (options_.ownSettings)
      setenv("XDG_CONFIG_HOME", scratch_->file("config").c_str(), 1);
    // Without a list of its own a test sees one missing image.
    setenv("VESK_DISKS", scratch_->file("no-disk.img").c_str(), 1);
  }
  qInstallMessageHandler(quietPlatformNotices);
  app_ = new QApplication(argc_, argv_);
  if (options_.ownSettings) {
    QApplication::setOrganizationName(QStringLiteral("VeskTest"));
    QApplication::setApplicationName(QString::fromStdString(name_));
  }
  initResources();
}

void QtTestApplication::TearDown() {
  if (options_.beforeQuit)
    options_.beforeQuit();
  delete app_;
  app_ = nullptr;
  scratch_.reset();
}

const ::testing::Environment *addQtTestApplication(QtTestAppOptions options) {
  return ::testing::AddGlobalTestEnvironment(new QtTestApplication(std::move(options)));
}
