// The partition rows of volumes whose first sectors cannot be read, listed
// as the wizard lists them: over one disk read through the read cache, the
// fault under the cache, as a failing disk sits under the program. A volume
// that keeps a backup boot record beyond the bad sectors is listed as when
// the disk reads well, through that backup; one that does not says that its
// start could not be read, never that it holds no file system.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "gui/wizards/disk_rows.h"
#include "intel/disk_images.h"
#include "volume_images.h"
#include "workers/vesk_threads.h"
#include "wizard_test_support.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors

enum class volume_kind { ntfs, exfat, fat12, fat16, fat32 };
enum class layout { whole_disk, mbr_partition };

const char *kindName(volume_kind kind) {
  switch (kind) {
    case volume_kind::ntfs:
      return "NTFS";
    case volume_kind::exfat:
      return "exFAT";
    case volume_kind::fat12:
      return "FAT12";
    case volume_kind::fat16:
      return "FAT16";
    case volume_kind::fat32:
      return "FAT32";
  }
  return "";
}

// What a row says about its volume, and where the volume is read.
struct listed_row {
  bool found = false;
  bool wholeDisk = false;
  u32 kind = UP_UNK;
  u64 offset = 0;
  u64 size = 0;
  u64 bootOrigin = 0;
  u64 bootOffset = 0;
  u32 bootSize = 0;
  u64 startUnread = 0;
  std::string modeText;  // the partition page's "分区模式" cell
  std::string infoText;
};

class UnreadableStartRows : public ::testing::Test {
 protected:
  void TearDown() override { releaseDisksAndPartitions(); }

  // The bytes of a volume of `kind` made by the real tools; empty when a
  // tool failed.
  std::vector<u8> makeVolume(volume_kind kind) {
    const std::string path = scratch_.file(std::string(kindName(kind)) + ".vol");
    bool made = false;
    switch (kind) {
      case volume_kind::ntfs:
        made = make_ntfs_volume(scratch_, path, 16, {{"hello.txt", {'h', 'i', '\n'}}});
        break;
      case volume_kind::exfat:
        made = run_quiet("truncate -s 16M " + shell_quote(path) + " && mkfs.exfat " + shell_quote(path));
        break;
      case volume_kind::fat12:
        made = make_fat_volume(scratch_, path, "-F 12", 4096, {}, {});
        break;
      case volume_kind::fat16:
        made = make_fat_volume(scratch_, path, "-F 16", 16384, {}, {});
        break;
      case volume_kind::fat32:
        // FAT32 needs 65525 clusters: 34 MiB of 512-byte clusters.
        made = make_fat_volume(scratch_, path, "-F 32 -s 1", 34816, {}, {});
        break;
    }
    return made ? read_file(path) : std::vector<u8>();
  }

  // An image holding `volume` alone, or in the one MBR partition of a disk
  // at PART_START; empty on failure.
  std::string makeImage(volume_kind kind, layout where, const std::vector<u8> &volume) {
    const std::string base = std::string(kindName(kind)) + (where == layout::whole_disk ? "-whole" : "-mbr");
    const std::string image = scratch_.file(base + ".img");
    if (where == layout::whole_disk)
      return write_file(image, volume) ? image : "";
    const u64 sectors = volume.size() / SECTOR;
    const u8 type = kind == volume_kind::ntfs || kind == volume_kind::exfat ? 0x07
                    : kind == volume_kind::fat32                             ? 0x0C
                                                                             : 0x0E;
    char table[96];
    snprintf(table, sizeof(table), "label: dos\nstart=%llu, size=%llu, type=%x\n",
             static_cast<unsigned long long>(PART_START), static_cast<unsigned long long>(sectors), type);
    const std::string piece = scratch_.file(base + ".piece");
    if (!write_file(piece, volume) || !disk_images::make_layout(image, (PART_START + sectors) * SECTOR + 1048576, table) ||
        !run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image) + " bs=512 seek=" +
                   std::to_string(PART_START) + " conv=notrunc status=none"))
      return "";
    return image;
  }

  // Lists the image as the partition page does, on one cached disk whose
  // first `unreadable` sectors from `start` fail every read; the disk and
  // its rows stay in the collection until the next listing.
  std::vector<listed_row> list(const std::string &image, u64 start, u64 unreadable) {
    releaseDisksAndPartitions();
    disk_handle *disk = disk_cache_wrap(fault_disk_wrap(mem_disk_load(image)), DISK_CACHE_8K);
    if (disk == nullptr)
      return {};
    disk->scheme = &scheme_i386;
    if (unreadable > 0)
      disk_double_faults(disk).fail_reads(start, unreadable * SECTOR);
    gEngineDisks = disk_list_insert(nullptr, disk);
    readPartitionRows();
    addWholeDiskRows();
    std::vector<listed_row> rows;
    for (const VeskPartitionRow &row : gPartitionRows) {
      listed_row r;
      r.found = true;
      r.wholeDisk = row.wholeDisk;
      r.kind = row.part->upart_type;
      r.offset = row.part->part_offset;
      r.size = row.part->part_size;
      r.bootOrigin = row.part->boot_origin;
      r.bootOffset = row.part->boot_offset;
      r.bootSize = row.part->boot_size;
      r.startUnread = row.startUnread;
      r.modeText = partitionModeText(row).toStdString();
      r.infoText = row.infoText.toStdString();
      rows.push_back(r);
    }
    return rows;
  }

  // The record the partition search gives for the volume of the MBR image
  // once its boot sector is gone: found through its backup.
  bool searchedThroughBackup(const std::string &image, partition_rec *found) {
    disk_ptr disk(mem_disk_load(image));
    if (!disk)
      return false;
    disk->scheme = &scheme_i386;
    mem_disk_poke(disk.get(), PART_START * SECTOR, std::vector<u8>(SECTOR, 0));
    partition_node *list = search_part_entry(disk.get(), nullptr, 0, 0, 1, 0, 1);
    bool got = false;
    for (partition_node *node = list; node != nullptr; node = node->next) {
      if (node->part->part_offset == PART_START * SECTOR && node->part->boot_offset != 0) {
        *found = *node->part;
        got = true;
      }
    }
    part_list_free(list);
    return got;
  }

  ScratchDir scratch_;
  // No volume of the machine is matched against the rows.
  DriveMapScope noVolumes_{{}};
};

// The one row that describes the volume starting at `offset`.
listed_row rowAt(const std::vector<listed_row> &rows, u64 offset) {
  listed_row found;
  for (const listed_row &row : rows)
    if (row.offset == offset)
      found = row;
  return found;
}

// NTFS, exFAT and FAT32, alone on a disk and in an MBR partition, with the
// volume's boot sector, then its first 4 KiB, unreadable. NTFS (backup in
// its last sector) and exFAT (backup region twelve sectors in) are listed
// as on the readable disk, through their backups, carrying the backup as
// the partition search records it, their rows saying they were found
// through it; FAT32 is, while only its boot sector fails. Its backup six
// sectors in fails with the first 4 KiB: the row then names the read error
// with the count of sectors, never "no file system", and a scan of it says
// the same.
TEST_F(UnreadableStartRows, VolumesAreFoundThroughTheirBackupOrTheRowNamesTheReadError) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mkntfs", "ntfscp", "mkfs.exfat"}, &missing))
    GTEST_SKIP() << missing << " missing";
  for (const volume_kind kind : {volume_kind::ntfs, volume_kind::exfat, volume_kind::fat32}) {
    SCOPED_TRACE(kindName(kind));
    const std::vector<u8> volume = makeVolume(kind);
    ASSERT_FALSE(volume.empty());
    const std::string mbrImage = makeImage(kind, layout::mbr_partition, volume);
    ASSERT_FALSE(mbrImage.empty());
    partition_rec searched;
    ASSERT_TRUE(searchedThroughBackup(mbrImage, &searched));
    for (const layout where : {layout::whole_disk, layout::mbr_partition}) {
      SCOPED_TRACE(where == layout::whole_disk ? "whole disk" : "MBR partition");
      const std::string image = where == layout::whole_disk ? makeImage(kind, where, volume) : mbrImage;
      ASSERT_FALSE(image.empty());
      const u64 start = where == layout::whole_disk ? 0 : PART_START * SECTOR;

      const listed_row readable = rowAt(list(image, start, 0), start);
      ASSERT_TRUE(readable.found);
      ASSERT_NE(readable.kind, static_cast<u32>(UP_UNK));
      EXPECT_FALSE(readable.wholeDisk);
      EXPECT_EQ(readable.modeText, kindName(kind));

      for (const u64 unreadable : {1, 8}) {
        SCOPED_TRACE(std::to_string(unreadable) + " sectors unreadable");
        const std::vector<listed_row> rows = list(image, start, unreadable);
        for (const listed_row &row : rows)
          EXPECT_EQ(row.infoText.find("未识别到文件系统"), std::string::npos) << row.infoText;
        const listed_row row = rowAt(rows, start);
        if (!row.found) {
          ADD_FAILURE() << "no row for the volume";
          continue;
        }
        if (kind != volume_kind::fat32 || unreadable == 1) {
          EXPECT_EQ(row.kind, readable.kind);
          EXPECT_EQ(row.offset, readable.offset);
          EXPECT_EQ(row.size, readable.size);
          EXPECT_EQ(row.modeText, readable.modeText + "（通过备份引导扇区找到）");
          EXPECT_FALSE(row.wholeDisk);
          EXPECT_EQ(row.startUnread, 0u);
          EXPECT_EQ(row.bootOrigin, searched.boot_origin);
          EXPECT_EQ(row.bootOffset, searched.boot_offset);
          EXPECT_EQ(row.bootSize, searched.boot_size);
          continue;
        }
        // The backup lies inside the bad 4 KiB: the row says the start
        // could not be read, with the count of sectors found unreadable.
        EXPECT_EQ(row.kind, static_cast<u32>(UP_UNK));
        EXPECT_EQ(row.size, readable.size);
        EXPECT_EQ(row.wholeDisk, where == layout::whole_disk);
        EXPECT_GE(row.startUnread, 1u);
        EXPECT_LE(row.startUnread, 8u);
        EXPECT_EQ(row.infoText, startUnreadText(row.startUnread).toStdString());
        EXPECT_EQ(row.modeText, row.infoText);
        EXPECT_NE(row.infoText.find("磁盘读取错误"), std::string::npos);
        EXPECT_NE(row.infoText.find(std::to_string(row.startUnread)), std::string::npos);

        // The scans of the row, on the same disk, say the same.
        ASSERT_FALSE(gPartitionRows.isEmpty());
        for (const recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::formatted_partition}) {
          SCOPED_TRACE(static_cast<int>(mode));
          VeskJobChoice choice;
          choice.disk = gDiskRows[0].disk;
          choice.partition = gPartitionRows[0].part;
          choice.mode = mode;
          VeskScanningThread scan(choice);
          scan.start();
          ASSERT_TRUE(scan.wait());
          const std::unique_ptr<recovery_job> job = scan.takeJob();
          EXPECT_EQ(job->outcome.status, scan_status::volume_not_opened);
          EXPECT_NE(job->outcome.reason.find("磁盘读取错误"), std::string::npos) << job->outcome.reason;
          EXPECT_NE(job->outcome.reason.find(std::to_string(row.startUnread) + "个扇区"), std::string::npos)
              << job->outcome.reason;
        }
      }
    }
  }
}

// The row names the file system it read: FAT12, FAT16 and FAT32 on a
// readable disk, and with the boot sector unreadable, where only FAT32
// keeps a backup and is named by it as when readable, found through it;
// FAT12 and FAT16 then name the read error.
TEST_F(UnreadableStartRows, FatRowsNameTheFileSystemRead) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const struct {
    volume_kind kind;
    const char *readableInfo;
    const char *throughBackupInfo;  // null: no backup to read
  } cases[] = {
      {volume_kind::fat12, "FAT12", nullptr},
      {volume_kind::fat16, "FAT16", nullptr},
      {volume_kind::fat32, "FAT32", "FAT32 found using backup sector!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(kindName(c.kind));
    const std::vector<u8> volume = makeVolume(c.kind);
    ASSERT_FALSE(volume.empty());
    const std::string image = makeImage(c.kind, layout::whole_disk, volume);
    ASSERT_FALSE(image.empty());
    const listed_row readable = rowAt(list(image, 0, 0), 0);
    ASSERT_TRUE(readable.found);
    EXPECT_EQ(readable.infoText, c.readableInfo);
    EXPECT_EQ(readable.modeText, kindName(c.kind));

    const listed_row lost = rowAt(list(image, 0, 1), 0);
    ASSERT_TRUE(lost.found);
    if (c.throughBackupInfo != nullptr) {
      EXPECT_EQ(lost.infoText, c.throughBackupInfo);
      EXPECT_EQ(lost.modeText, std::string(kindName(c.kind)) + "（通过备份引导扇区找到）");
      EXPECT_EQ(lost.kind, readable.kind);
    } else {
      EXPECT_EQ(lost.kind, static_cast<u32>(UP_UNK));
      EXPECT_EQ(lost.infoText, startUnreadText(1).toStdString());
    }
  }
}

}  // namespace
