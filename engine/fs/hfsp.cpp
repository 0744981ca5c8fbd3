// HFS+ and HFSX recognition: volume header sanity, volume size, and the
// volume rebuilt from its backup header.
#include "engine/fs/hfsp.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/hfs.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  VH_SIGNATURE = 0,
  VH_VERSION = 2,
  VH_BLOCK_SIZE = 40,
  VH_TOTAL_BLOCKS = 44,
  VH_FREE_BLOCKS = 48,
};

}  // namespace

int test_HFSP(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  const u32 block_size = get_be32(header + VH_BLOCK_SIZE);
  const u32 total_blocks = get_be32(header + VH_TOTAL_BLOCKS);
  const u32 free_blocks = get_be32(header + VH_FREE_BLOCKS);
  const u16 version = get_be16(header + VH_VERSION);
  // Block size and counts are checked before the signature: both variants need a nonzero multiple
  // of 512 and free blocks not above the total.
  if (block_size == 0 || (block_size % 512) != 0 || total_blocks < free_blocks)
    return 1;
  // Signature and version must pair: H+ with 4 is HFS+, HX with 5 is HFSX; any other pairing
  // refuses.
  if (memcmp(header + VH_SIGNATURE, "H+", 2) == 0 && version == 4) {
    partition->upart_type = UP_HFSP;
    if (verbose > 0 || dump)
      log_marker(disk, partition, "\nHFS+ magic value at %u/%u/%u\n");
  } else if (memcmp(header + VH_SIGNATURE, "HX", 2) == 0 && version == 5) {
    partition->upart_type = UP_HFSX;
    if (verbose > 0 || dump)
      log_marker(disk, partition, "\nHFSX magic value at %u/%u/%u\n");
  } else {
    return 1;
  }
  if (dump)
    dump_hex(header, HFSP_HEADER_SIZE);
  if (verbose > 1) {
    log_message(LVL_INFO, "blocksize %u\n", block_size);
    log_message(LVL_INFO, "total_blocks %u\n", total_blocks);
    log_message(LVL_INFO, "free_blocks  %u\n", free_blocks);
  }
  return 0;
}

int check_HFSP(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, HFSP_HEADER_OFFSET, HFSP_HEADER_SIZE, verbose,
                     [](disk_handle *disk, const u8 *header, partition_rec *partition, int verbose) {
                       if (test_HFSP(disk, header, partition, verbose, 0) != 0)
                         return 1;
                       set_HFSP_info(partition);
                       return 0;
                     });
}

int set_HFSP_info(partition_rec *partition) {
  partition->volume_name[0] = '\0';
  // The text follows upart_type, so a test must have set it first; any kind other than UP_HFSP is
  // named HFSX.
  strcpy(partition->info_text, partition->upart_type == UP_HFSP ? "HFS+" : "HFSX");
  return 0;
}

int recover_HFSP(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump,
                 int backup) {
  if (test_HFSP(disk, header, partition, verbose, dump) != 0)
    return 1;
  // e.g. 4096-byte blocks times 262144 give 1073741824 bytes; the two 32-bit factors always fit in
  // the u64 product.
  const u64 size = static_cast<u64>(get_be32(header + VH_BLOCK_SIZE)) * get_be32(header + VH_TOTAL_BLOCKS);
  const u32 sector_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  if (backup > 0) {
    // The backup header lies 1024 bytes before the volume's end; a volume
    // that would start before the disk (also on disks whose sectors are
    // larger than 512 bytes) is not one.
    u64 end;
    // A size under 1024 would wrap size - 1024, and a start before byte 0 is refused; e.g. a
    // backup at 10000000 of a 1048576-byte volume moves part_offset to 8952448 with boot_offset
    // 1047552.
    if (size < 1024 || !add_u64(partition->part_offset, 2ULL * sector_size, &end) || size > end ||
        size - 1024 > partition->part_offset)
      return 1;
    partition->boot_offset = size - 1024;
    // Unlike HFS, the start is taken from the backup's own place, not from the end of its sector,
    // so larger sectors do not shift it.
    partition->part_offset -= size - 1024;
  }
  set_HFSP_info(partition);
  set_hfs_partition(disk, partition, size, verbose);
  return 0;
}

const fs_descriptor fs_desc_hfsp = {
    "HFS+/HFSX",
    {UP_HFSP, UP_HFSX},
    check_HFSP,
};
