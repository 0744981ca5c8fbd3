// ext2/ext3/ext4 file-system images: the primary superblock, 1024 bytes in,
// gives the image's size as block count times block size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/fs/ext2.h"

enum : u32 {
  // The magic sits 56 bytes into the superblock.
  EXT_MAGIC_OFFSET = EXT2_SUPERBLOCK_OFFSET + 56,
  SB_BLOCKS_COUNT = 4,
  SB_LOG_BLOCK_SIZE = 24,
  // Only group 0, the primary superblock, is accepted; backup copies are handled elsewhere.
  SB_BLOCK_GROUP_NR = 90,
};

static const u8 ext_magic[] = {0x53, 0xEF};

int header_check_ext(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, EXT_MAGIC_OFFSET, ext_magic, sizeof(ext_magic)) ||
      buffer_size < EXT2_SUPERBLOCK_OFFSET + EXT2_SUPERBLOCK_SIZE)
    return 0;
  const u8 *superblock = buffer + EXT2_SUPERBLOCK_OFFSET;
  if (test_EXT2(superblock, nullptr) != 0 || get_le16(superblock + SB_BLOCK_GROUP_NR) != 0)
    return 0;
  const u32 log_block_size = get_le32(superblock + SB_LOG_BLOCK_SIZE);
  // Values 0 to 2 mean blocks of 1, 2 or 4 KiB.
  if (log_block_size > 2)
    return 0;
  // For example, 262144 blocks with a log of 2 give 262144 << 12, or 1 GiB.
  const u64 size = static_cast<u64>(get_le32(superblock + SB_BLOCKS_COUNT)) << (10 + log_block_size);
  // A superblock giving the same size as the ext image being carved is taken to belong to that
  // image.
  if (carving_kind(current, &file_kind_ext) && current->calculated_file_size == size)
    return 0;
  sig_accept(found, file_kind_ext.extension);
  set_size_rule(found, size);
  return 1;
}

void register_ext(kind_stats *stats) {
  sig_check_register(EXT_MAGIC_OFFSET, ext_magic, sizeof(ext_magic), header_check_ext, stats);
}

const file_kind file_kind_ext = {
    "ext", "ext2/ext3/ext4 Filesystem", 0, 0, 1, 0, register_ext,
};
