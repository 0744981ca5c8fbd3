// Matching partitions to volumes by serial number: FAT16, FAT32, NTFS and
// exFAT volumes made by the real tools in one partitioned image (blkid
// tells each volume's serial), a serial holding a zero byte, unreadable
// boot sectors and unusable arguments.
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

  drive_list drives(image);
  disk_node *disks = enumerate_disks(nullptr);
  ASSERT_NE(disks, nullptr);
  disk_handle *disk = disks->disk;
  partition_node *list = read_disk_partitions_unit(disk);
  std::vector<const partition_rec *> found;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    found.push_back(node->part);
  ASSERT_EQ(found.size(), 4u);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(strncmp(found[i]->info_text, kinds[i], strlen(kinds[i])), 0) << found[i]->info_text;
    for (int j = 0; j < 4; j++)
      EXPECT_EQ(compare_part_serial(&serials[j], disk, found[i]) == 0, i == j) << kinds[i] << " with serial of "
                                                                                << kinds[j];
  }
  // Every byte counts, the zero byte and the one after it included.
  for (u32 other : {0x13003456u, 0x12013456u, 0x12003457u, 0x02003456u})
    EXPECT_NE(compare_part_serial(&other, disk, found[0]), 0) << std::hex << other;
  part_list_free(list);
  disk_list_free(disks);
}

partition_rec partition_with(const char *info, u64 offset) {
  partition_rec p;
  partition_reset(&p, &scheme_i386);
  p.part_offset = offset;
  p.part_size = 1 << 20;
  snprintf(p.info_text, sizeof(p.info_text), "%s", info);
  return p;
}

TEST(CompareSerial, PlaceChosenByTheInfoText) {
  disk_ptr disk(mem_disk_new(4 << 20));
  std::vector<u8> boot(512, 0);
  const u8 at72[4] = {0x11, 0x22, 0x33, 0x44};
  const u8 at67[4] = {0x55, 0x66, 0x77, 0x88};
  memcpy(&boot[72], at72, 4);
  memcpy(&boot[67], at67, 4);
  mem_disk_poke(disk.get(), 1 << 20, boot);
  u32 serial72, serial67;
  memcpy(&serial72, at72, 4);
  memcpy(&serial67, at67, 4);

  // "NTFS" is looked for before "FAT32".
  partition_rec p = partition_with("NTFS over an old FAT32", 1 << 20);
  EXPECT_EQ(compare_part_serial(&serial72, disk.get(), &p), 0);
  EXPECT_NE(compare_part_serial(&serial67, disk.get(), &p), 0);
  p = partition_with("FAT32", 1 << 20);
  EXPECT_EQ(compare_part_serial(&serial67, disk.get(), &p), 0);

  testing::internal::CaptureStdout();
  p = partition_with("FAT12", 1 << 20);
  EXPECT_EQ(compare_part_serial(&serial67, disk.get(), &p), -2);
  EXPECT_EQ(compare_part_serial(nullptr, disk.get(), &p), -1);
  EXPECT_EQ(compare_part_serial(&serial67, disk.get(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "From compare_part_serial: cannot identify part type.\n"
            "From compare_part_serial: invalid pointer.\n"
            "From compare_part_serial: invalid pointer.\n");
}

TEST(CompareSerial, UnreadableBootSectorIsAMismatch) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(4 << 20)));
  // Zeros everywhere, and the read of the boot sector fails: the zero
  // serial must not match whatever the buffer held.
  disk_double_faults(disk.get()).fail_reads(1 << 20, 512);
  const partition_rec p = partition_with("FAT32", 1 << 20);
  const u32 zero = 0;
  EXPECT_NE(compare_part_serial(&zero, disk.get(), &p), 0);
  disk_double_faults(disk.get()).clear();
  disk_double_faults(disk.get()).shorten_reads((1 << 20) + 256, 256);
  EXPECT_NE(compare_part_serial(&zero, disk.get(), &p), 0);
  disk_double_faults(disk.get()).clear();
  EXPECT_EQ(compare_part_serial(&zero, disk.get(), &p), 0);
}

}  // namespace
