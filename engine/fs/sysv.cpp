// System V release 4 recognition: magic in either byte order, name and size.
#include "engine/fs/sysv.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets into the 512-byte superblock. SB_FSIZE holds the size in blocks, and SB_FPACK holds
// the 6-byte pack name shown as the volume name.
enum : u32 {
  SB_FSIZE = 4,
  SB_FPACK = 438,
  SB_MAGIC = 504,
  SB_TYPE = 508,
};

constexpr u32 SYSV4_MAGIC = 0xFD187E20;
// Block sizes 512 << (type - 1) for types 1 to 4.
constexpr u32 SYSV4_MAX_TYPE = 4;

}  // namespace

int test_sysv4(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
  // The magic is read both ways, so superblocks written in either byte order are accepted.
  if (get_le32(superblock + SB_MAGIC) != SYSV4_MAGIC && get_be32(superblock + SB_MAGIC) != SYSV4_MAGIC)
    return 1;
  partition->upart_type = UP_SYSV4;
  if (verbose > 0)
    log_marker(disk, partition, "\nSYSV4 Marker at %u/%u/%u\n");
  return 0;
}

int check_sysv4(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, SYSV4_SUPERBLOCK_OFFSET, SYSV4_SUPERBLOCK_SIZE, verbose,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_sysv4(disk, superblock, partition, verbose) != 0)
                         return 1;
                       set_sysv4_info(superblock, partition);
                       return 0;
                     });
}

// Nothing is cleared first, because both texts are overwritten here on every call.
int set_sysv4_info(const u8 *superblock, partition_rec *partition) {
  strcpy(partition->info_text, "SysV4");
  copy_name_field(partition->volume_name, superblock + SB_FPACK, 6);
  return 0;
}

int recover_sysv4(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_sysv4(disk, superblock, partition, verbose) != 0)
    return 1;
  if (verbose > 0 || dump) {
    log_message(LVL_INFO, "\nrecover_sysv4\n");
    if (dump)
      dump_hex(superblock, SYSV4_SUPERBLOCK_SIZE);
  }
  // test_sysv4 has already shown that one byte order matches, so a little-endian mismatch means
  // big-endian. The type and the size are then read in that same order.
  const bool big_endian = get_le32(superblock + SB_MAGIC) != SYSV4_MAGIC;
  const u32 type = big_endian ? get_be32(superblock + SB_TYPE) : get_le32(superblock + SB_TYPE);
  const u32 blocks = big_endian ? get_be32(superblock + SB_FSIZE) : get_le32(superblock + SB_FSIZE);
  // The type is a shift of the block size; outside 1 to 4 it is no block size.
  if (type < 1 || type > SYSV4_MAX_TYPE)
    return 1;
  // The type picks the block size 512 << (type - 1), from 512 for type 1 to 4096 for type 4. Type
  // 2 gives 1024, so 100000 blocks make 102400000 bytes.
  partition->part_size = static_cast<u64>(blocks) * (512U << (type - 1));
  set_sysv4_info(superblock, partition);
  partition->mbr_type = 0x63;
  return 0;
}

// Ties the display name and UP_SYSV4 to check_sysv4.
const fs_descriptor fs_desc_sysv4 = {
    "SysV4",
    {UP_SYSV4},
    check_sysv4,
};
