// XBox FATX superblock recognition. The size recorded is one cluster: the
// real size is not in the superblock.
#include "engine/fs/fatx.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"

// Returns 0 and sets the type to UP_FATX when the first four bytes are "FATX"; otherwise returns 1
// and leaves the partition unchanged.
int test_FATX(const u8 *superblock, partition_rec *partition) {
  if (memcmp(superblock, "FATX", 4) != 0)
    return 1;
  partition->upart_type = UP_FATX;
  return 0;
}

int set_FATX_info(partition_rec *partition) {
  partition->volume_name[0] = '\0';
  copy_text_field(partition->info_text, "FATX", sizeof(partition->info_text) - 1);
  return 0;
}

int check_FATX(disk_handle *disk, partition_rec *partition) {
  u8 *buffer = static_cast<u8 *>(alloc_or_die(4096));
  int result = 1;
  // Reads 4096 bytes at the partition's start; it succeeds only when both the read and the magic
  // check pass, and the buffer is freed on either path.
  if (disk_read_at(disk, buffer, 4096, partition->part_offset) == read_status::ok &&
      test_FATX(buffer, partition) == 0) {
    set_FATX_info(partition);
    result = 0;
  }
  free(buffer);
  return result;
}

int recover_FATX(const u8 *superblock, partition_rec *partition) {
  if (test_FATX(superblock, partition) != 0)
    return 1;
  set_FATX_info(partition);
  partition->xbox_type = 1;
  // The size is the little-endian 32-bit value at byte 8 of the superblock, multiplied by 512.
  partition->part_size = static_cast<u64>(get_le32(superblock + 8)) * 512;
  return 0;
}

namespace {
// Adapts check_FATX to the descriptor's signature; the int argument is ignored.
int check_fatx_entry(disk_handle *disk, partition_rec *partition, int) { return check_FATX(disk, partition); }
}  // namespace

const fs_descriptor fs_desc_fatx = {
    "FATX",
    {UP_FATX, UP_UNK},
    check_fatx_entry,
};
