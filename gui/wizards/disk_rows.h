// The interface's picture of the machine: one row per disk the engine can
// open and one per partition it can name, each partition with the mount
// point of the volume that holds it, and the small texts the pages show.
#pragma once

#include <QString>

class QFontMetrics;

#include "engine/common/types.h"
#include "gui/gui_state.h"

// Rebuilds gDiskRows and gPartitionRows from a fresh enumeration, behind a
// please-wait dialog; every disk is opened for reading only. The records of the previous collection are freed, so
// the chosen partition and disk are cleared with them.
void collectDisksAndPartitions();
// The rows of the disks of gEngineDisks and of the partitions read from
// them, behind the please-wait dialog; the second half of the collection.
void readPartitionRows();
// Adds one whole-disk row for every disk of the collection that has no row:
// a disk on which no partition or file system was recognised (a raw card
// image, a wiped or unpartitioned disk) can still be deep-scanned whole.
void addWholeDiskRows();
// Frees the records of the last collection and empties the rows.
void releaseDisksAndPartitions();

// The description of a row whose start could not be read: "磁盘读取错误…"
// with the count of unreadable sectors.
QString startUnreadText(u64 sectors);
// The file system the partition's recogniser found, by its kind
// (upart_type): "FAT32", "NTFS", "exFAT", "ext4", "Linux SWAP 2"...; empty
// when none was found. The name the page's boxes give the partition.
QString fileSystemName(const partition_rec *partition);
// For a volume found through a backup of its boot sector or superblock
// (boot_offset set), the note saying so, such as
// "（通过备份引导扇区找到）"; empty for one found at its start.
QString foundThroughBackupText(const partition_rec *partition);
// The "分区模式" cell of both wizards' partition lists: the file system's
// name followed by how it was found, in the interface's words, never the
// engine's description; a whole-disk or unreadable row's text.
QString partitionModeText(const VeskPartitionRow &row);

// The disk's name for people: the image or device path the drive map holds
// for it, followed by the model when the device reports one.
QString diskName(const disk_handle *disk);
// `name` (a diskName) cut to `width` pixels: the folders give way first, so
// that the file or device name after the last '/' stays whole and two
// images of like paths still read apart.
QString elidedDiskName(const QString &name, const QFontMetrics &metrics, int width);
// "没有找到可用的磁盘", followed by the drives that could not be opened,
// one a line; what a page says when gDiskRows is empty.
QString noUsableDiskText();
// The drives that could not be opened, one a line after a heading; empty
// when every drive opened.
QString unopenedDrivesText();

// Sets the row's drive letter (the mount point of the volume whose serial
// number is the partition's, or empty) and returns it. Only FAT, exFAT and
// NTFS partitions, by the file system recognised, are compared.
QString assignDriveLetters(VeskPartitionRow &row);

// The volume serial number of the mounted volume at `root`; 0 when it cannot
// be read.
u32 volumeSerialNumber(const QString &root);
// Bytes free to the user, and in all, on the file system at `root`; 0 when
// the query fails.
u64 diskFreeBytes(const QString &root);
u64 diskTotalBytes(const QString &root);
// The free bytes of the file system in a partition, read from its
// allocation tables (FAT12/16/32, exFAT and NTFS) over the whole volume,
// also where its disk holds only a part of it; false for any other file
// system or one whose tables cannot be read.
bool partitionFreeBytes(disk_handle *disk, const partition_rec *partition, u64 *bytes);
// The free space a partition row shows: that of its mounted volume, else
// what its allocation tables give, in whole MB; "-" when neither is known.
QString freeSpaceText(const VeskPartitionRow &row);
// The partition page's "分区大小" cell: the bytes from the partition's
// start to where it ends (partitionEnd, workers/job_procedures.h), in whole
// MB: the volume's own size, also where its disk holds only a part of it.
QString partitionSizeText(const VeskPartitionRow &row);
// "分区超出了磁盘的末尾（磁盘只有…，分区需要…），磁盘镜像可能不完整。" for a
// partition that ends at byte `partitionEnd` of a disk of `diskSize` bytes;
// empty when the disk holds it, or its size is not known. The scans' notes
// and the partition rows say it in the same words.
QString pastDiskEndText(u64 diskSize, u64 partitionEnd);
// What the partition page's last column says of the row: that the partition
// runs past the end of its disk (pastDiskEndText); empty when nothing.
QString partitionNoteText(const VeskPartitionRow &row);

// Display name of a partition status; empty for an unknown one.
QString partitionKindName(int status);

// The last row carrying the drive letter; an empty row when none does.
VeskPartitionRow partitionRowByDriveLetter(const QString &driveLetter);
QString partitionKindOfDrive(const QString &driveLetter);
