// Disk and partition rows: what the collection makes of real images, the
// drive letters found by volume serial, the free space of unmounted
// partitions, and the status names.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QTableWidget>

#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "disks/fake_system.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "gui/wizards/vesk_select_partition_page.h"
#include "wizard_test_support.h"

namespace {

#define REQUIRE_DISKS() \
  if (!testDisks().ok)  \
  GTEST_SKIP() << "needs sfdisk, mkfs.fat, mke2fs and mkntfs to make test disks"

TEST(DiskRows, OneRowPerDiskAndOnePerNamedPartition) {
  REQUIRE_DISKS();
  DriveMapScope map({testDisks().blank, testDisks().disk});
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    collectDisksAndPartitions();
    ASSERT_EQ(gDiskRows.size(), 2);
    EXPECT_EQ(gDiskRows[0].index, 0);
    EXPECT_EQ(gDiskRows[1].index, 1);
    // Images have no model: the path names them.
    EXPECT_EQ(gDiskRows[0].name, QString::fromStdString(testDisks().blank));
    EXPECT_EQ(gDiskRows[1].name, QString::fromStdString(testDisks().disk));
    EXPECT_TRUE(gUnopenedDrives.isEmpty());
    EXPECT_NE(gDiskRows[0].disk, gDiskRows[1].disk);
    // The blank disk has no named partition; the numbers run on over disks.
    ASSERT_EQ(gPartitionRows.size(), 3);
    const char *kinds[] = {"FAT32", "EXT4", "NTFS"};
    const u64 sizes[] = {40ull << 20, 8ull << 20, 12ull << 20};
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      const VeskPartitionRow &row = gPartitionRows[i];
      EXPECT_TRUE(row.infoText.startsWith(QLatin1String(kinds[i]))) << row.infoText.toStdString();
      EXPECT_EQ(row.infoText, QString::fromUtf8(row.part->info_text));
      EXPECT_EQ(row.part->part_size, sizes[i]);
      EXPECT_EQ(row.diskIndex, 1);
      EXPECT_EQ(row.partitionIndex, i);
      // Images are no mounted volumes.
      EXPECT_TRUE(row.driveLetter.isEmpty());
    }
    EXPECT_EQ(gEnginePartitions.size(), 2);
  }
  // A new collection frees the records the chosen partition pointed into.
  gSelectedPartition = gPartitionRows[0];
  gSelectedDisk = gDiskRows[1].disk;
  collectDisksAndPartitions();
  EXPECT_EQ(gSelectedPartition.part, nullptr);
  EXPECT_EQ(gSelectedDisk, nullptr);
}

TEST(DiskRows, NoDiskGivesNoRows) {
  ScratchDir scratch;
  DriveMapScope map({scratch.file("missing.img")});
  collectDisksAndPartitions();
  EXPECT_TRUE(gDiskRows.isEmpty());
  EXPECT_TRUE(gPartitionRows.isEmpty());
  EXPECT_EQ(gUnopenedDrives, QStringList{QString::fromStdString(scratch.file("missing.img")) +
                                         QString::fromUtf8(" (文件或设备不存在)")});
}

// An entry that cannot be opened is named, not dropped: the rows after it
// keep their own names, so no disk passes for another.
TEST(DiskRows, UnopenedEntriesAreNamedAndTheRestKeepTheirNames) {
  REQUIRE_DISKS();
  ScratchDir scratch;
  const std::string missing = scratch.file("missing.img");
  DriveMapScope map({missing, testDisks().disk});
  collectDisksAndPartitions();
  ASSERT_EQ(gDiskRows.size(), 1);
  EXPECT_EQ(gDiskRows[0].name, QString::fromStdString(testDisks().disk));
  EXPECT_EQ(QString::fromUtf8(gDiskRows[0].disk->device_path), QStringLiteral("\\\\.\\PhysicalDrive1"));
  EXPECT_EQ(gUnopenedDrives, QStringList{QString::fromStdString(missing) + QString::fromUtf8(" (文件或设备不存在)")});
  EXPECT_EQ(unopenedDrivesText(), QString::fromUtf8("以下磁盘无法打开:\n") + QString::fromStdString(missing) +
                                      QString::fromUtf8(" (文件或设备不存在)"));
}

// A disk "sda" with the FAT32 partition, whose partition node "sda1" is
// mounted: the row gets the mount point. A volume holding another serial
// gives no letter. With the partition's first sector wiped on the disk, the
// volume is found through its backup boot sector, and matched by the serial
// that backup holds. The match and the label follow the file system
// recognised: a description naming another one changes neither.
TEST(DiskRows, DriveLetterByVolumeSerial) {
  REQUIRE_DISKS();
  const struct {
    const char *name;
    bool sameSerial;
    bool primaryWiped;
  } cases[] = {{"same serial", true, false}, {"other serial", false, false}, {"through the backup", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fake_system machine;
    ASSERT_TRUE(machine.ok());
    ASSERT_TRUE(machine.add_disk("sda", 64ull << 20, "VND", "SCRATCH DISK"));
    ASSERT_TRUE(run_quiet("cp '" + testDisks().disk + "' '" + machine.node("sda") + "'"));
    if (c.primaryWiped) {
      ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + machine.node("sda") +
                            "' bs=512 seek=2048 count=1 conv=notrunc status=none"));
    }
    ASSERT_TRUE(machine.add_partition("sda", "sda1", 40ull << 20));
    std::string volume = testDisks().fat32;
    if (!c.sameSerial) {
      volume = machine.folder() + "/other.img";
      ASSERT_TRUE(run_quiet("mkfs.fat -C '" + volume + "' 40960 -F 32 -i 12345600"));
    }
    ASSERT_TRUE(run_quiet("cp '" + volume + "' '" + machine.node("sda1") + "'"));
    const std::string mountPoint = machine.folder() + "/mnt";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(mountPoint)));
    ASSERT_TRUE(machine.mount("sda1", mountPoint));

    collectDisksAndPartitions();
    ASSERT_GE(gDiskRows.size(), 1);
    EXPECT_EQ(gDiskRows[0].model, QStringLiteral("VND SCRATCH DISK"));
    EXPECT_EQ(gDiskRows[0].name, QStringLiteral("/dev/sda (VND SCRATCH DISK)"));
    ASSERT_GE(gPartitionRows.size(), 3);
    VeskPartitionRow &fat = gPartitionRows[0];
    ASSERT_EQ(fat.part->upart_type, static_cast<u32>(UP_FAT32));
    EXPECT_EQ(fat.part->boot_offset != 0, c.primaryWiped);
    const QString letter = c.sameSerial ? QString::fromStdString(mountPoint) : QString();
    EXPECT_EQ(fat.driveLetter, letter);
    EXPECT_EQ(volumeSerialNumber(QString::fromStdString(mountPoint)), c.sameSerial ? 0x12345678u : 0x12345600u);
    // NTFS and ext4 partitions carry other serials.
    EXPECT_TRUE(gPartitionRows[1].driveLetter.isEmpty());
    EXPECT_TRUE(gPartitionRows[2].driveLetter.isEmpty());
    if (c.sameSerial) {
      EXPECT_EQ(partitionRowByDriveLetter(fat.driveLetter).part, fat.part);
      EXPECT_EQ(partitionKindOfDrive(fat.driveLetter), QString::fromUtf8("主分区"));
      // A description that names NTFS, as one over an old volume might.
      for (const char *misleading : {"NTFS", "NTFS found using backup sector!", ""}) {
        SCOPED_TRACE(misleading);
        snprintf(fat.part->info_text, sizeof(fat.part->info_text), "%s", misleading);
        fat.infoText = QString::fromUtf8(misleading);
        EXPECT_EQ(assignDriveLetters(fat), letter);
      }
    }
    collectDisksAndPartitions();
  }
  // The records of the fake machine's disks are gone with it.
  collectDisksAndPartitions();
}

TEST(DiskRows, LookupsByAnUnknownLetterGiveNothing) {
  gPartitionRows.clear();
  EXPECT_EQ(partitionRowByDriveLetter(QString()).part, nullptr);
  EXPECT_TRUE(partitionKindOfDrive(QStringLiteral("/nowhere")).isEmpty());
  EXPECT_EQ(diskFreeBytes(QString()), 0u);
  EXPECT_EQ(diskFreeBytes(QStringLiteral("/no/such/folder")), 0u);
  EXPECT_GT(diskTotalBytes(QDir::tempPath()), 0u);
}

// The number the pattern's first group catches in the text, blanks inside
// it ignored (mdir writes "33 267 712 bytes free"); -1 when there is none.
long long numberAfter(const std::string &text, const char *pattern) {
  const QRegularExpressionMatch m = QRegularExpression(QString::fromUtf8(pattern)).match(QString::fromStdString(text));
  if (!m.hasMatch())
    return -1;
  return m.captured(1).remove(QLatin1Char(' ')).toLongLong();
}

// Images are no mounted volumes: the free space comes from the file
// systems' own allocation tables and agrees with the tools that made them;
// a file system whose tables the engine does not read shows "-".
TEST(DiskRows, FreeSpaceOfUnmountedPartitions) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mkfs.exfat") || !have_tool("dump.exfat") ||
      !have_tool("mkntfs") || !have_tool("ntfscp") || !have_tool("ntfsinfo") || !have_tool("mke2fs") ||
      !have_tool("sfdisk"))
    GTEST_SKIP() << "needs dosfstools, mtools, exfatprogs, ntfs-3g, e2fsprogs and sfdisk";
  ScratchDir scratch;
  const std::string fat = scratch.file("fat.img"), exfat = scratch.file("exfat.img"), ntfs = scratch.file("ntfs.img"),
                    ext = scratch.file("ext.img"), data = scratch.file("data.bin"), disk = scratch.file("disk.img");
  ASSERT_TRUE(run_quiet("head -c 3000000 /dev/urandom > '" + data + "'"));
  ASSERT_TRUE(run_quiet("mkfs.fat -C '" + fat + "' -F 32 40960 && MTOOLS_SKIP_CHECK=1 mcopy -i '" + fat + "' '" + data +
                        "' ::/a.bin && MTOOLS_SKIP_CHECK=1 mmd -i '" + fat +
                        "' ::/Docs && MTOOLS_SKIP_CHECK=1 mcopy -i '" + fat + "' '" + data + "' ::/Docs/b.bin"));
  ASSERT_TRUE(run_quiet("truncate -s 32M '" + exfat + "' && mkfs.exfat '" + exfat + "'"));
  ASSERT_TRUE(run_quiet("truncate -s 16M '" + ntfs + "' && mkntfs -F -Q '" + ntfs + "' && ntfscp '" + ntfs + "' '" +
                        data + "' /c.bin"));
  ASSERT_TRUE(run_quiet("mke2fs -q -t ext4 '" + ext + "' 8M"));
  // One MBR disk holding the four, each partition exactly its file system.
  ASSERT_TRUE(run_quiet("truncate -s 100M '" + disk +
                        "' && (printf '2048,81920,c\n83968,65536,7\n149504,32768,7\n"
                        "182272,16384,83\n' | sfdisk -q '" +
                        disk + "')"));
  const struct {
    const std::string *image;
    long long sector;
  } parts[] = {{&fat, 2048}, {&exfat, 83968}, {&ntfs, 149504}, {&ext, 182272}};
  for (const auto &part : parts)
    ASSERT_TRUE(run_quiet("dd if='" + *part.image + "' of='" + disk + "' bs=512 seek=" + std::to_string(part.sector) +
                          " conv=notrunc"));

  // What the tools say is free, in bytes.
  const long long fatFree =
      numberAfter(pipe_output("MTOOLS_SKIP_CHECK=1 mdir -i '" + fat + "' :: 2>/dev/null"), "([0-9 ]+) bytes free");
  const std::string exfatDump = pipe_output("dump.exfat '" + exfat + "' 2>/dev/null");
  const long long exfatFree =
      numberAfter(exfatDump, "Free Clusters:\\s+(\\d+)") * numberAfter(exfatDump, "Cluster size:\\s+(\\d+)");
  const std::string ntfsInfo = pipe_output("ntfsinfo -m '" + ntfs + "' 2>/dev/null");
  const long long ntfsFree =
      numberAfter(ntfsInfo, "Free Clusters:\\s+(\\d+)") * numberAfter(ntfsInfo, "Cluster Size:\\s+(\\d+)");
  ASSERT_GT(fatFree, 0);
  ASSERT_GT(exfatFree, 0);
  ASSERT_GT(ntfsFree, 0);

  DriveMapScope map({disk});
  collectDisksAndPartitions();
  ASSERT_EQ(gPartitionRows.size(), 4);
  const long long expected[] = {fatFree, exfatFree, ntfsFree};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(gPartitionRows[i].infoText.toStdString());
    const VeskPartitionRow &row = gPartitionRows[i];
    u64 bytes = 0;
    ASSERT_TRUE(partitionFreeBytes(gDiskRows[row.diskIndex].disk, row.part, &bytes));
    // Less than a cluster of slack may remain at the partition's end.
    EXPECT_GE(static_cast<long long>(bytes), expected[i]);
    EXPECT_LE(static_cast<long long>(bytes), expected[i] + 65536);
    EXPECT_EQ(freeSpaceText(row), QStringLiteral("%1MB").arg(bytes >> 20));
    EXPECT_NE(freeSpaceText(row), QStringLiteral("0MB"));
  }
  EXPECT_TRUE(gPartitionRows[3].infoText.contains(QLatin1String("EXT"))) << gPartitionRows[3].infoText.toStdString();
  EXPECT_EQ(freeSpaceText(gPartitionRows[3]), QStringLiteral("-"));
  collectDisksAndPartitions();
}

// A volume whose image was cut at 60 % of it, alone on the image and in an
// MBR partition whose table still names it whole: its row on the partition
// page shows the kind and the free space of the whole volume, as the row of
// the same volume uncut does, and the volume's own size (where mkfs.fat
// left the file's last 34 sectors out of the volume, without them), and
// says in its last column that the partition runs past the end of the disk,
// with both sizes; the uncut row says nothing there.
TEST(DiskRows, AVolumeCutShortSaysSoInItsRow) {
  if (!have_tool("mkfs.fat") || !have_tool("mkntfs") || !have_tool("mkfs.exfat") || !have_tool("sfdisk"))
    GTEST_SKIP() << "needs dosfstools, ntfs-3g, exfatprogs and sfdisk";
  ScratchDir scratch;
  constexpr u64 MIB = 1 << 20;
  const struct {
    const char *name;
    const char *make;  // the tool that makes the volume on a file
    u64 size;
    const char *kind;
    const char *mbrType;  // the partition's type, or null for the volume alone
    const char *cutSize;        // the cut row's size cell
    const char *disk, *needed;  // the sizes its note gives
  } cases[] = {
      {"fat32", "mkfs.fat -F 32", 320 * MIB, "FAT32", nullptr, "319MB", "192.0MB", "319.9MB"},
      {"ntfs", "mkntfs -F -Q", 256 * MIB, "NTFS", nullptr, "256MB", "153.5MB", "256.0MB"},
      {"exfat", "mkfs.exfat", 256 * MIB, "exFAT", nullptr, "256MB", "153.5MB", "256.0MB"},
      {"fat32-mbr", "mkfs.fat -F 32", 320 * MIB, "FAT32", "c", "320MB", "193.0MB", "321.0MB"},
      {"ntfs-mbr", "mkntfs -F -Q", 256 * MIB, "NTFS", "7", "256MB", "154.5MB", "257.0MB"},
      {"exfat-mbr", "mkfs.exfat", 256 * MIB, "exFAT", "7", "256MB", "154.5MB", "257.0MB"},
  };
  // Each case twice: whole, then cut.
  std::vector<std::string> images;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string volume = scratch.file(std::string(c.name) + ".vol");
    ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(c.size) + " '" + volume + "' && " + c.make + " '" +
                          volume + "'"));
    const std::string whole = scratch.file(std::string(c.name) + ".img");
    const u64 start = c.mbrType != nullptr ? MIB : 0;
    if (c.mbrType != nullptr) {
      ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(start + c.size) + " '" + whole + "' && { printf '" +
                            std::to_string(start / 512) + "," + std::to_string(c.size / 512) + "," + c.mbrType +
                            "\\n' | sfdisk -q '" +
                            whole + "'; } && dd if='" + volume + "' of='" + whole + "' bs=1M seek=1 conv=notrunc,sparse"));
    } else {
      ASSERT_TRUE(run_quiet("cp --sparse=always '" + volume + "' '" + whole + "'"));
    }
    const std::string cut = scratch.file(std::string(c.name) + "-cut.img");
    ASSERT_TRUE(run_quiet("cp --sparse=always '" + whole + "' '" + cut + "' && truncate -s " +
                          std::to_string(start + c.size * 3 / 5 / 512 * 512) + " '" + cut + "'"));
    images.push_back(whole);
    images.push_back(cut);
  }

  DriveMapScope map(images);
  VeskSelectPartitionPage page;
  auto *table = page.findChild<QTableWidget *>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rowCount(), 2 * static_cast<int>(std::size(cases)));
  const auto cellText = [table](int r, int c) {
    return table->item(r, c) != nullptr ? table->item(r, c)->text().toStdString() : std::string();
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); i++) {
    const auto &c = cases[i];
    SCOPED_TRACE(c.name);
    const int whole = 2 * i, cut = 2 * i + 1;
    ASSERT_EQ(gPartitionRows[whole].diskIndex, whole);
    ASSERT_EQ(gPartitionRows[cut].diskIndex, cut);
    EXPECT_EQ(cellText(whole, 1), c.kind);
    EXPECT_EQ(cellText(whole, 2), std::to_string(c.size >> 20) + "MB");
    EXPECT_NE(cellText(whole, 3), "-");
    EXPECT_EQ(cellText(whole, 5), "");
    EXPECT_EQ(cellText(cut, 1), c.kind);
    EXPECT_EQ(cellText(cut, 2), c.cutSize);
    EXPECT_EQ(cellText(cut, 3), cellText(whole, 3));
    const std::string note = std::string("分区超出了磁盘的末尾（磁盘只有") + c.disk + "，分区需要" + c.needed +
                             "），磁盘镜像可能不完整。";
    EXPECT_EQ(cellText(cut, 5), note);
    if (table->item(cut, 5) != nullptr) {
      EXPECT_EQ(table->item(cut, 5)->toolTip().toStdString(), note);
    }
  }
  collectDisksAndPartitions();
}

TEST(DiskRows, StatusNames) {
  const struct {
    int status;
    const char *name;
  } cases[] = {{0, "被删除的分区"}, {1, "主分区"},   {2, "启动分区"}, {3, "逻辑分区"},
               {4, "扩展分区"},     {5, "扩展分区"}, {6, ""},         {-1, ""}};
  for (const auto &c : cases)
    EXPECT_EQ(partitionKindName(c.status), QString::fromUtf8(c.name)) << c.status;
}

// Long paths give way in their folders: the file name stays whole, so two
// images of one long folder, or of like folders, still read apart.
TEST(DiskRows, LongDiskNamesKeepTheirFileName) {
  const QFontMetrics metrics(QApplication::font());
  const QString folder = QStringLiteral("/srv/cases/2026-12-14/customer-laptop/images/");
  const struct {
    QString name;
    const char *end;  // what the shown text ends with
  } cases[] = {
      {folder + QStringLiteral("disk-one.img"), "/disk-one.img"},
      {folder + QStringLiteral("disk-two.img"), "/disk-two.img"},
      {QStringLiteral("/srv/cases/2026-12-14/customer-laptop/images-2/disk-one.img"), "-2/disk-one.img"},
  };
  const int width = metrics.horizontalAdvance(QStringLiteral("/srv/cases/images-2/disk-one.img"));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString shown = elidedDiskName(c.name, metrics, width);
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.end))) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
  }
  // A name too long even alone is cut in its middle, within the width.
  const QString longName = QStringLiteral("/a/") + QString(200, QLatin1Char('x')) + QStringLiteral(".img");
  EXPECT_LE(metrics.horizontalAdvance(elidedDiskName(longName, metrics, width)), width);
}

}  // namespace
