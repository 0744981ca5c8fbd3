// Disk and partition rows: enumeration, drive-letter matching by volume
// serial number, free space and the names of partition statuses.
#include "gui/wizards/disk_rows.h"

#include <sys/statvfs.h>

#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>
#include <QVector>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/disk/disk_list.h"
#include "engine/partition/scheme.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "platform/drive_map.h"
#include "platform/win_device.h"

namespace {

QString text(const char *source) {
  return QCoreApplication::translate("VeskDiskRows", source);
}

struct MountedVolume {
  char letter;
  QString root;
};

// The volumes C: to Z: in letter order, each with its mount point as root.
QVector<MountedVolume> mountedVolumes() {
  QVector<MountedVolume> volumes;
  for (char letter = 'C'; letter <= 'Z'; letter++) {
    std::string mountPoint;
    if (volume_map(letter, &mountPoint, nullptr))
      volumes.push_back({letter, QFile::decodeName(mountPoint.c_str())});
  }
  return volumes;
}

// The serial number a volume's boot sector carries, where its file system
// keeps it.
bool serialFromBootSector(const u8 *sector, u32 *serial) {
  if (memcmp(sector + 3, "NTFS    ", 8) == 0) {
    *serial = get_le32(sector + 72);
    return true;
  }
  if (memcmp(sector + 3, "EXFAT   ", 8) == 0) {
    *serial = get_le32(sector + 100);
    return true;
  }
  // FAT32 has no 16-bit FAT size; its extended boot signature sits at 66.
  if (get_le16(sector + 22) == 0 && sector[66] == 0x29) {
    *serial = get_le32(sector + 67);
    return true;
  }
  if (sector[38] == 0x29) {
    *serial = get_le32(sector + 39);
    return true;
  }
  return false;
}

bool readVolumeSerial(char letter, u32 *serial) {
  const char path[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
  HANDLE volume = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (volume == INVALID_HANDLE_VALUE)
    return false;
  u8 sector[512];
  DWORD done = 0;
  const bool read = ReadFile(volume, sector, sizeof(sector), &done, nullptr) && done == sizeof(sector);
  CloseHandle(volume);
  return read && serialFromBootSector(sector, serial);
}

bool volumeSpace(const QString &root, u64 *freeToUser, u64 *total) {
  if (root.isEmpty())
    return false;
  struct statvfs vfs;
  if (statvfs(QFile::encodeName(root).constData(), &vfs) != 0)
    return false;
  const u64 unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  *freeToUser = static_cast<u64>(vfs.f_bavail) * unit;
  *total = static_cast<u64>(vfs.f_blocks) * unit;
  return true;
}

}  // namespace

void releaseDisksAndPartitions() {
  gDiskRows.clear();
  gPartitionRows.clear();
  // The chosen partition and disk point into the records freed below.
  gSelectedPartition = VeskPartitionRow();
  gSelectedDisk = nullptr;
  gSelectedDiskName.clear();
  gSelectedDiskIndex = 0;
  if (gEngineDisks) {
    disk_list_free(gEngineDisks);
    gEngineDisks = nullptr;
  }
  for (partition_node *list : gEnginePartitions)
    part_list_free(list);
  gEnginePartitions.clear();
}

void collectDisksAndPartitions() {
  releaseDisksAndPartitions();
  gEngineDisks = enumerate_disks(nullptr);
  int diskCount = 0;
  for (disk_node *node = gEngineDisks; node; node = node->next)
    diskCount++;

  VeskProgressDialogFace busy;
  busy.setTitle(text("敬请稍候"));
  busy.setWindowModality(Qt::WindowModal);
  busy.setInfoText(text("正在获取磁盘信息:\n部分磁盘可能响应速度较慢，请耐心等待..."));
  busy.body->progressBar->setRange(0, diskCount);
  busy.body->progressBar->setValue(0);
  busy.show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

  int partitionIndex = 0;
  int diskIndex = 0;
  for (disk_node *node = gEngineDisks; node; node = node->next, diskIndex++) {
    disk_handle *disk = node->disk;
    gDiskRows.push_back({disk, disk->model ? QString::fromUtf8(disk->model) : QString(), diskIndex});
    partition_node *partitions = read_disk_partitions_unit(disk);
    gEnginePartitions.push_back(partitions);
    for (partition_node *p = partitions; p; p = p->next) {
      // A partition the engine cannot name is not offered.
      if (p->part->info_text[0] == '\0')
        continue;
      VeskPartitionRow row;
      row.part = p->part;
      row.infoText = QString::fromUtf8(p->part->info_text);
      row.diskIndex = diskIndex;
      row.partitionIndex = partitionIndex++;
      assignDriveLetters(row);
      gPartitionRows.push_back(row);
    }
    busy.body->progressBar->setValue(diskIndex + 1);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  busy.close();
}

void addWholeDiskRows() {
  for (int diskIndex = 0; diskIndex < gDiskRows.size(); diskIndex++) {
    bool hasRow = false;
    for (const VeskPartitionRow &row : gPartitionRows)
      hasRow = hasRow || row.diskIndex == diskIndex;
    if (hasRow)
      continue;
    partition_rec *whole = partition_new(&scheme_none);
    whole->part_offset = 0;
    whole->part_size = gDiskRows[diskIndex].disk->disk_size;
    whole->status = STATUS_PRIM;
    whole->upart_type = UP_UNK;
    // The record lives as long as the collection, in a list of its own.
    int already = 0;
    gEnginePartitions.push_back(part_list_insert_sorted(nullptr, whole, 0, &already));
    VeskPartitionRow row;
    row.part = whole;
    row.infoText = text("未识别到文件系统");
    row.diskIndex = diskIndex;
    row.partitionIndex = static_cast<int>(gPartitionRows.size());
    row.wholeDisk = true;
    gPartitionRows.push_back(row);
  }
}

QString assignDriveLetters(VeskPartitionRow &row) {
  row.driveLetter.clear();
  if (row.diskIndex < 0 || row.diskIndex >= gDiskRows.size() || !row.part)
    return row.driveLetter;
  if (!row.infoText.contains(QLatin1String("NTFS")) && !row.infoText.contains(QLatin1String("FAT")))
    return row.driveLetter;
  disk_handle *disk = gDiskRows[row.diskIndex].disk;
  for (const MountedVolume &volume : mountedVolumes()) {
    // A full drive, or one that cannot be queried, is never a candidate.
    if (diskFreeBytes(volume.root) == 0)
      continue;
    u32 serial = 0;
    // A volume whose serial cannot be read matches nothing, not serial 0.
    if (!readVolumeSerial(volume.letter, &serial))
      continue;
    if (compare_part_serial(&serial, disk, row.part) == 0)
      row.driveLetter = volume.root;
  }
  return row.driveLetter;
}

u32 volumeSerialNumber(const QString &root) {
  for (const MountedVolume &volume : mountedVolumes()) {
    u32 serial = 0;
    if (volume.root == root && readVolumeSerial(volume.letter, &serial))
      return serial;
  }
  return 0;
}

u64 diskFreeBytes(const QString &root) {
  u64 freeToUser = 0, total = 0;
  return volumeSpace(root, &freeToUser, &total) ? freeToUser : 0;
}

u64 diskTotalBytes(const QString &root) {
  u64 freeToUser = 0, total = 0;
  return volumeSpace(root, &freeToUser, &total) ? total : 0;
}

QString partitionKindName(int status) {
  switch (status) {
    case STATUS_DELETED:
      return text("被删除的分区");
    case STATUS_PRIM:
      return text("主分区");
    case STATUS_PRIM_BOOT:
      return text("启动分区");
    case STATUS_LOG:
      return text("逻辑分区");
    case STATUS_EXT:
    case STATUS_EXT_IN_EXT:
      return text("拓展分区");
    default:
      return QString();
  }
}

VeskPartitionRow partitionRowByDriveLetter(const QString &driveLetter) {
  VeskPartitionRow found;
  if (driveLetter.isEmpty())
    return found;
  for (const VeskPartitionRow &row : gPartitionRows)
    if (row.driveLetter == driveLetter)
      found = row;
  return found;
}

QString fileSystemLabel(const QString &driveLetter) {
  const VeskPartitionRow row = partitionRowByDriveLetter(driveLetter);
  for (const char *label : {"NTFS", "FAT32", "FAT16", "exFat"})
    if (row.infoText.contains(QLatin1String(label)))
      return QLatin1String(label);
  return QString();
}

QString partitionKindOfDrive(const QString &driveLetter) {
  const VeskPartitionRow row = partitionRowByDriveLetter(driveLetter);
  return row.part ? partitionKindName(static_cast<int>(row.part->status)) : QString();
}
