// ISO9660 recognition by the primary volume descriptor at byte 32768; the
// size is taken only when both halves of the both-endian fields agree.
#include "engine/fs/iso9660.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"

namespace {

enum {
  ISO_VOLUME_ID = 40,
  ISO_SPACE_SIZE_LE = 80,
  ISO_SPACE_SIZE_BE = 84,
  ISO_BLOCK_SIZE_LE = 128,
  ISO_BLOCK_SIZE_BE = 130,
};

// Each pair holds one value twice, little- then big-endian; when either pair differs the info text
// says ISO instead of ISO9660 and recovery leaves part_size alone.
bool both_endian_agree(const u8 *descriptor) {
  return get_le32(descriptor + ISO_SPACE_SIZE_LE) == get_be32(descriptor + ISO_SPACE_SIZE_BE) &&
         get_le16(descriptor + ISO_BLOCK_SIZE_LE) == get_be16(descriptor + ISO_BLOCK_SIZE_BE);
}

}  // namespace

int test_ISO9660(const u8 *descriptor, partition_rec *partition) {
  // Only the descriptor type byte and the standard identifier are compared.
  if (memcmp(descriptor,
             "\x01"
             "CD001",
             6) != 0)
    return 1;
  partition->upart_type = UP_ISO;
  return 0;
}

int set_ISO9660_info(const u8 *descriptor, partition_rec *partition) {
  char raw[33];
  // The 32-byte identifier is trimmed into a 33-byte buffer, leaving room for a terminator, and
  // then converted as UTF-8 into volume_name.
  copy_text_field_trim(raw, reinterpret_cast<const char *>(descriptor + ISO_VOLUME_ID), 32);
  text_from_utf8(partition->volume_name, sizeof(partition->volume_name), raw, strlen(raw));
  copy_text_field(partition->info_text, both_endian_agree(descriptor) ? "ISO9660" : "ISO",
                  sizeof(partition->info_text) - 1);
  return 0;
}

int check_ISO9660(disk_handle *disk, partition_rec *partition) {
  // Refuses when adding the descriptor's offset would carry past the top of the u64 range.
  if (partition->part_offset > ~0ULL - ISO9660_PVD_OFFSET)
    return 1;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(ISO9660_PVD_SIZE));
  int result = 1;
  // A failed read and a refused test both leave result 1; info is set only on acceptance.
  if (disk_read_at(disk, buffer, ISO9660_PVD_SIZE, partition->part_offset + ISO9660_PVD_OFFSET) == read_status::ok &&
      test_ISO9660(buffer, partition) == 0) {
    set_ISO9660_info(buffer, partition);
    result = 0;
  }
  free(buffer);
  return result;
}

int recover_ISO9660(disk_handle *, const u8 *descriptor, partition_rec *partition, int, int) {
  if (test_ISO9660(descriptor, partition) != 0)
    return 1;
  set_ISO9660_info(descriptor, partition);
  if (both_endian_agree(descriptor)) {
    // e.g. 300000 blocks of 2048 bytes give part_size 614400000.
    const u32 block_size = get_le16(descriptor + ISO_BLOCK_SIZE_LE);
    partition->part_size = static_cast<u64>(get_le32(descriptor + ISO_SPACE_SIZE_LE)) * block_size;
    partition->blocksize = block_size;
  }
  return 0;
}

namespace {
// Adapts check_ISO9660 to the descriptor's check signature, dropping verbose.
int check_iso9660_entry(disk_handle *disk, partition_rec *partition, int) { return check_ISO9660(disk, partition); }
}  // namespace

const fs_descriptor fs_desc_iso9660 = {
    "ISO9660",
    {UP_ISO, UP_UNK},
    check_iso9660_entry,
};
