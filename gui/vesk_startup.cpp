// The start-up unit: the interface's globals, the one-instance guard and the
// style sheet.
#include "gui/vesk_startup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "gui/gui_state.h"
#include "gui/kit/resource_paths.h"
#include "gui/kit/vesk_message_box.h"

recovery_mode gRecoveryMode = recovery_mode::deleted_files;
bool gIdle = true;
VeskPartitionRow gSelectedPartition;
disk_handle *gSelectedDisk = nullptr;
QString gSelectedDiskName;
int gSelectedDiskIndex = 0;
QVector<VeskDiskRow> gDiskRows;
QStringList gUnopenedDrives;
QVector<VeskPartitionRow> gPartitionRows;
disk_node *gEngineDisks = nullptr;
QVector<partition_node *> gEnginePartitions;
partition_node *gFoundPartitions = nullptr;
int gPartitionAlignment = 0;

const char kApplicationShortName[] = "Vesk数据恢复";
const char kApplicationVersion[] = "0.9.0";
const char kOrganisationName[] = "Vesk软件";
const char kOrganisationDomain[] = "vesk.example";
const char kSettingsApplicationName[] = "Vesk数据恢复软件";

namespace {

// The lock file lives in the user's runtime folder, or, without one, in the
// system's temporary folder under a name that carries the user's id.
QString lockFilePath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const QString name = QString::fromUtf8(kApplicationShortName);
  if (!runtime.isEmpty())
    return runtime + QLatin1Char('/') + name + QLatin1String(".lock");
  return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(getuid()) +
         QLatin1String(".lock");
}

// The held lock: its descriptor and the path it was taken at, also as a
// plain text the signal handler can read.
int gLockFd = -1;
QByteArray gLockPath;
char gLockPathText[PATH_MAX];

// A session ending or a terminal closing ends the process by a signal: the
// lock file goes first, then the signal does what it would have done.
void removeLockAndEnd(int signalNumber) {
  if (gLockPathText[0] != '\0')
    unlink(gLockPathText);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void removeLockOnEndingSignals() {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now;
    // A signal the process was told to ignore stays ignored.
    if (sigaction(signalNumber, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
      continue;
    struct sigaction action = {};
    action.sa_handler = removeLockAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace

bool acquireSingleInstance() {
  if (gLockFd >= 0)
    return false;
  const QByteArray path = QFile::encodeName(lockFilePath());
  // The holder removes the file as it ends: a lock taken on a file that was
  // removed (or replaced) meanwhile guards nothing, and is taken again.
  for (int attempt = 0; attempt < 8; attempt++) {
    // Never through a link: someone else's link must not choose our file.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      // The descriptor stays open, and the lock held, until the process ends.
      gLockFd = fd;
      gLockPath = path;
      if (static_cast<size_t>(path.size()) < sizeof(gLockPathText)) {
        memcpy(gLockPathText, path.constData(), static_cast<size_t>(path.size()) + 1);
        removeLockOnEndingSignals();
      }
      return true;
    }
    close(fd);
  }
  return false;
}

void releaseSingleInstance() {
  if (gLockFd < 0)
    return;
  gLockPathText[0] = '\0';
  // Removed while still locked, so that no other start takes the old file.
  unlink(gLockPath.constData());
  close(gLockFd);
  gLockFd = -1;
  gLockPath.clear();
}

bool claimSingleInstance() {
  if (acquireSingleInstance())
    return true;
  VeskMessageBox::information(nullptr, QObject::tr("温馨提示"), QObject::tr("Vesk数据恢复软件已经在运行。"),
                              VeskMessageBox::Ok);
  return false;
}

QString loadStyleSheet() {
  QFile file(resourcePath(QStringLiteral("stylesheet.txt")));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    VeskMessageBox::warning(nullptr, QObject::tr("警告"), QObject::tr("界面风格读取失败。软件将使用操作系统原生界面"),
                            VeskMessageBox::Ok);
    return QString();
  }
  QTextStream in(&file);
  QString sheet;
  while (!in.atEnd())
    sheet += in.readLine() + QLatin1Char('\n');
  qApp->setStyleSheet(sheet);
  return sheet;
}
