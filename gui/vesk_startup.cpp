// The start-up unit: the interface's globals, the one-instance guard and the
// style sheet.
#include "gui/vesk_startup.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

bool acquireSingleInstance() {
  const QByteArray path = QFile::encodeName(lockFilePath());
  // Never through a link: someone else's link must not choose our file.
  const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  // The descriptor stays open, and the lock held, until the process ends.
  return true;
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
