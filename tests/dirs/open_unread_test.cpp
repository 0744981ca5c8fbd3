// The openers tell a volume that could not be read from one that is not
// theirs: a boot sector whose read fails or is cut short gives
// DIR_OPEN_READ_FAILED, a boot sector that reads but holds nothing of
// theirs gives -1, through each opener and through the dispatcher.
#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs_dir.h"
#include "volume_images.h"

namespace {

enum class damage {
  none,
  boot_read_fails,
  boot_read_short,
  boot_zeroed,
  mft_read_fails,  // NTFS: the boot sector reads, the MFT's first records do not ($MFTMirr does)
  mft_and_mirror_read_fail,  // NTFS: neither the MFT's first records nor $MFTMirr read
};

const char *damageName(damage d) {
  switch (d) {
    case damage::none:
      return "none";
    case damage::boot_read_fails:
      return "boot_read_fails";
    case damage::boot_read_short:
      return "boot_read_short";
    case damage::boot_zeroed:
      return "boot_zeroed";
    case damage::mft_read_fails:
      return "mft_read_fails";
    case damage::mft_and_mirror_read_fail:
      return "mft_and_mirror_read_fail";
  }
  return "";
}

typedef int (*opener)(disk_handle *, const partition_rec *, dir_data *, int);

// Opens `image` with `open` after `d`; the opener's answer, the reader
// closed again when it opened.
int openDamaged(const std::vector<u8> &image, damage d, const partition_rec &part, opener open) {
  disk_handle *bytes = mem_disk_new(image);
  if (d == damage::boot_zeroed)
    mem_disk_poke(bytes, 0, std::vector<u8>(512, 0));
  disk_ptr disk(fault_disk_wrap(bytes));
  fault_plan &faults = disk_double_faults(disk.get());
  if (d == damage::boot_read_fails)
    faults.fail_reads(0, 512);
  if (d == damage::boot_read_short)
    faults.shorten_reads(256, 256);
  if (d == damage::mft_read_fails || d == damage::mft_and_mirror_read_fail) {
    const u64 cluster = static_cast<u64>(get_le16(&image[11])) * image[13];
    faults.fail_reads(get_le64(&image[48]) * cluster, 4096);
    if (d == damage::mft_and_mirror_read_fail)
      faults.fail_reads(get_le64(&image[56]) * cluster, 4096);
  }
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  const int result = open(disk.get(), &part, &reader, 0);
  if (result == 0)
    reader.close(&reader);
  return result;
}

TEST(OpenUnread, ReadFailuresAreToldFromForeignVolumes) {
  if (!have_tool("mkfs.fat") || !have_tool("mkntfs") || !have_tool("ntfscp"))
    GTEST_SKIP() << "dosfstools or ntfs-3g missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(make_fat_volume(dir, dir.file("fat.img"), "-F 16", 16384, {}, {}));
  ASSERT_TRUE(make_ntfs_volume(dir, dir.file("ntfs.img"), 8, {}));
  const std::vector<u8> fat = read_file(dir.file("fat.img"));
  const std::vector<u8> ntfs = read_file(dir.file("ntfs.img"));
  const std::vector<u8> exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_FALSE(exfat.empty());
  const partition_rec fatPart = test_partition(fat.size(), UP_FAT16);
  const partition_rec ntfsPart = test_partition(ntfs.size(), UP_NTFS);
  const partition_rec exfatPart = test_partition(exfat.size(), UP_EXFAT);
  // NTFS and exFAT share the partition type that sends the dispatcher to
  // the NTFS reader first and to the exFAT reader after it.
  const partition_rec ntfsTyped = test_partition(ntfs.size(), UP_UNK, "Intel", 0x07);
  const partition_rec exfatTyped = test_partition(exfat.size(), UP_UNK, "Intel", 0x07);
  const struct {
    const char *name;
    const std::vector<u8> &image;
    const partition_rec &part;
    opener open;
    damage d;
    int expected;
  } cases[] = {
      {"FAT", fat, fatPart, dir_partition_fat_init, damage::none, 0},
      {"FAT", fat, fatPart, dir_partition_fat_init, damage::boot_read_fails, DIR_OPEN_READ_FAILED},
      {"FAT", fat, fatPart, dir_partition_fat_init, damage::boot_read_short, DIR_OPEN_READ_FAILED},
      {"FAT", fat, fatPart, dir_partition_fat_init, damage::boot_zeroed, -1},
      {"FAT dispatched", fat, fatPart, dir_partition_init, damage::boot_read_fails, DIR_OPEN_READ_FAILED},
      {"FAT dispatched", fat, fatPart, dir_partition_init, damage::boot_zeroed, -1},
      {"exFAT", exfat, exfatPart, dir_partition_exfat_init, damage::none, 0},
      {"exFAT", exfat, exfatPart, dir_partition_exfat_init, damage::boot_read_fails, DIR_OPEN_READ_FAILED},
      {"exFAT", exfat, exfatPart, dir_partition_exfat_init, damage::boot_read_short, DIR_OPEN_READ_FAILED},
      {"exFAT", exfat, exfatPart, dir_partition_exfat_init, damage::boot_zeroed, -1},
      {"exFAT by type", exfat, exfatTyped, dir_partition_init, damage::none, 0},
      {"exFAT by type", exfat, exfatTyped, dir_partition_init, damage::boot_read_fails, DIR_OPEN_READ_FAILED},
      {"exFAT by type", exfat, exfatTyped, dir_partition_init, damage::boot_zeroed, -1},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::none, 0},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::boot_read_fails, DIR_OPEN_READ_FAILED},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::boot_read_short, DIR_OPEN_READ_FAILED},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::boot_zeroed, -1},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::mft_read_fails, 0},
      {"NTFS", ntfs, ntfsPart, dir_partition_ntfs_init, damage::mft_and_mirror_read_fail, DIR_OPEN_READ_FAILED},
      {"NTFS by type", ntfs, ntfsTyped, dir_partition_init, damage::none, 0},
      {"NTFS by type", ntfs, ntfsTyped, dir_partition_init, damage::mft_read_fails, 0},
      {"NTFS by type", ntfs, ntfsTyped, dir_partition_init, damage::mft_and_mirror_read_fail, DIR_OPEN_READ_FAILED},
      {"NTFS by type", ntfs, ntfsTyped, dir_partition_init, damage::boot_zeroed, -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(openDamaged(c.image, c.d, c.part, c.open), c.expected) << c.name << " " << damageName(c.d);
}

}  // namespace
