// Matching partitions to volumes by serial number: FAT16, FAT32, NTFS and
// exFAT volumes made by the real tools in one partitioned image (blkid
// tells each volume's serial), found at their start and, their first
// sector wiped, through their backups; a serial holding a zero byte, the
// place chosen by the file system recognised whatever the description
// says, unreadable boot sectors and unusable arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/partition/scheme.h"
#include "scratch_dir.h"
#include "tests/intel/disk_images.h"
#include "tests/support/disk_doubles.h"

using namespace disk_images;

namespace {

TEST(CompareSerial, VolumesMadeByTheTools) {
  std::string missing;
  if (!have_tools({"sfdisk", "mkfs.fat", "mkntfs", "mkfs.exfat", "blkid"}, &missing))
    GTEST_SKIP() << missing << " is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("serials.img");
  ASSERT_TRUE(make_layout(image, 26ULL * 255 * 63 * 512,
                          "label: dos\nunit: sectors\n\nsize=20MiB, type=6, bootable\nsize=40MiB, type=c\n"
                          "size=20MiB, type=7\nsize=20MiB, type=7\n"));
  const std::vector<sfdisk_part> parts = sfdisk_partitions(image);
  ASSERT_EQ(parts.size(), 4u);
  // 0x12003456: a serial with a zero byte.
  ASSERT_TRUE(format_fat(image, parts[0], 16, "12003456"));
  ASSERT_TRUE(format_fat(image, parts[1], 32, "A1B2C3D4"));
  ASSERT_TRUE(format_ntfs(image, parts[2]));
  ASSERT_TRUE(format_exfat(image, parts[3]));
  const char *kinds[4] = {"FAT16", "FAT32", "NTFS", "exFAT"};
  u32 serials[4];
  for (int i = 0; i < 4; i++)
    ASSERT_TRUE(blkid_serial(image, parts[i], &serials[i])) << kinds[i];
  EXPECT_EQ(serials[0], 0x12003456u);
  EXPECT_EQ(serials[1], 0xA1B2C3D4u);

  // Then with the first sector of the FAT32, NTFS and exFAT volumes wiped:
  // each is found through its backup and matched by the serial the backup
  // holds; FAT16 keeps none, and its row no longer names a file system.
  for (const bool wiped : {false, true}) {
    SCOPED_TRACE(wiped ? "boot sectors wiped" : "as made");
    if (wiped) {
      for (int i = 1; i < 4; i++)
        ASSERT_TRUE(run_quiet("dd if=/dev/zero of='" + image + "' bs=512 count=1 seek=" +
                              std::to_string(parts[i].start) + " conv=notrunc status=none"));
    }
    drive_list drives(image);
    disk_node *disks = enumerate_disks(nullptr);
    ASSERT_NE(disks, nullptr);
    disk_handle *disk = disks->disk;
    partition_node *list = read_disk_partitions_unit(disk);
    std::vector<const partition_rec *> found;
    for (const partition_node *node = list; node != nullptr; node = node->next)
      found.push_back(node->part);
    ASSERT_EQ(found.size(), 4u);
    for (int i = wiped ? 1 : 0; i < 4; i++) {
      ASSERT_EQ(strncmp(found[i]->info_text, kinds[i], strlen(kinds[i])), 0) << found[i]->info_text;
      EXPECT_EQ(found[i]->boot_offset != 0, wiped) << kinds[i];
      for (int j = 0; j < 4; j++)
        EXPECT_EQ(compare_part_serial(&serials[j], disk, found[i]) == 0, i == j) << kinds[i] << " with serial of "
                                                                                  << kinds[j];
    }
    // Every byte counts, the zero byte and the one after it included.
    if (!wiped) {
      for (u32 other : {0x13003456u, 0x12013456u, 0x12003457u, 0x02003456u})
        EXPECT_NE(compare_part_serial(&other, disk, found[0]), 0) << std::hex << other;
    }
    part_list_free(list);
    disk_list_free(disks);
  }
}

partition_rec partition_with(const char *info, u32 kind, u64 offset) {
  partition_rec p;
  partition_reset(&p, &scheme_i386);
  p.part_offset = offset;
  p.part_size = 1 << 20;
  p.upart_type = kind;
  snprintf(p.info_text, sizeof(p.info_text), "%s", info);
  return p;
}

// The place is the one the recognised file system keeps its serial at; a
// description that names another file system, or none, changes nothing.
TEST(CompareSerial, PlaceChosenByTheFileSystemRecognised) {
  disk_ptr disk(mem_disk_new(4 << 20));
  std::vector<u8> boot(512, 0);
  const u8 serials[][4] = {{0x11, 0x22, 0x33, 0x44}, {0x55, 0x66, 0x77, 0x88}, {0x99, 0xAA, 0xBB, 0xCC},
                           {0xDD, 0xEE, 0xF0, 0x01}};
  const unsigned places[] = {72, 67, 39, 100};
  for (int i = 0; i < 4; i++)
    memcpy(&boot[places[i]], serials[i], 4);
  mem_disk_poke(disk.get(), 1 << 20, boot);
  const struct {
    const char *info;
    u32 kind;
    unsigned place;
  } cases[] = {
      {"NTFS", UP_NTFS, 72},
      {"FAT32 found using backup sector!", UP_NTFS, 72},
      {"NTFS over an old FAT32", UP_FAT32, 67},
      {"", UP_FAT32, 67},
      {"FAT12", UP_FAT12, 39},
      {"NTFS", UP_FAT16, 39},
      {"exFAT", UP_EXFAT, 100},
      {"NTFS FAT32", UP_EXFAT, 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.info) + " recognised as " + std::to_string(c.kind));
    const partition_rec p = partition_with(c.info, c.kind, 1 << 20);
    for (int i = 0; i < 4; i++) {
      u32 serial;
      memcpy(&serial, serials[i], 4);
      EXPECT_EQ(compare_part_serial(&serial, disk.get(), &p), places[i] == c.place ? 0 : 1) << places[i];
    }
  }

  // A file system that keeps no serial there is refused, whatever its
  // description says.
  u32 serial72;
  memcpy(&serial72, serials[0], 4);
  testing::internal::CaptureStdout();
  partition_rec p = partition_with("NTFS", UP_EXT4, 1 << 20);
  EXPECT_EQ(compare_part_serial(&serial72, disk.get(), &p), -2);
  p = partition_with("NTFS", UP_UNK, 1 << 20);
  EXPECT_EQ(compare_part_serial(&serial72, disk.get(), &p), -2);
  EXPECT_EQ(compare_part_serial(nullptr, disk.get(), &p), -1);
  EXPECT_EQ(compare_part_serial(&serial72, disk.get(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "From compare_part_serial: cannot identify part type.\n"
            "From compare_part_serial: cannot identify part type.\n"
            "From compare_part_serial: invalid pointer.\n"
            "From compare_part_serial: invalid pointer.\n");
}

TEST(CompareSerial, UnreadableBootSectorIsAMismatch) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(4 << 20)));
  // Zeros everywhere, and the read of the boot sector fails: the zero
  // serial must not match whatever the buffer held.
  disk_double_faults(disk.get()).fail_reads(1 << 20, 512);
  const partition_rec p = partition_with("FAT32", UP_FAT32, 1 << 20);
  const u32 zero = 0;
  EXPECT_NE(compare_part_serial(&zero, disk.get(), &p), 0);
  disk_double_faults(disk.get()).clear();
  disk_double_faults(disk.get()).shorten_reads((1 << 20) + 256, 256);
  EXPECT_NE(compare_part_serial(&zero, disk.get(), &p), 0);
  disk_double_faults(disk.get()).clear();
  EXPECT_EQ(compare_part_serial(&zero, disk.get(), &p), 0);
}

}  // namespace
