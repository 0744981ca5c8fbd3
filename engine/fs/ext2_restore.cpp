// Writes back the primary superblock of an ext2/ext3/ext4 volume from the
// superblock copy the search found it through. A copy differs from the
// primary superblock only in its group number and, with metadata checksums,
// its checksum; the group descriptors that follow a copy are the same bytes
// as the primary ones were when the copy was written, and their checksums do
// not depend on where they lie.
#include "engine/fs/ext2_restore.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/ext2.h"

namespace {

enum : u32 {
  SB_INODES_COUNT = 0x00,
  SB_BLOCKS_COUNT = 0x04,
  SB_FIRST_DATA_BLOCK = 0x14,
  SB_LOG_BLOCK_SIZE = 0x18,
  SB_BLOCKS_PER_GROUP = 0x20,
  SB_INODES_PER_GROUP = 0x28,
  SB_MAGIC = 0x38,
  SB_REV_LEVEL = 0x4C,
  SB_INODE_SIZE = 0x58,
  SB_BLOCK_GROUP_NR = 0x5A,
  SB_FEATURE_INCOMPAT = 0x60,
  SB_FEATURE_RO_COMPAT = 0x64,
  SB_UUID = 0x68,
  SB_DESC_SIZE = 0xFE,
  SB_BLOCKS_COUNT_HI = 0x150,
  SB_CHECKSUM_TYPE = 0x175,
  SB_CHECKSUM_SEED = 0x270,
  SB_CHECKSUM = 0x3FC,
};

enum : u32 {
  GD_BLOCK_BITMAP = 0x00,
  GD_INODE_BITMAP = 0x04,
  GD_INODE_TABLE = 0x08,
  GD_FREE_BLOCKS = 0x0C,
  GD_FREE_INODES = 0x0E,
  GD_CHECKSUM = 0x1E,
  GD_BLOCK_BITMAP_HI = 0x20,
  GD_INODE_BITMAP_HI = 0x24,
  GD_INODE_TABLE_HI = 0x28,
  GD_FREE_BLOCKS_HI = 0x2C,
  GD_FREE_INODES_HI = 0x2E,
};

constexpr u32 INCOMPAT_META_BG = 0x10;
constexpr u32 INCOMPAT_64BIT = 0x80;
constexpr u32 INCOMPAT_CSUM_SEED = 0x2000;
constexpr u32 RO_COMPAT_GDT_CSUM = 0x10;
constexpr u32 RO_COMPAT_METADATA_CSUM = 0x400;
// The group descriptors of the largest volume restored here (2^32 blocks of
// 4 KiB, 64-byte descriptors) take 8 MiB; more is not a sound copy.
constexpr u64 GDT_MAX_BYTES = 8ULL << 20;

// Without the final inversion, as the file system stores it.
u32 crc32c(u32 crc, const u8 *data, u64 length) {
  for (u64 i = 0; i < length; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++)
      crc = (crc >> 1) ^ ((crc & 1) != 0 ? 0x82F63B78U : 0);
  }
  return crc;
}

u16 crc16(u16 crc, const u8 *data, u64 length) {
  for (u64 i = 0; i < length; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++)
      crc = static_cast<u16>((crc >> 1) ^ ((crc & 1) != 0 ? 0xA001 : 0));
  }
  return crc;
}

// The volume's layout as one superblock copy gives it, every field checked.
struct ext_layout {
  u32 block_size;
  u64 blocks;
  u64 first_data_block;
  u64 blocks_per_group;
  u64 inodes_per_group;
  u64 groups;
  u32 desc_size;
  u64 gdt_blocks;
  u64 itable_blocks;
  bool is_64bit;
  u32 ro_compat;
  u32 csum_seed;
};

bool read_layout(const u8 *sb, ext_layout *l) {
  if (test_EXT2(sb, nullptr) != 0)
    return false;
  const u32 incompat = get_le32(sb + SB_FEATURE_INCOMPAT);
  // Spread group descriptors are not kept after the copies this restore
  // reads.
  if ((incompat & INCOMPAT_META_BG) != 0)
    return false;
  l->block_size = 1024U << get_le32(sb + SB_LOG_BLOCK_SIZE);
  l->is_64bit = (incompat & INCOMPAT_64BIT) != 0;
  l->blocks = get_le32(sb + SB_BLOCKS_COUNT);
  if (l->is_64bit)
    l->blocks |= static_cast<u64>(get_le32(sb + SB_BLOCKS_COUNT_HI)) << 32;
  l->first_data_block = get_le32(sb + SB_FIRST_DATA_BLOCK);
  // The format's own limit, which keeps every product below in 64 bits.
  if (l->blocks > (1ULL << 48))
    return false;
  l->blocks_per_group = get_le32(sb + SB_BLOCKS_PER_GROUP);
  l->inodes_per_group = get_le32(sb + SB_INODES_PER_GROUP);
  // A group's block and inode bitmaps are one block each.
  const u64 bits = 8ULL * l->block_size;
  if (l->blocks_per_group == 0 || l->blocks_per_group > bits || l->inodes_per_group == 0 ||
      l->inodes_per_group > bits || l->first_data_block >= l->blocks)
    return false;
  l->groups = (l->blocks - l->first_data_block + l->blocks_per_group - 1) / l->blocks_per_group;
  if (l->groups * l->inodes_per_group != get_le32(sb + SB_INODES_COUNT))
    return false;
  const u32 inode_size = get_le32(sb + SB_REV_LEVEL) == 0 ? 128 : get_le16(sb + SB_INODE_SIZE);
  if (inode_size < 128 || inode_size > l->block_size || (inode_size & (inode_size - 1)) != 0)
    return false;
  l->itable_blocks = (l->inodes_per_group * inode_size + l->block_size - 1) / l->block_size;
  l->desc_size = 32;
  if (l->is_64bit) {
    l->desc_size = get_le16(sb + SB_DESC_SIZE);
    if (l->desc_size < 64 || l->desc_size > 1024 || (l->desc_size & (l->desc_size - 1)) != 0)
      return false;
  }
  const u64 gdt_bytes = l->groups * l->desc_size;
  if (gdt_bytes > GDT_MAX_BYTES)
    return false;
  l->gdt_blocks = (gdt_bytes + l->block_size - 1) / l->block_size;
  // The superblock and the descriptors fit in the group.
  if (1 + l->gdt_blocks > l->blocks_per_group)
    return false;
  l->ro_compat = get_le32(sb + SB_FEATURE_RO_COMPAT);
  if ((l->ro_compat & RO_COMPAT_METADATA_CSUM) != 0) {
    // crc32c is the only checksum kind there is.
    if (sb[SB_CHECKSUM_TYPE] != 1 || crc32c(0xFFFFFFFF, sb, SB_CHECKSUM) != get_le32(sb + SB_CHECKSUM))
      return false;
    l->csum_seed =
        (incompat & INCOMPAT_CSUM_SEED) != 0 ? get_le32(sb + SB_CHECKSUM_SEED) : crc32c(0xFFFFFFFF, sb + SB_UUID, 16);
  }
  return true;
}

u64 field(const u8 *desc, u32 lo, u32 hi, bool wide, bool is_64bit) {
  u64 value = wide ? get_le32(desc + lo) : get_le16(desc + lo);
  if (is_64bit)
    value |= (wide ? static_cast<u64>(get_le32(desc + hi)) << 32 : static_cast<u64>(get_le16(desc + hi)) << 16);
  return value;
}

u16 desc_checksum(const ext_layout &l, const u8 *sb, const u8 *desc, u32 group) {
  u8 group_le[4];
  put_le32(group_le, group);
  if ((l.ro_compat & RO_COMPAT_METADATA_CSUM) != 0) {
    const u8 zero[2] = {0, 0};
    u32 crc = crc32c(l.csum_seed, group_le, 4);
    crc = crc32c(crc, desc, GD_CHECKSUM);
    crc = crc32c(crc, zero, 2);
    crc = crc32c(crc, desc + GD_CHECKSUM + 2, l.desc_size - GD_CHECKSUM - 2);
    return static_cast<u16>(crc & 0xFFFF);
  }
  u16 crc = crc16(0xFFFF, sb + SB_UUID, 16);
  crc = crc16(crc, group_le, 4);
  crc = crc16(crc, desc, GD_CHECKSUM);
  return crc16(crc, desc + GD_CHECKSUM + 2, l.desc_size - GD_CHECKSUM - 2);
}

// Every descriptor of the table: its checksum where the volume keeps one,
// bitmaps and inode table past the primary superblock and descriptors and
// inside the volume, free counts within a group.
bool descriptors_sound(const ext_layout &l, const u8 *sb, const u8 *gdt) {
  const u64 reserved_end = l.first_data_block + 1 + l.gdt_blocks;
  for (u64 g = 0; g < l.groups; g++) {
    const u8 *desc = gdt + g * l.desc_size;
    if ((l.ro_compat & (RO_COMPAT_METADATA_CSUM | RO_COMPAT_GDT_CSUM)) != 0 &&
        desc_checksum(l, sb, desc, static_cast<u32>(g)) != get_le16(desc + GD_CHECKSUM))
      return false;
    const u64 block_bitmap = field(desc, GD_BLOCK_BITMAP, GD_BLOCK_BITMAP_HI, true, l.is_64bit);
    const u64 inode_bitmap = field(desc, GD_INODE_BITMAP, GD_INODE_BITMAP_HI, true, l.is_64bit);
    const u64 inode_table = field(desc, GD_INODE_TABLE, GD_INODE_TABLE_HI, true, l.is_64bit);
    if (block_bitmap < reserved_end || block_bitmap >= l.blocks || inode_bitmap < reserved_end ||
        inode_bitmap >= l.blocks || inode_table < reserved_end || inode_table > l.blocks ||
        l.blocks - inode_table < l.itable_blocks)
      return false;
    if (field(desc, GD_FREE_BLOCKS, GD_FREE_BLOCKS_HI, false, l.is_64bit) > l.blocks_per_group ||
        field(desc, GD_FREE_INODES, GD_FREE_INODES_HI, false, l.is_64bit) > l.inodes_per_group)
      return false;
  }
  return true;
}

// The primary superblock as it stands: valid, of group 0, and describing the
// same volume as the copy.
bool primary_valid(const u8 *primary, const u8 *copy) {
  ext_layout l{};
  return read_layout(primary, &l) && get_le16(primary + SB_BLOCK_GROUP_NR) == 0 &&
         memcmp(primary + SB_UUID, copy + SB_UUID, 16) == 0;
}

}  // namespace

bool ext2_backup_superblock(const partition_rec *partition, u64 *block, u32 *block_size) {
  if (partition->boot_offset == 0 || partition->blocksize == 0)
    return false;
  *block = partition->boot_offset / partition->blocksize;
  *block_size = partition->blocksize;
  return true;
}

int restore_ext2_superblock(disk_handle *disk, partition_rec *partition) {
  if (partition->boot_offset == 0 ||
      (partition->upart_type != UP_EXT2 && partition->upart_type != UP_EXT3 && partition->upart_type != UP_EXT4))
    return BOOT_RESTORE_UNSUPPORTED;
  u8 copy[EXT2_SUPERBLOCK_SIZE];
  u8 primary[EXT2_SUPERBLOCK_SIZE];
  ext_layout l{};
  if (partition_read_at(disk, partition, copy, sizeof(copy), partition->boot_offset) != read_status::ok ||
      !read_layout(copy, &l))
    return BOOT_RESTORE_NO_BACKUP;
  // The copy must be the one of its own group, where the search found it.
  const u64 group = get_le16(copy + SB_BLOCK_GROUP_NR);
  if (group == 0 || group >= l.groups ||
      (l.first_data_block + group * l.blocks_per_group) * l.block_size != partition->boot_offset ||
      l.blocks * l.block_size > partition->part_size)
    return BOOT_RESTORE_NO_BACKUP;
  if (partition_read_at(disk, partition, primary, sizeof(primary), EXT2_SUPERBLOCK_OFFSET) == read_status::ok &&
      primary_valid(primary, copy))
    return BOOT_RESTORE_NOT_NEEDED;

  const u64 gdt_size = l.gdt_blocks * l.block_size;
  const u64 gdt_at = (l.first_data_block + 1) * l.block_size;
  u8 *backup_gdt = static_cast<u8 *>(alloc_or_die(gdt_size));
  u8 *primary_gdt = static_cast<u8 *>(alloc_or_die(gdt_size));
  int result = BOOT_RESTORE_NO_BACKUP;
  if (partition_read_at(disk, partition, backup_gdt, gdt_size, partition->boot_offset + l.block_size) ==
          read_status::ok &&
      descriptors_sound(l, copy, backup_gdt)) {
    // Sound primary descriptors are newer than the copy's: they stay.
    const bool keep_gdt = partition_read_at(disk, partition, primary_gdt, gdt_size, gdt_at) == read_status::ok &&
                          descriptors_sound(l, copy, primary_gdt);
    memcpy(primary, copy, sizeof(primary));
    put_le16(primary + SB_BLOCK_GROUP_NR, 0);
    if ((l.ro_compat & RO_COMPAT_METADATA_CSUM) != 0)
      put_le32(primary + SB_CHECKSUM, crc32c(0xFFFFFFFF, primary, SB_CHECKSUM));
    log_message(LVL_INFO, "restore_ext2_superblock: primary superblock restored from group %llu%s\n",
                static_cast<unsigned long long>(group), keep_gdt ? "" : " with its group descriptors");
    log_partition_size(disk, partition);
    // The descriptors first: the volume shows only once both are in place.
    u8 scratch[EXT2_SUPERBLOCK_SIZE];
    const bool written =
        (keep_gdt || partition_write_checked(disk, partition, backup_gdt, gdt_size, gdt_at, primary_gdt)) &&
        partition_write_checked(disk, partition, primary, sizeof(primary), EXT2_SUPERBLOCK_OFFSET, scratch) &&
        primary_valid(scratch, copy);
    result = written ? BOOT_RESTORED : BOOT_RESTORE_FAILED;
    if (written)
      partition->boot_offset = 0;
  }
  free(backup_gdt);
  free(primary_gdt);
  return result;
}
