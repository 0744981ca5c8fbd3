// XFS superblock recognition: kind by version number, description, name and
// the size of the data section.
#include "engine/fs/xfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Offsets into the 512-byte superblock at the start of the volume. Every multi-byte field is read
// big-endian. The 12-byte name at SB_FNAME ends at byte 120.
enum : u32 {
  SB_MAGIC = 0,
  SB_BLOCKSIZE = 4,
  SB_DBLOCKS = 8,
  SB_UUID = 32,
  SB_VERSIONNUM = 100,
  SB_FNAME = 108,
};

// XFS block sizes are powers of two from 512 bytes to 64 KiB.
bool xfs_block_size_ok(u32 size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace

// Only the "XFSB" magic can refuse. The low four bits of the version number pick the kind, and any
// other nibble is logged and accepted as UP_XFS4. For example, 0xB4A4 gives 4, so UP_XFS4, and
// 0x0005 logs "Unknown XFS version 5" and is still UP_XFS4.
int test_xfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
  if (memcmp(superblock + SB_MAGIC, "XFSB", 4) != 0)
    return 1;
  switch (get_be16(superblock + SB_VERSIONNUM) & 0x0F) {
    case 1:
      partition->upart_type = UP_XFS;
      break;
    case 2:
      partition->upart_type = UP_XFS2;
      break;
    case 3:
      partition->upart_type = UP_XFS3;
      break;
    case 4:
      partition->upart_type = UP_XFS4;
      break;
    default:
      log_message(LVL_ERROR, "Unknown XFS version %x\n", get_be16(superblock + SB_VERSIONNUM) & 0x0F);
      partition->upart_type = UP_XFS4;
      break;
  }
  if (verbose > 0)
    log_marker(disk, partition, "\nXFS Marker at %u/%u/%u\n");
  return 0;
}

// The superblock lies at offset 0 of the partition.
int check_xfs(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, 0, XFS_SUPERBLOCK_SIZE, verbose,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_xfs(disk, superblock, partition, verbose) != 0)
                         return 1;
                       set_xfs_info(superblock, partition);
                       return 0;
                     });
}

// Both strings are cleared first, so a refusal leaves them empty. The switch follows the kind that
// test_xfs set, so test_xfs must run before this.
int set_xfs_info(const u8 *superblock, partition_rec *partition) {
  partition->info_text[0] = '\0';
  partition->volume_name[0] = '\0';
  switch (partition->upart_type) {
    case UP_XFS:
      strcpy(partition->info_text, "XFS <=6.1");
      break;
    case UP_XFS2:
      strcpy(partition->info_text, "XFS 6.2 - attributes");
      break;
    case UP_XFS3:
      strcpy(partition->info_text, "XFS 6.2 - new inode version");
      break;
    case UP_XFS4:
      strcpy(partition->info_text, "XFS 6.2+ - bitmap version");
      break;
    default:
      return 1;
  }
  copy_name_field(partition->volume_name, superblock + SB_FNAME, 12);
  return 0;
}

// A refusal by the size checks below comes after test_xfs has already written upart_type.
int recover_xfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_xfs(disk, superblock, partition, verbose) != 0)
    return 1;
  if (verbose > 0 || dump) {
    log_message(LVL_INFO, "\nrecover_xfs\n");
    if (dump)
      dump_hex(superblock, XFS_SUPERBLOCK_SIZE);
  }
  // A block size outside the format's range, or a size past 64 bits, is not
  // a volume that can be placed on a disk.
  const u32 block_size = get_be32(superblock + SB_BLOCKSIZE);
  u64 size;
  // For example, a block size of 4096 and 262144 data blocks give part_size 1073741824. A block
  // size of 3000 is refused because it is not a power of two.
  if (!xfs_block_size_ok(block_size) || !mul_u64(get_be64(superblock + SB_DBLOCKS), block_size, &size))
    return 1;
  partition->part_size = size;
  set_linux_marking(partition);
  set_xfs_info(superblock, partition);
  // The 16 bytes at SB_UUID become the partition's unique GUID.
  copy_uuid16(partition->unique_guid, superblock + SB_UUID);
  return 0;
}

// Lists all four kinds that test_xfs can assign.
const fs_descriptor fs_desc_xfs = {
    "XFS",
    {UP_XFS, UP_XFS2, UP_XFS3, UP_XFS4},
    check_xfs,
};
