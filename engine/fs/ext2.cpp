// ext2/ext3/ext4 superblock recognition: sanity tests, kind by feature
// flags, description, and a partition rebuilt from a primary or a backup
// superblock.
#include "engine/fs/ext2.h"

#include <cstdio>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/linux_check.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets of the superblock fields read below, counted from the superblock's own first byte.
enum : u32 {
  SB_INODES_COUNT = 0,
  SB_BLOCKS_COUNT = 4,
  SB_FREE_BLOCKS = 12,
  SB_FREE_INODES = 16,
  SB_FIRST_DATA_BLOCK = 20,
  SB_LOG_BLOCK_SIZE = 24,
  SB_BLOCKS_PER_GROUP = 32,
  SB_INODES_PER_GROUP = 40,
  SB_MNT_COUNT = 52,
  SB_MAX_MNT_COUNT = 54,
  SB_MAGIC = 56,
  SB_STATE = 58,
  SB_ERRORS = 60,
  SB_BLOCK_GROUP_NR = 90,
  SB_FEATURE_COMPAT = 92,
  SB_FEATURE_INCOMPAT = 96,
  SB_FEATURE_RO_COMPAT = 100,
  SB_UUID = 104,
  SB_VOLUME_NAME = 120,
};

constexpr u16 EXT2_MAGIC = 0xEF53;
constexpr u32 COMPAT_HAS_JOURNAL = 0x04;
constexpr u32 INCOMPAT_RECOVER = 0x04;
constexpr u32 INCOMPAT_JOURNAL_DEV = 0x08;
// Incompat and ro-compat bits of which any one set makes ext_kind report ext4.
constexpr u32 INCOMPAT_EXT4 = 0x80 | 0x100;
constexpr u32 RO_COMPAT_SPARSE_SUPER = 0x01;
constexpr u32 RO_COMPAT_LARGE_FILE = 0x02;
constexpr u32 RO_COMPAT_EXT4 = 0x08 | 0x10 | 0x20 | 0x40;

// The ext4 bits are tested before the journal bit, so a journaled volume with any of them counts
// as ext4. Only one with none of them and a journal is ext3.
u32 ext_kind(const u8 *sb) {
  if ((get_le32(sb + SB_FEATURE_RO_COMPAT) & RO_COMPAT_EXT4) != 0 ||
      (get_le32(sb + SB_FEATURE_INCOMPAT) & INCOMPAT_EXT4) != 0)
    return UP_EXT4;
  if ((get_le32(sb + SB_FEATURE_COMPAT) & COMPAT_HAS_JOURNAL) != 0)
    return UP_EXT3;
  return UP_EXT2;
}

// The log is capped at 2 by test_EXT2 before any use here, so sizes are 1024, 2048 or 4096; a log
// of 2 gives 1024 << 2 = 4096.
u32 block_size(const u8 *sb) { return 1024U << get_le32(sb + SB_LOG_BLOCK_SIZE); }

}  // namespace

// Tests run in a fixed order and the first failure decides the code. The block count is read early
// but first used after the magic passes.
int test_EXT2(const u8 *superblock, partition_rec *partition) {
  const u32 blocks = get_le32(superblock + SB_BLOCKS_COUNT);
  if (get_le16(superblock + SB_MAGIC) != EXT2_MAGIC)
    return 1;
  if (get_le32(superblock + SB_FREE_BLOCKS) >= blocks)
    return 2;
  if (get_le32(superblock + SB_FREE_INODES) >= get_le32(superblock + SB_INODES_COUNT))
    return 3;
  if (get_le16(superblock + SB_ERRORS) > 3)
    return 4;
  if (get_le16(superblock + SB_STATE) > 3)
    return 5;
  if (blocks == 0)
    return 6;
  if (get_le32(superblock + SB_LOG_BLOCK_SIZE) > 2)
    return 7;
  // Taken only when the partition's size is known. The product is formed in 64 bits so that it
  // cannot wrap: 262144 blocks of 4096 bytes need 1 GiB of partition.
  if (partition != nullptr && partition->part_size != 0 &&
      static_cast<u64>(blocks) * block_size(superblock) > partition->part_size)
    return 8;
  // The kind is written only once every test has passed.
  if (partition != nullptr)
    partition->upart_type = ext_kind(superblock);
  return 0;
}

int set_EXT2_info(const u8 *superblock, partition_rec *partition, int verbose) {
  copy_name_field(partition->volume_name, superblock + SB_VOLUME_NAME, 16);
  const u32 kind = ext_kind(superblock);
  // info_text starts with the kind; the feature words below are appended to it.
  snprintf(partition->info_text, sizeof(partition->info_text), "%s",
           kind == UP_EXT4 ? "EXT4" : kind == UP_EXT3 ? "EXT3" : "EXT2");
  const u32 ro_compat = get_le32(superblock + SB_FEATURE_RO_COMPAT);
  const u32 incompat = get_le32(superblock + SB_FEATURE_INCOMPAT);
  const u16 group = get_le16(superblock + SB_BLOCK_GROUP_NR);
  char *text = partition->info_text;
  const size_t room = sizeof(partition->info_text);
  // Each append is limited to the room left minus the terminator, so a long list is cut at
  // info_text's size.
  if (ro_compat & RO_COMPAT_LARGE_FILE)
    strncat(text, " Large file", room - strlen(text) - 1);
  if (ro_compat & RO_COMPAT_SPARSE_SUPER)
    strncat(text, " Sparse superblock", room - strlen(text) - 1);
  if (incompat & INCOMPAT_RECOVER)
    strncat(text, " Recover", room - strlen(text) - 1);
  if (incompat & INCOMPAT_JOURNAL_DEV)
    strncat(text, " Journal dev", room - strlen(text) - 1);
  // A group number other than 0 marks this superblock as a backup copy.
  if (group != 0) {
    strncat(text, " Backup superblock", room - strlen(text) - 1);
    if (verbose > 0)
      log_message(LVL_WARNING, "\nblock_group_nr %u\n", group);
  }
  return 0;
}

int recover_EXT2(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  // The test also sets upart_type on the partition.
  if (test_EXT2(superblock, partition) != 0)
    return 1;
  if (partition == nullptr)
    return 0;
  if (dump) {
    log_marker(disk, partition, "\nEXT2/EXT3 magic value at %u/%u/%u\n");
    dump_hex(superblock, 512);
  }
  const u32 bsize = block_size(superblock);
  const u32 blocks = get_le32(superblock + SB_BLOCKS_COUNT);
  const u16 group = get_le16(superblock + SB_BLOCK_GROUP_NR);
  const u32 blocks_per_group = get_le32(superblock + SB_BLOCKS_PER_GROUP);
  u64 sb_offset = 0;
  u64 sb_block = 0;
  // The copy's place is found from the file system start. With first_data_block 0, group 1, 32768
  // blocks per group and 4096-byte blocks, sb_block is 32768 and sb_offset is 134217728.
  if (group != 0) {
    // The copy of group g lies at block first_data_block + g * blocks_per_group;
    // without the 64-bit feature a block number past 32 bits cannot be a copy.
    sb_block = get_le32(superblock + SB_FIRST_DATA_BLOCK) + static_cast<u64>(group) * blocks_per_group;
    sb_offset = sb_block * bsize;
    // part_offset must be at least sb_offset, since it is moved back by that amount and is
    // unsigned.
    if (sb_block > 0xFFFFFFFFULL || sb_offset > partition->part_offset) {
      log_message(LVL_ERROR, "recover_EXT2: part_offset problem\n");
      return 1;
    }
  }
  set_EXT2_info(superblock, partition, verbose);
  set_linux_marking(partition);
  // The size comes from the superblock and replaces any size the search had.
  partition->part_size = static_cast<u64>(blocks) * bsize;
  partition->blocksize = bsize;
  copy_uuid16(partition->unique_guid, superblock + SB_UUID);
  // The superblock is recorded as 1024 bytes at 1024, and boot_offset is where the copy found
  // lies.
  partition->boot_origin = 1024;
  partition->boot_size = 1024;
  partition->boot_offset = sb_offset;
  if (group != 0) {
    // part_offset held where the copy was found; moving back by the copy's offset gives the file
    // system start.
    partition->part_offset -= sb_offset;
    // The copy's block number and the block size are what e2fsck's -b and -B need to use it.
    log_message(LVL_WARNING, "recover_EXT2: \"e2fsck -b %lu -B %u device\" may be needed\n",
                static_cast<unsigned long>(sb_block), bsize);
  }
  if (verbose > 0) {
    // The group total is guarded against a blocks-per-group of 0.
    log_message(LVL_INFO,
                "recover_EXT2: s_block_group_nr=%u/%u, s_mnt_count=%u/%u, s_blocks_per_group=%u, "
                "s_inodes_per_group=%u\n",
                group, blocks_per_group != 0 ? blocks / blocks_per_group : 0,
                get_le16(superblock + SB_MNT_COUNT), get_le16(superblock + SB_MAX_MNT_COUNT), blocks_per_group,
                get_le32(superblock + SB_INODES_PER_GROUP));
    log_message(LVL_INFO, "recover_EXT2: s_blocksize=%u\n", bsize);
    log_message(LVL_INFO, "recover_EXT2: s_blocks_count %u\n", blocks);
    log_message(LVL_INFO, "recover_EXT2: part_size %lu\n", size_in_sectors(disk, partition->part_size));
  }
  return 0;
}

// Registers the three kinds under one descriptor, with check_EXT2 as their check.
const fs_descriptor fs_desc_ext2 = {
    "ext2/ext3/ext4",
    {UP_EXT2, UP_EXT3, UP_EXT4},
    check_EXT2,
};
