// GFS2 superblock recognition: the metadata header's magic and format.
#include "engine/fs/gfs2.h"

#include <cstdlib>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  SB_MAGIC = 0,
  SB_FORMAT = 16,
};

constexpr u32 GFS2_MAGIC = 0x01161970;
constexpr u32 GFS2_FORMAT_SB = 100;

// Adapts check_gfs2 to the descriptor's check signature; the verbose level is dropped and
// check_block gets 0.
int check_gfs2_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_gfs2(disk, partition);
}

}  // namespace

int test_gfs2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  // Both the big-endian magic and the superblock format code must match; a refusal leaves the
  // partition untouched.
  if (get_be32(superblock + SB_MAGIC) != GFS2_MAGIC || get_be32(superblock + SB_FORMAT) != GFS2_FORMAT_SB)
    return 1;
  if (dump) {
    log_marker(disk, partition, "\ngfs2 magic value at %u/%u/%u\n");
    dump_hex(superblock, GFS2_SUPERBLOCK_SIZE);
  }
  partition->upart_type = UP_GFS2;
  return 0;
}

int check_gfs2(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, GFS2_SUPERBLOCK_OFFSET, GFS2_SUPERBLOCK_SIZE, 0,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int) {
                       if (test_gfs2(disk, superblock, partition, 0) != 0)
                         return 1;
                       set_gfs2_info(partition);
                       return 0;
                     });
}

int set_gfs2_info(partition_rec *partition) {
  // GFS2 reads no label: the info text is emptied and volume_name is left as it was.
  partition->info_text[0] = '\0';
  return 0;
}

int recover_gfs2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  if (test_gfs2(disk, superblock, partition, dump) != 0)
    return 1;
  set_gfs2_info(partition);
  // No size field is read, so the partition is one sector long: the disk's sector size, or 512
  // without a disk or a sector size.
  partition->part_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  partition->mbr_type = 0x83;
  return 0;
}

// whole_disk_unchecked is true, so a whole-disk GFS2 volume is listed as found without a second
// check.
const fs_descriptor fs_desc_gfs2 = {
    "GFS2",
    {UP_GFS2},
    check_gfs2_verbose,
    nullptr,
    true,
};
