// Disk and partition rows: enumeration, drive-letter matching by volume
// serial number, free space and the names of partition statuses.
#include "gui/wizards/disk_rows.h"

#include <sys/statvfs.h>

#include <cstring>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QProgressBar>
#include <QVector>

#include "carver/search_space.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/disk/read_at.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/scheme.h"
#include "gui/kit/vesk_progress_dialog.h"
#include "gui/wizards/vesk_result_model.h"
#include "platform/drive_map.h"
#include "platform/win_device.h"
#include "workers/job_procedures.h"

namespace {

QString text(const char *source) { return QCoreApplication::translate("VeskDiskRows", source); }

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
  HANDLE volume =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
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

// The disk of the row's partition; null when the row names none.
disk_handle *rowDisk(const VeskPartitionRow &row) {
  return row.diskIndex >= 0 && row.diskIndex < gDiskRows.size() ? gDiskRows[row.diskIndex].disk : nullptr;
}

QString failureReason(int reason) {
  switch (reason) {
    case DRIVE_BAD_ENTRY:
      return text("扇区大小只能是512或4096");
    case DRIVE_NOT_FOUND:
      return text("文件或设备不存在");
    case DRIVE_DENIED:
      return text("没有打开的权限");
    case DRIVE_EMPTY:
      return text("大小为0");
    case DRIVE_TOO_MANY:
      return text("最多只能打开16个磁盘");
    default:
      return text("无法读取");
  }
}

}  // namespace

QString elidedDiskName(const QString &name, const QFontMetrics &metrics, int width) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  if (slash < 0 || metrics.horizontalAdvance(name) <= width)
    return metrics.elidedText(name, Qt::ElideMiddle, width);
  const QString tail = name.mid(slash);
  const int room = width - metrics.horizontalAdvance(tail);
  // A name too long even alone is cut in its middle like any text.
  if (room < metrics.horizontalAdvance(QStringLiteral("/…")))
    return metrics.elidedText(name, Qt::ElideMiddle, width);
  return metrics.elidedText(name.left(slash), Qt::ElideMiddle, room) + tail;
}

QString diskName(const disk_handle *disk) {
  if (!disk)
    return QString();
  std::string path;
  unsigned drive = 0;
  char letter = 0;
  if (drive_path_index(disk->device_path, &drive))
    drive_map_entry(drive, &path, nullptr);
  else if (volume_path_letter(disk->device_path, &letter))
    volume_map(letter, nullptr, &path);
  QString name = path.empty() ? QString::fromUtf8(disk->device_path) : QFile::decodeName(path.c_str());
  const QString model = disk->model ? QString::fromUtf8(disk->model) : QString();
  if (!model.isEmpty())
    name += QStringLiteral(" (%1)").arg(model);
  return name;
}

QString unopenedDrivesText() {
  if (gUnopenedDrives.isEmpty())
    return QString();
  return text("以下磁盘无法打开:") + QLatin1Char('\n') + gUnopenedDrives.join(QLatin1Char('\n'));
}

QString noUsableDiskText() {
  const QString unopened = unopenedDrivesText();
  return text("没有找到可用的磁盘。") + (unopened.isEmpty() ? QString() : QLatin1Char('\n') + unopened);
}

void releaseDisksAndPartitions() {
  gDiskRows.clear();
  gUnopenedDrives.clear();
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

QString startUnreadText(u64 sectors) {
  return text("磁盘读取错误：开头部分有%1个扇区无法读取").arg(static_cast<qulonglong>(sectors));
}

QString fileSystemName(const partition_rec *partition) {
  if (partition == nullptr || partition->upart_type == UP_UNK)
    return QString();
  // The engine's table of kind names has no row for FATX.
  if (partition->upart_type == UP_FATX)
    return QStringLiteral("FATX");
  const char *name = fs_kind_name(partition->upart_type);
  return name != nullptr ? QString::fromUtf8(name) : QString();
}

QString foundThroughBackupText(const partition_rec *partition) {
  if (partition == nullptr || partition->boot_offset == 0)
    return QString();
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
    case UP_EXFAT:
    case UP_NTFS:
      return text("（通过备份引导扇区找到）");
    case UP_EXT2:
    case UP_EXT3:
    case UP_EXT4:
      return text("（通过备份超级块找到）");
    default:
      return text("（通过备份找到）");
  }
}

QString partitionModeText(const VeskPartitionRow &row) {
  if (row.wholeDisk || row.startUnread > 0 || !row.part)
    return row.infoText;
  QString name = fileSystemName(row.part);
  // A description without a kind the interface can name.
  if (name.isEmpty() && row.part->info_text[0] != '\0')
    name = text("未知文件系统");
  return name + foundThroughBackupText(row.part);
}

void collectDisksAndPartitions() {
  releaseDisksAndPartitions();
  std::vector<drive_failure> failures;
  // Scans, previews and recoveries only read: no fault of theirs can write
  // to a disk opened this way. The partition wizard opens its disk for
  // writing only for a write the user confirmed.
  gEngineDisks = enumerate_disks(nullptr, &failures, false);
  for (const drive_failure &failure : failures)
    gUnopenedDrives << QStringLiteral("%1 (%2)").arg(QFile::decodeName(failure.name.c_str()),
                                                     failureReason(failure.reason));
  readPartitionRows();
}

void readPartitionRows() {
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
    gDiskRows.push_back({disk, disk->model ? QString::fromUtf8(disk->model) : QString(), diskName(disk), diskIndex});
    partition_node *partitions = read_disk_partitions_unit(disk);
    gEnginePartitions.push_back(partitions);
    for (partition_node *p = partitions; p; p = p->next) {
      // A partition the engine cannot name is not offered, unless a read
      // of its start failed: the read error is then its description, and
      // the deep scan can still read what is readable.
      const u64 unread = p->part->info_text[0] == '\0' ? partition_start_unread_sectors(disk, p->part) : 0;
      if (p->part->info_text[0] == '\0' && unread == 0)
        continue;
      VeskPartitionRow row;
      row.part = p->part;
      row.startUnread = unread;
      row.infoText = unread > 0 ? startUnreadText(unread) : QString::fromUtf8(p->part->info_text);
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
    // Nothing was recognised; when reads of the disk's start failed, that
    // is why, and the row says so.
    row.startUnread = partition_start_unread_sectors(gDiskRows[diskIndex].disk, whole);
    row.infoText = row.startUnread > 0 ? startUnreadText(row.startUnread) : text("未识别到文件系统");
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
  // Only the file systems whose boot sector carries a serial can match one.
  if (partition_fs_family(row.part) == fs_family::none)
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

// The exFAT remover leaves the boot region and the FAT in the space (the
// carver searches them too); free space is only what lies in the cluster
// heap.
static void keepExfatClusterHeap(disk_handle *disk, const partition_rec *partition, search_range *head) {
  u8 boot[512];
  if (disk_read_at(disk, boot, sizeof(boot), partition->part_offset) != read_status::ok)
    return;
  const u32 sectorShift = boot[108];
  const u32 clusterShift = boot[109];
  // Sectors of 512 to 4096 bytes, clusters of at most 32 MiB.
  if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25)
    return;
  const u64 heapStart = partition->part_offset + (static_cast<u64>(get_le32(boot + 88)) << sectorShift);
  const u64 heapEnd = heapStart + (static_cast<u64>(get_le32(boot + 92)) << (sectorShift + clusterShift));
  if (heapStart > partition->part_offset)
    search_space_delete(head, partition->part_offset, heapStart - 1);
  search_space_delete(head, heapEnd, UINT64_MAX);
}

bool partitionFreeBytes(disk_handle *disk, const partition_rec *partition, u64 *bytes) {
  if (disk == nullptr || partition == nullptr)
    return false;
  // The space the deep scan searches when it keeps to free space: the
  // partition without the file system's structures and allocated clusters,
  // here over the whole volume, as its own tables tell it.
  const u64 end = partitionEnd(disk, partition);
  partition_rec volume;
  partition_copy(&volume, partition);
  volume.part_size = end - partition->part_offset;
  search_range head;
  search_space_reset(&head);
  if (volume.part_size > 0)
    search_space_init_bytes(&head, volume.part_offset, end - 1);
  const bool known = remove_used_space(disk, &volume, &head) != 0;
  if (known && volume.upart_type == UP_EXFAT)
    keepExfatClusterHeap(disk, &volume, &head);
  u64 total = 0;
  for (list_link *link = head.list.next; link != &head.list; link = link->next) {
    const search_range *range = search_range_of(link);
    total += range->end - range->start + 1;
  }
  search_space_free(&head);
  if (known)
    *bytes = total;
  return known;
}

QString freeSpaceText(const VeskPartitionRow &row) {
  u64 freeToUser = 0;
  u64 total = 0;
  if (volumeSpace(row.driveLetter, &freeToUser, &total))
    return text("%1MB").arg(freeToUser >> 20);
  if (partitionFreeBytes(rowDisk(row), row.part, &freeToUser))
    return text("%1MB").arg(freeToUser >> 20);
  return QStringLiteral("-");
}

QString partitionSizeText(const VeskPartitionRow &row) {
  if (row.part == nullptr)
    return QString();
  disk_handle *disk = rowDisk(row);
  const u64 bytes = disk != nullptr ? partitionEnd(disk, row.part) - row.part->part_offset : row.part->part_size;
  return text("%1MB").arg(bytes >> 20);
}

QString pastDiskEndText(u64 diskSize, u64 partitionEnd) {
  if (diskSize == 0 || partitionEnd <= diskSize)
    return QString();
  QString disk = resultSizeText(diskSize);
  QString needed = resultSizeText(partitionEnd);
  // Sizes that read the same in short are given in bytes.
  if (disk == needed) {
    disk = text("%1字节").arg(static_cast<qulonglong>(diskSize));
    needed = text("%1字节").arg(static_cast<qulonglong>(partitionEnd));
  }
  return text("分区超出了磁盘的末尾（磁盘只有%1，分区需要%2），磁盘镜像可能不完整。").arg(disk, needed);
}

QString partitionNoteText(const VeskPartitionRow &row) {
  disk_handle *disk = rowDisk(row);
  if (disk == nullptr || row.part == nullptr)
    return QString();
  return pastDiskEndText(disk->real_size, partitionEnd(disk, row.part));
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
      return text("扩展分区");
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

QString partitionKindOfDrive(const QString &driveLetter) {
  const VeskPartitionRow row = partitionRowByDriveLetter(driveLetter);
  return row.part ? partitionKindName(static_cast<int>(row.part->status)) : QString();
}
