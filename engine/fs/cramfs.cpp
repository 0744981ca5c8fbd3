// cramfs superblock recognition: magic, name and image size.
#include "engine/fs/cramfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets of the superblock fields read here: the magic, the image size and the 16-byte name.
enum : u32 {
  SB_MAGIC = 0,
  SB_SIZE = 4,
  SB_NAME = 48,
};

constexpr u32 CRAMFS_MAGIC = 0x28CD3D45;

}  // namespace

// Only the four magic bytes, read little-endian, decide acceptance. The type is set before any
// logging, so callers see UP_CRAMFS whatever the verbosity.
int test_cramfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
  if (get_le32(superblock + SB_MAGIC) != CRAMFS_MAGIC)
    return 1;
  partition->upart_type = UP_CRAMFS;
  if (verbose > 0)
    log_marker(disk, partition, "\ncramfs Marker at %u/%u/%u\n");
  return 0;
}

int check_cramfs(disk_handle *disk, partition_rec *partition, int verbose) {
  // check_block reads the superblock at its fixed offset and passes it to the lambda. The lambda
  // fills the name and description only after test_cramfs has set UP_CRAMFS, because
  // set_cramfs_info returns 1 without that type.
  return check_block(disk, partition, CRAMFS_SUPERBLOCK_OFFSET, CRAMFS_SUPERBLOCK_SIZE, verbose,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose) {
                       if (test_cramfs(disk, superblock, partition, verbose) != 0)
                         return 1;
                       set_cramfs_info(superblock, partition);
                       return 0;
                     });
}

int set_cramfs_info(const u8 *superblock, partition_rec *partition) {
  // The name is copied before the type check, so volume_name is filled even when 1 is returned.
  copy_name_field(partition->volume_name, superblock + SB_NAME, 16);
  if (partition->upart_type != UP_CRAMFS) {
    partition->info_text[0] = '\0';
    return 1;
  }
  strcpy(partition->info_text, "cramfs");
  return 0;
}

int recover_cramfs(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_cramfs(disk, superblock, partition, verbose) != 0)
    return 1;
  if (verbose > 0 || dump) {
    log_message(LVL_TRACE, "\nrecover_cramfs\n");
    if (dump)
      dump_hex(superblock, CRAMFS_SUPERBLOCK_SIZE);
  }
  // The stored image size becomes the partition size as it stands, with no scaling by the disk's
  // sector size.
  partition->part_size = get_le32(superblock + SB_SIZE);
  set_linux_marking(partition);
  set_cramfs_info(superblock, partition);
  return 0;
}

const fs_descriptor fs_desc_cramfs = {
    "cramfs",
    {UP_CRAMFS},
    check_cramfs,
};
