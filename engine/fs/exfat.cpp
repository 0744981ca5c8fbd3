// exFAT boot-sector recognition, also through the backup boot region twelve
// sectors in, and the cluster arithmetic of the exFAT directory reader.
#include "engine/fs/exfat.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/type_guid.h"
#include "engine/partition/probes.h"

namespace {

enum {
  EXFAT_PARTITION_OFFSET = 64,
  EXFAT_VOLUME_LENGTH = 72,
  EXFAT_CLUSTER_HEAP_OFFSET = 88,
  EXFAT_BYTES_PER_SECTOR_SHIFT = 108,
  EXFAT_SECTORS_PER_CLUSTER_SHIFT = 109,
};

// Sectors of 512 to 4096 bytes, clusters of at most 32 MiB: the shifts the
// format allows. Nothing is derived from a boot sector outside them.
bool shifts_ok(const u8 *boot) {
  const u32 bps = boot[EXFAT_BYTES_PER_SECTOR_SHIFT];
  const u32 spc = boot[EXFAT_SECTORS_PER_CLUSTER_SHIFT];
  return bps >= 9 && bps <= 12 && spc <= 25 - bps;
}

}  // namespace

int test_exFAT(const u8 *boot, partition_rec *partition) {
  if (get_le16(boot + 510) != 0xAA55 || memcmp(boot + 3, "EXFAT   ", 8) != 0 || !shifts_ok(boot))
    return 1;
  partition->upart_type = UP_EXFAT;
  return 0;
}

int set_exFAT_info(partition_rec *partition) {
  partition->volume_name[0] = '\0';
  copy_text_field(partition->info_text, partition->boot_offset != 0 ? "exFAT found using backup sector!" : "exFAT",
                  sizeof(partition->info_text) - 1);
  return 0;
}

int check_exFAT(disk_handle *disk, partition_rec *partition) {
  u8 *buffer = static_cast<u8 *>(alloc_or_die(512));
  int result = 1;
  if (disk_read_at(disk, buffer, 512, partition->part_offset) == read_status::ok &&
      test_exFAT(buffer, partition) == 0) {
    set_exFAT_info(partition);
    result = 0;
  }
  free(buffer);
  return result;
}

u64 exfat_volume_bytes(const u8 *boot) {
  partition_rec scratch;
  if (test_exFAT(boot, &scratch) != 0)
    return 0;
  const u32 shift = boot[EXFAT_BYTES_PER_SECTOR_SHIFT];
  const u64 sectors = get_le64(boot + EXFAT_VOLUME_LENGTH);
  return sectors <= (UINT64_MAX >> shift) ? sectors << shift : UINT64_MAX;
}

int recover_exFAT(disk_handle *disk, const u8 *boot, partition_rec *partition) {
  if (test_exFAT(boot, partition) != 0)
    return 1;
  const u32 shift = boot[EXFAT_BYTES_PER_SECTOR_SHIFT];
  const u64 volume_length = get_le64(boot + EXFAT_VOLUME_LENGTH);
  if (disk->sector_size == 0 || volume_length > ~0ULL / disk->sector_size)
    return 1;
  partition->boot_origin = 0;
  partition->boot_size = 12U << shift;
  partition->mbr_type = 0x07;
  memcpy(partition->type_guid, GUID_MS_DATA, 16);
  partition->part_size = volume_length * disk->sector_size;
  // The boot sector records where its partition starts: when that start plus
  // the boot region is where it was found, it is the backup copy.
  const u64 recorded = get_le64(boot + EXFAT_PARTITION_OFFSET);
  if (recorded <= (~0ULL >> shift) - partition->boot_size &&
      (recorded << shift) + partition->boot_size == partition->part_offset) {
    partition->boot_offset = partition->boot_size;
    partition->part_offset -= partition->boot_size;
  }
  set_exFAT_info(partition);
  return 0;
}

u64 exfat_cluster_offset(const u8 *boot, u32 cluster) {
  if (cluster < 2 || !shifts_ok(boot))
    return EXFAT_BAD_OFFSET;
  // 64-bit throughout: the sector number passes 32 bits above 2 TiB.
  const u64 sector = (static_cast<u64>(cluster - 2) << boot[EXFAT_SECTORS_PER_CLUSTER_SHIFT]) +
                     get_le32(boot + EXFAT_CLUSTER_HEAP_OFFSET);
  return sector << boot[EXFAT_BYTES_PER_SECTOR_SHIFT];
}

int exfat_read_cluster(disk_handle *disk, const partition_rec *partition, const u8 *boot, void *buffer, u32 cluster) {
  const u64 offset = exfat_cluster_offset(boot, cluster);
  if (offset == EXFAT_BAD_OFFSET || offset > ~0ULL - partition->part_offset)
    return -1;
  const u32 size = 1U << (boot[EXFAT_BYTES_PER_SECTOR_SHIFT] + boot[EXFAT_SECTORS_PER_CLUSTER_SHIFT]);
  return disk_read_at(disk, buffer, size, partition->part_offset + offset) == read_status::ok ? static_cast<int>(size)
                                                                                              : -1;
}

namespace {
int check_exfat_entry(disk_handle *disk, partition_rec *partition, int) { return check_exFAT(disk, partition); }
int search_exfat_backup_entry(u8 *buffer, disk_handle *disk, partition_rec *partition, int) {
  return search_exFAT_backup(buffer, disk, partition);
}
}  // namespace

// The backup boot region starts twelve sectors in.
const fs_descriptor fs_desc_exfat = {
    "exFAT",
    {UP_EXFAT, UP_UNK},
    check_exfat_entry,
    nullptr,
    false,
    {fs_backup::sectors_in, 12, search_exfat_backup_entry},
};
