// btrfs superblock recognition: magic and device item, label, and the size
// of the device the superblock describes.
#include "engine/fs/btrfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets of the superblock fields read below; all fall inside the BTRFS_SUPERBLOCK_SIZE
// (4096) bytes, the 256-byte label ending at 555.
enum : u32 {
  SB_FSID = 32,
  SB_BYTENR = 48,
  SB_MAGIC = 64,
  SB_DEV_TOTAL_BYTES = 209,
  SB_DEV_SECTOR_SIZE = 233,
  SB_LABEL = 299,
};

// Eight bytes with no terminating NUL, so sizeof gives exactly the bytes memcmp compares.
constexpr char BTRFS_MAGIC[8] = {'_', 'B', 'H', 'R', 'f', 'S', '_', 'M'};

}  // namespace

int test_btrfs(const u8 *superblock, partition_rec *partition) {
  if (memcmp(superblock + SB_MAGIC, BTRFS_MAGIC, sizeof(BTRFS_MAGIC)) != 0)
    return 1;
  // Even with the magic present, a zero sector size is refused; recover_btrfs stores this field as
  // the block size.
  if (get_le32(superblock + SB_DEV_SECTOR_SIZE) == 0)
    return 1;
  // With a null partition this only tests.
  if (partition != nullptr)
    partition->upart_type = UP_BTRFS;
  return 0;
}

int check_btrfs(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, BTRFS_SUPERBLOCK_OFFSET, BTRFS_SUPERBLOCK_SIZE, verbose,
                     [](disk_handle *, const u8 *superblock, partition_rec *partition, int) {
                       if (test_btrfs(superblock, partition) != 0)
                         return 1;
                       set_btrfs_info(superblock, partition);
                       return 0;
                     });
}

int set_btrfs_info(const u8 *superblock, partition_rec *partition) {
  copy_name_field(partition->volume_name, superblock + SB_LABEL, 256);
  strcpy(partition->info_text, "btrfs");
  // A copy found elsewhere than 64 KiB into the candidate names its own place.
  const u64 bytenr = get_le64(superblock + SB_BYTENR);
  // The first test keeps the subtraction from wrapping. Example: at part_offset 0, bytenr 65536
  // gives 0 and counts as primary, while bytenr 67108864 gives 67043328 and is marked a backup.
  if (bytenr < BTRFS_SUPERBLOCK_OFFSET || bytenr - BTRFS_SUPERBLOCK_OFFSET != partition->part_offset)
    strcat(partition->info_text, " Backup superblock");
  return 0;
}

int recover_btrfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_btrfs(superblock, partition) != 0)
    return 1;
  // Accepted, but with nowhere to store the details.
  if (partition == nullptr)
    return 0;
  if (dump) {
    log_marker(disk, partition, "\nbtrfs magic value at %u/%u/%u\n");
    dump_hex(superblock, BTRFS_SUPERBLOCK_SIZE);
  }
  set_btrfs_info(superblock, partition);
  set_linux_marking(partition);
  // The device's total size in bytes; it is converted to sectors only for the log line.
  partition->part_size = get_le64(superblock + SB_DEV_TOTAL_BYTES);
  partition->blocksize = get_le32(superblock + SB_DEV_SECTOR_SIZE);
  copy_uuid16(partition->unique_guid, superblock + SB_FSID);
  partition->boot_origin = BTRFS_SUPERBLOCK_OFFSET;
  partition->boot_size = BTRFS_SUPERBLOCK_SIZE;
  if (verbose > 0)
    log_message(LVL_INFO, "recover_btrfs: part_size %lu\n", size_in_sectors(disk, partition->part_size));
  return 0;
}

const fs_descriptor fs_desc_btrfs = {
    "btrfs",
    {UP_BTRFS},
    check_btrfs,
};
