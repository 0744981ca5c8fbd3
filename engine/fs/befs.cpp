// BeFS superblock recognition: three magic numbers, name and size.
#include "engine/fs/befs.h"

#include <cstdlib>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  SB_NAME = 0,
  SB_MAGIC1 = 32,
  SB_BLOCK_SHIFT = 44,
  SB_NUM_BLOCKS = 48,
  SB_MAGIC2 = 68,
  SB_MAGIC3 = 112,
};

constexpr u32 BEFS_MAGIC1 = 0x42465331;
constexpr u32 BEFS_MAGIC2 = 0xDD121031;
constexpr u32 BEFS_MAGIC3 = 0x15B6830E;

// This adapter gives check_BeFS the descriptor table's three-argument signature; verbose is
// ignored.
int check_BeFS_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_BeFS(disk, partition);
}

}  // namespace

// The three magic words sit at fixed offsets inside the 512-byte superblock and are read
// little-endian. A mismatch in any one of them refuses the block and leaves the partition record
// untouched.
int test_BeFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  if (get_le32(superblock + SB_MAGIC1) != BEFS_MAGIC1 || get_le32(superblock + SB_MAGIC2) != BEFS_MAGIC2 ||
      get_le32(superblock + SB_MAGIC3) != BEFS_MAGIC3)
    return 1;
  partition->upart_type = UP_BEOS;
  if (dump) {
    // The dump is only a log: the marker line, then a hex dump of all 512 superblock bytes.
    log_marker(disk, partition, "\nBeFS magic value at %u/%u/%u\n");
    dump_hex(superblock, BEFS_SUPERBLOCK_SIZE);
  }
  return 0;
}

int check_BeFS(disk_handle *disk, partition_rec *partition) {
  // check_block is given the superblock's offset and size, and a lambda that runs the magic test
  // without dumping. Only when that test accepts does the lambda fill in the name, so a refused
  // block changes nothing but what the test itself sets.
  return check_block(disk, partition, BEFS_SUPERBLOCK_OFFSET, BEFS_SUPERBLOCK_SIZE, 0,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int) {
                       if (test_BeFS(disk, superblock, partition, 0) != 0)
                         return 1;
                       set_BeFS_info(superblock, partition);
                       return 0;
                     });
}

int set_BeFS_info(const u8 *superblock, partition_rec *partition) {
  // Only the name is kept: info_text is emptied and the 32-byte name field at offset 0 is copied.
  partition->info_text[0] = '\0';
  copy_name_field(partition->volume_name, superblock + SB_NAME, 32);
  return 0;
}

int recover_BeFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  if (test_BeFS(disk, superblock, partition, dump) != 0)
    return 1;
  // BeFS blocks are 1 KiB to 64 KiB; any other shift, or a size past 64
  // bits, does not describe a volume.
  const u32 shift = get_le32(superblock + SB_BLOCK_SHIFT);
  const u64 blocks = get_le64(superblock + SB_NUM_BLOCKS);
  // A block count above (~0 >> shift) would overflow when shifted left, so such a count is refused
  // before it is used.
  if (shift < 9 || shift > 16 || blocks > (~0ULL >> shift))
    return 1;
  set_BeFS_info(superblock, partition);
  // For example, shift 10 with 1,000,000 blocks gives a part_size of 1,024,000,000 bytes.
  partition->part_size = blocks << shift;
  partition->mbr_type = 0xEB;
  return 0;
}

const fs_descriptor fs_desc_befs = {
    "BeFS",
    {UP_BEOS},
    check_BeFS_verbose,
};
