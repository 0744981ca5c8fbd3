// ext2/ext3/ext4 superblocks found at the start of a block (the backup
// copies of later block groups): followed so that they leave the search
// space, never written.
#include "carver/formats/recognisers.h"
#include "engine/fs/ext2.h"

enum { EXT2SB_MAGIC_OFFSET = 56 };

static const u8 ext2sb_magic[] = {0x53, 0xEF};

int header_check_ext2sb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, EXT2SB_MAGIC_OFFSET, ext2sb_magic, sizeof(ext2sb_magic)) ||
      buffer_size < EXT2_SUPERBLOCK_SIZE)
    return 0;
  // The superblock copies inside an ext image being carved belong to it.
  if (carving_kind(current, &file_kind_ext) && current->file_size < current->calculated_file_size)
    return 0;
  if (test_EXT2(buffer, nullptr) != 0)
    return 0;
  return sig_accept(found, file_kind_ext2sb.extension);
}

void register_ext2sb(kind_stats *stats) {
  sig_check_register(EXT2SB_MAGIC_OFFSET, ext2sb_magic, sizeof(ext2sb_magic), header_check_ext2sb, stats);
}

const file_kind file_kind_ext2sb = {
    "", "ext2/ext3/ext4 Superblock", 0, 1, 0, 1, register_ext2sb,
};
