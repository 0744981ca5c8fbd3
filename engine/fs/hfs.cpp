// HFS recognition: master directory block sanity, volume size and name, and
// the volume rebuilt from its backup copy.
#include "engine/fs/hfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  MDB_SIGNATURE = 0,
  MDB_NM_AL_BLKS = 18,
  MDB_AL_BLK_SIZ = 20,
  MDB_AL_BL_ST = 28,
  MDB_FREE_BKS = 34,
  MDB_VN = 36,  // length byte, then up to 27 characters
};

constexpr u64 HFS_MAX_SIZE = 0x20040000000ULL;  // 2 TiB plus 1 GiB

// Allocation blocks times block size, plus the allocation start in 512-byte sectors, plus 1024;
// e.g. 1000 blocks of 4096 starting at sector 16 give 4096000 + 8192 + 1024 = 4105216 bytes.
u64 hfs_volume_size(const u8 *header) {
  return static_cast<u64>(get_be16(header + MDB_NM_AL_BLKS)) * get_be32(header + MDB_AL_BLK_SIZ) +
         static_cast<u64>(get_be16(header + MDB_AL_BL_ST)) * 512 + 1024;
}

}  // namespace

int test_HFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  const u16 blocks = get_be16(header + MDB_NM_AL_BLKS);
  const u32 block_size = get_be32(header + MDB_AL_BLK_SIZ);
  const u16 free_blocks = get_be16(header + MDB_FREE_BKS);
  if (memcmp(header + MDB_SIGNATURE, "BD", 2) != 0)
    return 1;
  // The block size must be a nonzero multiple of 512 and free blocks may not exceed the total;
  // e.g. 1000 blocks with 1200 free refuse.
  if (block_size == 0 || (block_size % 512) != 0 || blocks == 0 || blocks < free_blocks)
    return 1;
  if (hfs_volume_size(header) > HFS_MAX_SIZE)
    return 1;
  // The marker appears at any positive verbosity or when dumping; the hex dump comes only when
  // dumping, the raw fields only above verbosity 1.
  if (verbose > 0 || dump) {
    log_marker(disk, partition, "\nHFS magic value at %u/%u/%u\n");
    if (dump)
      dump_hex(header, HFS_HEADER_SIZE);
  }
  if (verbose > 1) {
    log_message(LVL_INFO, "drNmAlBlks %u\n", blocks);
    log_message(LVL_INFO, "drAlBlkSiz %u\n", block_size);
    log_message(LVL_INFO, "drAlBlSt %u\n", get_be16(header + MDB_AL_BL_ST));
    log_message(LVL_INFO, "drFreeBks %u\n", free_blocks);
  }
  partition->upart_type = UP_HFS;
  return 0;
}

int check_HFS(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, HFS_HEADER_OFFSET, HFS_HEADER_SIZE, verbose,
                     [](disk_handle *disk, const u8 *header, partition_rec *partition, int verbose) {
                       if (test_HFS(disk, header, partition, verbose, 0) != 0)
                         return 1;
                       set_HFS_info(partition, header);
                       return 0;
                     });
}

int set_HFS_info(partition_rec *partition, const u8 *header) {
  strcpy(partition->info_text, "HFS");
  // The length byte is capped at 27, the name field's size, so a larger value copies no more than
  // the field holds.
  const unsigned int length = header[MDB_VN] < 27 ? header[MDB_VN] : 27;
  copy_name_field(partition->volume_name, header + MDB_VN + 1, length);
  return 0;
}

int recover_HFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump, int backup) {
  if (test_HFS(disk, header, partition, verbose, dump) != 0)
    return 1;
  const u64 size = hfs_volume_size(header);
  const u32 sector_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  if (backup > 0) {
    // The backup header lies in the volume's second last sector; a volume
    // that would start before the disk is not one.
    u64 end;
    // Example with 512-byte sectors: a backup read at 5000000 gives end 5001024; a 4105216-byte
    // volume then starts at 895808, and boot_offset 4104192 points back to the backup. A failed
    // add or a size above end refuses, so end - size cannot wrap.
    if (!add_u64(partition->part_offset, 2ULL * sector_size, &end) || size > end)
      return 1;
    partition->boot_offset = size - 1024;
    partition->part_offset = end - size;
  }
  set_HFS_info(partition, header);
  set_hfs_partition(disk, partition, size, verbose);
  return 0;
}

// Shared with recover_HFSP, so HFS+ and HFSX volumes get the same header place and type codes; it
// writes no texts, so callers set them separately.
void set_hfs_partition(disk_handle *disk, partition_rec *partition, u64 size, int verbose) {
  partition->boot_origin = HFS_HEADER_OFFSET;
  partition->boot_size = HFS_HEADER_SIZE;
  partition->part_size = size;
  partition->mbr_type = 0xAF;
  partition->mac_type = 0xAF;
  guid_copy(partition->type_guid, GUID_MAC_HFS);
  if (verbose > 0)
    log_message(LVL_INFO, "part_size %lu\n", size_in_sectors(disk, partition->part_size));
}

const fs_descriptor fs_desc_hfs = {
    "HFS",
    {UP_HFS},
    check_HFS,
};
