// Scans of a volume whose partition row the search found through a backup
// boot sector, over a disk on which the partition's first sectors cannot be
// read: every mode reads the volume through that backup, and where even the
// backup cannot be read the scan says that a read failed and counts the
// sectors, never that nothing was found.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/disk/cache.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/scheme.h"
#include "engine/partition/search.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 PART_START = 2048;  // sectors

enum class volume_kind { fat32, ntfs, exfat };

std::string kindName(volume_kind kind) {
  return kind == volume_kind::fat32 ? "FAT32" : kind == volume_kind::ntfs ? "NTFS" : "exFAT";
}

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

std::vector<volume_file> ntfsFiles() {
  return {{"hello.txt", text("hello ntfs\n")},
          {"big.bin", pattern_bytes(21, 300000)},
          {"keep.bin", pattern_bytes(22, 5000)}};
}

class BackupBoot : public WorkerTest {
 protected:
  // The bytes of a volume of `kind` readied for `mode` by the real tools:
  // files deleted, or the volume formatted again over its files. Empty
  // when a tool failed.
  std::vector<u8> makeVolume(volume_kind kind, recovery_mode mode) {
    const bool deleted = mode == recovery_mode::deleted_files;
    const std::string volume = scratch_.file(kindName(kind) + (deleted ? "-deleted" : "-formatted") + ".vol");
    if (kind == volume_kind::fat32) {
      // FAT32 needs 65525 clusters: 34 MiB of 512-byte clusters.
      const bool made =
          make_fat_volume(scratch_, volume, "-F 32 -s 1", 34816, kFatSampleFolders, fat_sample_files()) &&
          (deleted ? delete_fat_sample_files(volume) : run_quiet("mkfs.fat -F 32 -s 1 " + shell_quote(volume)));
      return made ? read_file(volume) : std::vector<u8>();
    }
    if (kind == volume_kind::ntfs) {
      bool made = make_ntfs_volume(scratch_, volume, 16, ntfsFiles());
      if (made && deleted) {
        made = ntfs_delete_paths(volume, {"/hello.txt", "/big.bin"});
      } else if (made) {
        // The new root must be younger than the old files, as after a real format.
        sleep(1);
        made = run_quiet("mkntfs -F -Q " + shell_quote(volume));
      }
      return made ? read_file(volume) : std::vector<u8>();
    }
    std::vector<u8> bytes = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
    if (!set_exfat_partition_offset(&bytes, PART_START))
      return {};
    return bytes;
  }

  // A disk image with one MBR partition at PART_START holding `volume`;
  // empty on failure.
  std::string makeDisk(const std::string &name, const std::vector<u8> &volume, u8 type) {
    const std::string piece = scratch_.file(name + ".piece");
    const std::string image = scratch_.file(name + ".img");
    const u64 sectors = volume.size() / SECTOR;
    char layout[96];
    snprintf(layout, sizeof(layout), "label: dos\nstart=%llu, size=%llu, type=%x\n",
             static_cast<unsigned long long>(PART_START), static_cast<unsigned long long>(sectors), type);
    if (!write_file(piece, volume) ||
        !disk_images::make_layout(image, (PART_START + sectors) * SECTOR + 1048576, layout) ||
        !run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image) +
                   " bs=512 seek=" + std::to_string(PART_START) + " conv=notrunc status=none"))
      return "";
    return image;
  }

  // The partition row the partition search gives for the volume once its
  // boot sector is gone: found through its backup.
  bool rowThroughBackup(const std::string &image, partition_rec *row) {
    disk_ptr disk(mem_disk_load(image));
    if (!disk)
      return false;
    disk->scheme = &scheme_i386;
    mem_disk_poke(disk.get(), PART_START * SECTOR, std::vector<u8>(SECTOR, 0));
    partition_node *found = search_part_entry(disk.get(), nullptr, 0, 0, 1, 0, 1);
    bool got = false;
    for (partition_node *node = found; node != nullptr; node = node->next) {
      if (node->part->part_offset == PART_START * SECTOR && node->part->boot_offset != 0) {
        *row = *node->part;
        got = true;
      }
    }
    part_list_free(found);
    return got;
  }

  // Scans the image, as the wizard's cached disk with the partition's first
  // `unreadable` sectors failing every read, in `mode` over `row`.
  scan_outcome scan(const std::string &image, const partition_rec &row, recovery_mode mode, u64 unreadable) {
    std::vector<fault_range> bad;
    if (unreadable > 0)
      bad.push_back({PART_START * SECTOR, unreadable * SECTOR, fault_kind::fail});
    chooseDisk(faultyDisk(image, bad), row.upart_type, row.info_text, mode);
    partition_ = row;
    return scanToEnd();
  }
};

// Deleted-files and formatted-partition scans of FAT32, NTFS and exFAT with
// the partition's boot sector, then its first eight sectors, unreadable.
// Every volume but FAT32 keeps its backup beyond those eight sectors and is
// listed through it exactly as when the disk reads well; the FAT32 backup,
// six sectors in, is unreadable too, and its scans say so.
TEST_F(BackupBoot, EveryModeReadsTheVolumeThroughItsBackup) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const struct {
    volume_kind kind;
    recovery_mode mode;
    u8 type;
    bool backupBeyondEight;  // the backup lies past the first eight sectors
  } cases[] = {
      {volume_kind::ntfs, recovery_mode::deleted_files, 0x07, true},
      {volume_kind::ntfs, recovery_mode::formatted_partition, 0x07, true},
      {volume_kind::fat32, recovery_mode::deleted_files, 0x0C, false},
      {volume_kind::fat32, recovery_mode::formatted_partition, 0x0C, false},
      {volume_kind::exfat, recovery_mode::deleted_files, 0x07, true},
  };
  for (const auto &c : cases) {
    const std::string name =
        kindName(c.kind) + (c.mode == recovery_mode::deleted_files ? " deleted files" : " formatted partition");
    SCOPED_TRACE(name);
    const std::vector<u8> volume = makeVolume(c.kind, c.mode);
    ASSERT_FALSE(volume.empty());
    const std::string image = makeDisk(kindName(c.kind) + std::to_string(static_cast<int>(c.mode)), volume, c.type);
    ASSERT_FALSE(image.empty());
    partition_rec row;
    ASSERT_TRUE(rowThroughBackup(image, &row));

    const scan_outcome readable = scan(image, row, c.mode, 0);
    ASSERT_EQ(readable.status, scan_status::found) << readable.reason;
    const std::vector<std::string> expected = listedNames();
    ASSERT_FALSE(expected.empty());

    for (const u64 unreadable : {1, 8}) {
      SCOPED_TRACE(std::to_string(unreadable) + " sectors unreadable");
      const scan_outcome outcome = scan(image, row, c.mode, unreadable);
      EXPECT_NE(outcome.status, scan_status::nothing_found);
      if (unreadable == 1 || c.backupBeyondEight) {
        EXPECT_EQ(outcome.status, scan_status::found) << outcome.reason;
        EXPECT_EQ(listedNames(), expected);
      } else {
        EXPECT_EQ(outcome.status, scan_status::volume_not_opened);
        EXPECT_NE(outcome.reason.find("读取错误"), std::string::npos) << outcome.reason;
        EXPECT_GT(outcome.unread_sectors, 0u);
        EXPECT_TRUE(listedNames().empty());
      }
    }
  }
}

// Volumes from which nothing was deleted, whose partition's boot sector
// cannot be read: the deleted-files scan reads each through its backup and
// whole, so it ends "nothing found", its note counting the unreadable boot
// sector, not "volume not opened". With the FAT32 root folder unreadable as
// well, the volume was still read: nothing found, its note counting the
// folder's sectors too.
TEST_F(BackupBoot, NothingDeletedThroughTheBackupEndsNothingFound) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string ntfs = scratch_.file("whole.ntfs");
  ASSERT_TRUE(make_ntfs_volume(scratch_, ntfs, 16, ntfsFiles()));
  const std::string fat = scratch_.file("whole.fat");
  ASSERT_TRUE(make_fat_volume(scratch_, fat, "-F 32 -s 1", 34816, kFatSampleFolders, fat_sample_files()));
  const std::vector<u8> fatBytes = read_file(fat);
  ASSERT_GE(fatBytes.size(), SECTOR);
  // The FAT32 root folder: past the reserved sectors and the FATs.
  const u64 fatRoot = (get_le16(fatBytes.data() + 14) + u64{fatBytes[16]} * get_le32(fatBytes.data() + 36) +
                       (get_le32(fatBytes.data() + 44) - 2) * u64{fatBytes[13]}) *
                      SECTOR;
  const struct {
    const char *name;
    std::string volume;
    u8 type;
    u64 neededAt;  // a piece of the volume the scan must read, or 0
  } cases[] = {
      {"NTFS", ntfs, 0x07, 0},
      {"FAT32", fat, 0x0C, 0},
      {"FAT32 root folder unreadable", fat, 0x0C, fatRoot},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = makeDisk(std::string(c.name) + "-kept", read_file(c.volume), c.type);
    ASSERT_FALSE(image.empty());
    partition_rec row;
    ASSERT_TRUE(rowThroughBackup(image, &row));
    const scan_outcome readable = scan(image, row, recovery_mode::deleted_files, 0);
    ASSERT_EQ(readable.status, scan_status::nothing_found) << readable.reason;
    ASSERT_EQ(readable.unread_sectors, 0u);

    // The disk's partitions listed first, as the partition page lists them:
    // the boot sector fails there, and the row names the backup.
    std::vector<fault_range> bad = {{PART_START * SECTOR, SECTOR, fault_kind::fail}};
    if (c.neededAt != 0)
      bad.push_back({PART_START * SECTOR + c.neededAt, 8 * SECTOR, fault_kind::fail});
    disk_handle *disk = faultyDisk(image, bad);
    partition_node *listed = read_disk_partitions_unit(disk);
    const partition_rec *through = nullptr;
    for (partition_node *node = listed; node != nullptr; node = node->next)
      if (node->part->part_offset == PART_START * SECTOR && node->part->boot_offset != 0)
        through = node->part;
    ASSERT_NE(through, nullptr) << "no row through the backup";
    chooseDisk(disk, through->upart_type, through->info_text, recovery_mode::deleted_files);
    partition_ = *through;
    part_list_free(listed);
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.status, scan_status::nothing_found) << outcome.reason;
    // The boot sector, and the root folder's 4 KiB when it failed too.
    EXPECT_EQ(outcome.unread_sectors, c.neededAt != 0 ? 9u : 1u);
    EXPECT_TRUE(listedNames().empty());
    EXPECT_TRUE(outcome.reason.empty()) << outcome.reason;
  }
}

// Where a deep scan found its files: the first byte of each, in list order.
std::vector<u64> carvedStarts(const recovery_job &job) {
  std::vector<u64> starts;
  if (job.carved != nullptr)
    for (const unformat_file *node = job.carved->next; node != nullptr; node = node->next)
      starts.push_back(unformat_file_run(node, 0).start);
  return starts;
}

// A deep scan carves only the free space of the volume, which it learns
// from the volume itself: read through the backup, an unreadable boot
// sector changes nothing, and the picture still in use is not carved again.
TEST_F(BackupBoot, DeepScanFindsTheFreeSpaceThroughTheBackup) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy", "mkntfs", "ntfscp", "convert"}, &missing))
    GTEST_SKIP() << missing << " missing";
  std::vector<volume_file> pictures;
  for (const char *name : {"kept.jpg", "gone.jpg"}) {
    const std::string path = scratch_.file(name);
    ASSERT_TRUE(run_quiet("convert -seed " + std::to_string(pictures.size() + 7) +
                          " -size 64x48 plasma:fractal -quality 85 " + shell_quote(path)));
    pictures.push_back({name, read_file(path)});
  }
  const std::string fat = scratch_.file("pictures.fat");
  const std::string ntfs = scratch_.file("pictures.ntfs");
  ASSERT_TRUE(make_fat_volume(scratch_, fat, "-F 32 -s 1", 34816, {}, pictures));
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(fat) + " ::/gone.jpg"));
  ASSERT_TRUE(make_ntfs_volume(scratch_, ntfs, 16, pictures));
  ASSERT_TRUE(ntfs_delete_paths(ntfs, {"/gone.jpg"}));
  const struct {
    const char *name;
    std::string volume;
    u8 type;
    u64 unreadable;  // sectors before the backup
  } cases[] = {{"FAT32", fat, 0x0C, 1}, {"NTFS", ntfs, 0x07, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = makeDisk(std::string(c.name) + "-pictures", read_file(c.volume), c.type);
    ASSERT_FALSE(image.empty());
    partition_rec row;
    ASSERT_TRUE(rowThroughBackup(image, &row));
    EXPECT_EQ(scan(image, row, recovery_mode::deep_scan, 0).found, 1u) << "the deleted picture only";
    const std::vector<u64> expected = carvedStarts(scanned());
    const scan_outcome outcome = scan(image, row, recovery_mode::deep_scan, c.unreadable);
    EXPECT_EQ(outcome.status, scan_status::found);
    EXPECT_EQ(carvedStarts(scanned()), expected);
  }
}

}  // namespace
