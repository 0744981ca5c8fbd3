// JFS superblock recognition: version, name and the size of the aggregate
// with its in-line log and fsck work area.
#include "engine/fs/jfs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  SB_MAGIC = 0,
  SB_VERSION = 4,
  SB_SIZE = 8,
  SB_BLOCKSIZE = 16,
  SB_PBSIZE = 24,
  SB_LOGPXD = 72,
  SB_FSCKPXD = 80,
  SB_FPACK = 101,
  SB_UUID = 136,
};

// The length of an extent descriptor: the low 24 bits of its first word.
u32 extent_length(const u8 *pxd) { return get_le32(pxd) & 0x00FFFFFF; }

// A power of two from 512 to 65536: size & (size - 1) is 0 only for powers of two, so 4096 passes
// and 3072 fails.
bool jfs_block_size_ok(u32 size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// Adapts check_JFS to the descriptor's check signature; verbose is dropped.
int check_JFS_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_JFS(disk, partition);
}

}  // namespace

int test_JFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int dump) {
  // Only the four-byte magic is checked; version and sizes are looked at only by set_JFS_info and
  // recovery.
  if (memcmp(superblock + SB_MAGIC, "JFS1", 4) != 0)
    return 1;
  if (dump) {
    log_marker(disk, partition, "\nJFS magic value at %u/%u/%u\n");
    dump_hex(superblock, JFS_SUPERBLOCK_SIZE);
  }
  partition->upart_type = UP_JFS;
  return 0;
}

int check_JFS(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, JFS_SUPERBLOCK_OFFSET, JFS_SUPERBLOCK_SIZE, 0,
                     [](disk_handle *disk, const u8 *superblock, partition_rec *partition, int) {
                       if (test_JFS(disk, superblock, partition, 0) != 0)
                         return 1;
                       set_JFS_info(superblock, partition);
                       return 0;
                     });
}

int set_JFS_info(const u8 *superblock, partition_rec *partition) {
  // The version number goes into the info text; only version 1 gets a name, from the 11-byte field
  // at 101, and others get an empty one.
  const u32 version = get_le32(superblock + SB_VERSION);
  snprintf(partition->info_text, sizeof(partition->info_text), "JFS %u", version);
  partition->volume_name[0] = '\0';
  if (version == 1)
    copy_name_field(partition->volume_name, superblock + SB_FPACK, 11);
  return 0;
}

int recover_JFS(disk_handle *disk, const u8 *superblock, partition_rec *partition, int verbose, int dump) {
  if (test_JFS(disk, superblock, partition, dump) != 0)
    return 1;
  const u64 s_size = get_le64(superblock + SB_SIZE);
  const u32 block_size = get_le32(superblock + SB_BLOCKSIZE);
  const u32 pb_size = get_le32(superblock + SB_PBSIZE);
  const u32 fsck_len = extent_length(superblock + SB_FSCKPXD);
  const u32 log_len = extent_length(superblock + SB_LOGPXD);
  // The aggregate counts physical blocks, the log and fsck areas file-system
  // blocks; both sizes must be real block sizes and the sum must fit.
  u64 aggregate;
  u64 size;
  // e.g. 2097152 physical blocks of 512 give 1073741824; with 4096-byte blocks, a 50-block fsck
  // area and a 256-block log add 1253376, for 1074995200. The extents are 24-bit and the block
  // size at most 65536, so only the multiply and the final add need guards.
  if (!jfs_block_size_ok(block_size) || !jfs_block_size_ok(pb_size) || !mul_u64(s_size, pb_size, &aggregate) ||
      !add_u64(aggregate, static_cast<u64>(block_size) * (static_cast<u64>(fsck_len) + log_len), &size))
    return 1;
  set_JFS_info(superblock, partition);
  set_linux_marking(partition);
  partition->part_size = size;
  // The superblock's place 32 KiB into the volume and its length are kept with the recovered
  // partition.
  partition->boot_origin = JFS_SUPERBLOCK_OFFSET;
  partition->boot_size = JFS_SUPERBLOCK_SIZE;
  partition->boot_offset = 0;
  partition->blocksize = block_size;
  // The superblock's UUID at byte 136 becomes the partition's unique GUID.
  copy_uuid16(partition->unique_guid, superblock + SB_UUID);
  // Sizes are logged only at positive verbosity; part_size is shown in sectors of the disk.
  if (verbose > 0) {
    log_message(LVL_INFO, "recover_JFS: s_blocksize=%u\n", block_size);
    log_message(LVL_INFO, "recover_JFS: s_size %lu\n", static_cast<unsigned long>(s_size));
    log_message(LVL_INFO, "recover_JFS: s_fsckpxd.len:%d\n", static_cast<int>(fsck_len));
    log_message(LVL_INFO, "recover_JFS: s_logpxd.len:%d\n", static_cast<int>(log_len));
    log_message(LVL_INFO, "recover_JFS: part_size %lu\n", size_in_sectors(disk, partition->part_size));
  }
  return 0;
}

const fs_descriptor fs_desc_jfs = {
    "JFS",
    {UP_JFS},
    check_JFS_verbose,
};
