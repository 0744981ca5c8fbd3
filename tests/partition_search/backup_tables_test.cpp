// Volumes and tables read through their backups, on real images over the
// read cache and a disk that fails reads as a disk does: the exFAT backup
// boot region twelve sectors in, whatever partition offset it records, and
// the GPT backup header in the disk's last sector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/disk/cache.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/gpt.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 BOOT_REGION = 12 * SECTOR;
constexpr u64 VOLUME_BYTES = 8 << 20;

// A volume mkfs.exfat made on a plain file of `bytes`; empty on failure.
std::vector<u8> mkfs_exfat(const ScratchDir &dir, const std::string &name, u64 bytes) {
  const std::string path = dir.file(name);
  if (!run_quiet("truncate -s " + std::to_string(bytes) + " '" + path + "' && mkfs.exfat '" + path + "'"))
    return {};
  return read_file(path);
}

enum class main_sector { unreadable, zeros, other_exfat };

const char *main_name(main_sector main) {
  return main == main_sector::unreadable ? "unreadable" : main == main_sector::zeros ? "zeros" : "other_exfat";
}

// The disk under test: the cache over a memory disk, as the wizards read.
disk_ptr cached(const std::vector<u8> &bytes) { return disk_ptr(disk_cache_wrap(mem_disk_new(bytes), DISK_CACHE_8K)); }

// The exFAT backup probe at twelve sectors into a volume whose main boot
// sector is unreadable (its 4 KiB physical sector fails, as a 512e disk
// fails it), zeroed, or another exFAT volume's: the first two find the
// volume at its start through the backup, whatever partition offset the
// boot sectors record (0 on a volume made on a plain file; its partition's
// start; an old place); the last leaves the volume to be found at its
// start. On a whole disk the None scheme lists the same.
TEST(BackupTables, ExfatBackupWhateverOffsetItRecords) {
  if (!have_tool("mkfs.exfat"))
    GTEST_SKIP() << "mkfs.exfat is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::vector<u8> plain = mkfs_exfat(dir, "plain.vol", VOLUME_BYTES);
  const std::vector<u8> other = mkfs_exfat(dir, "other.vol", 4 << 20);
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(other.empty());

  const struct {
    const char *name;
    u64 start;     // the volume's place on the disk, in sectors
    u64 recorded;  // the partition offset its boot sectors record
  } places[] = {
      {"whole_disk_offset_0", 0, 0},
      {"whole_disk_offset_of_an_old_partition", 0, 2048},
      {"partition_offset_0", 2048, 0},
      {"partition_offset_its_start", 2048, 2048},
  };
  for (const auto &place : places) {
    for (main_sector main : {main_sector::unreadable, main_sector::zeros, main_sector::other_exfat}) {
      SCOPED_TRACE(std::string(place.name) + " main " + main_name(main));
      const u64 start = place.start * SECTOR;
      std::vector<u8> volume = plain;
      ASSERT_TRUE(set_exfat_partition_offset(&volume, place.recorded));
      if (main == main_sector::zeros)
        std::fill(volume.begin(), volume.begin() + SECTOR, 0);
      if (main == main_sector::other_exfat)
        std::copy(other.begin(), other.begin() + SECTOR, volume.begin());
      std::vector<u8> bytes(start, 0);
      bytes.insert(bytes.end(), volume.begin(), volume.end());
      disk_ptr disk = cached(bytes);
      if (main == main_sector::unreadable)
        disk_double_faults(disk.get()).fail_reads(start, 4096);

      const bool found = main != main_sector::other_exfat;
      std::vector<u8> buffer(PROBE_BUFFER_SIZE);
      partition_rec p;
      partition_reset(&p, &scheme_i386);
      p.part_offset = start + BOOT_REGION;
      const int result = search_exFAT_backup(buffer.data(), disk.get(), &p);
      EXPECT_EQ(result, found ? 1 : 0);
      if (found && result == 1) {
        EXPECT_EQ(p.upart_type, static_cast<u32>(UP_EXFAT));
        EXPECT_EQ(p.part_offset, start);
        EXPECT_EQ(p.part_size, VOLUME_BYTES);
        EXPECT_EQ(p.boot_offset, BOOT_REGION);
        EXPECT_STREQ(p.info_text, "exFAT found using backup sector!");
      }
      if (place.start != 0)
        continue;
      partition_node *list = read_disk_partitions_unit(disk.get());
      EXPECT_EQ(disk->scheme, &scheme_none);
      if (list == nullptr) {
        ADD_FAILURE() << "no partition listed";
        continue;
      }
      const partition_rec *row = list->part;
      EXPECT_EQ(row->upart_type, static_cast<u32>(UP_EXFAT));
      EXPECT_EQ(row->part_offset, 0u);
      EXPECT_EQ(row->boot_offset, found ? BOOT_REGION : 0);
      EXPECT_STREQ(row->info_text, found ? "exFAT found using backup sector!" : "exFAT");
      part_list_free(list);
    }
  }
}

struct gpt_row {
  u32 order;
  u64 offset, size;
  std::string name;
  bool operator==(const gpt_row &other) const = default;
};

void PrintTo(const gpt_row &row, std::ostream *out) {
  *out << "{" << row.order << ", " << row.offset << ", " << row.size << ", " << row.name << "}";
}

std::vector<gpt_row> rows_of(const partition_node *list) {
  std::vector<gpt_row> rows;
  for (; list != nullptr; list = list->next)
    rows.push_back({list->part->order, list->part->part_offset, list->part->part_size, list->part->partition_name});
  return rows;
}

// A disk partitioned by sgdisk whose primary GPT header cannot be read, was
// zeroed or fails its checksum, or whose primary entries fail theirs: the
// disk is still a GPT disk and lists the partitions sfdisk lists, read
// through the backup header in the disk's last sector.
TEST(BackupTables, GptReadThroughItsBackupHeader) {
  std::string missing;
  if (!disk_images::have_tools({"sgdisk", "sfdisk"}, &missing))
    GTEST_SKIP() << missing << " missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("gpt.img");
  ASSERT_TRUE(run_quiet("truncate -s 64M '" + image + "' && sgdisk -n 1:2048:+8M -t 1:0700 -c 1:Data -n 2:0:+16M -t " +
                        "2:8300 -c 2:Linux -n 3:0:0 -t 3:8200 '" + image + "'"));
  const std::vector<u8> intact = read_file(image);
  ASSERT_EQ(intact.size(), 64u << 20);

  std::vector<gpt_row> expected;
  for (const disk_images::sfdisk_part &part : disk_images::sfdisk_partitions(image))
    expected.push_back({part.number, part.start * SECTOR, part.size * SECTOR, ""});
  ASSERT_EQ(expected.size(), 3u);
  expected[0].name = "Data";
  expected[1].name = "Linux";

  const struct {
    const char *name;
    u64 damaged;      // first byte changed, or made unreadable
    u64 length;
    bool unreadable;  // else the bytes are zeroed (a length of 1: flipped)
  } cases[] = {
      {"intact", 0, 0, false},
      {"primary_header_unreadable", 0, 4096, true},
      {"primary_header_zeroed", SECTOR, SECTOR, false},
      {"primary_header_checksum_broken", SECTOR + 56, 1, false},
      {"primary_entries_checksum_broken", 2 * SECTOR + 56, 1, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bytes = intact;
    if (!c.unreadable && c.length == 1)
      bytes[c.damaged] ^= 0xFF;
    else if (!c.unreadable)
      std::fill(bytes.begin() + static_cast<long>(c.damaged), bytes.begin() + static_cast<long>(c.damaged + c.length),
                0);
    disk_ptr disk = cached(bytes);
    if (c.unreadable)
      disk_double_faults(disk.get()).fail_reads(c.damaged, c.length);
    partition_node *list = read_disk_partitions_unit(disk.get());
    EXPECT_EQ(disk->scheme, &scheme_gpt);
    EXPECT_EQ(rows_of(list), expected);
    part_list_free(list);
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
  }
}


// A whole-disk volume of 4096-byte sectors whose primary boot sector is gone,
// on a disk read in 512- or 4096-byte sectors: found through its backup at
// the place its family's descriptor gives in the volume's own sectors (the
// FAT32 copy six of them in, the NTFS one in its last, the exFAT region
// twelve in), as the None scheme lists the disk.
TEST(BackupTables, WholeDiskBackupsInTheVolumesOwnSectors) {
  const struct {
    const char *name;
    const char *make;  // of the volume file, its path appended
    u64 bytes;
    u32 kind;
    u64 backup;
    const char *info;
    bool loop;  // made on a loop device of 4096-byte sectors (root)
  } volumes[] = {
      {"fat32", "mkfs.fat -F 32 -S 4096 -s 1", 258 << 20, UP_FAT32, 6 * 4096, "FAT32 found using backup sector!",
       false},
      {"ntfs", "mkntfs -q -F -Q -s 4096", 16 << 20, UP_NTFS, (16 << 20) - 4096, "NTFS found using backup sector!",
       false},
      {"exfat", "mkfs.exfat", 16 << 20, UP_EXFAT, 12 * 4096, "exFAT found using backup sector!", true},
  };
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  for (const auto &v : volumes) {
    SCOPED_TRACE(v.name);
    const std::string image = dir.file(std::string(v.name) + ".img");
    if (!have_tool(std::string(v.make).substr(0, std::string(v.make).find(' ')).c_str())) {
      ADD_FAILURE() << v.make << ": the tool is not installed";
      continue;
    }
    if (v.loop && (geteuid() != 0 || access("/dev/loop-control", R_OK | W_OK) != 0))
      continue;  // mkfs.exfat takes its sector size from a device only
    ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(v.bytes) + " '" + image + "'"));
    if (v.loop) {
      std::string device = pipe_output("losetup -f --show --sector-size 4096 '" + image + "' 2>/dev/null");
      while (!device.empty() && device.back() == '\n')
        device.pop_back();
      ASSERT_FALSE(device.empty());
      const bool made = run_quiet(std::string(v.make) + " '" + device + "'");
      run_quiet("losetup -d '" + device + "'");
      ASSERT_TRUE(made);
    } else {
      ASSERT_TRUE(run_quiet(std::string(v.make) + " '" + image + "'"));
    }
    // The primary boot sector gone, one of the volume's sectors.
    ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=4096 count=1 conv=notrunc status=none"));
    for (const u32 disk_sector : {512u, 4096u}) {
      SCOPED_TRACE("a disk of " + std::to_string(disk_sector) + "-byte sectors");
      disk_images::drive_list drives(disk_sector == 4096 ? image + "@4096" : image);
      disk_node *disks = enumerate_disks(nullptr);
      ASSERT_NE(disks, nullptr);
      disk_handle *disk = disks->disk;
      ASSERT_EQ(disk->sector_size, disk_sector);
      partition_node *list = read_disk_partitions_unit(disk);
      EXPECT_EQ(disk->scheme, &scheme_none);
      if (list == nullptr) {
        ADD_FAILURE() << "no partition listed";
      } else {
        const partition_rec *row = list->part;
        EXPECT_EQ(row->upart_type, v.kind);
        EXPECT_EQ(row->part_offset, 0u);
        EXPECT_EQ(row->boot_offset, v.backup);
        EXPECT_STREQ(row->info_text, v.info);
      }
      part_list_free(list);
      disk_list_free(disks);
    }
  }
}

}  // namespace
