// The disk survey of the wizards: enumeration of the drives and volumes as
// cached disks, reading a disk's partitions under its detected scheme, and
// the volume-serial match that gives partitions their drive letters.
#include "engine/partition/disk_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/disk/disk.h"
#include "engine/disk/read_at.h"
#include "engine/disk/read_tally.h"
#include "engine/disk/win_disk.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

namespace {

back_end_wrap test_back_end_wrap = nullptr;

disk_node *enumerate_with(disk_node *list, const scheme_desc *scheme, int flags, int cache_flags,
                          bool cache_after_update, std::vector<drive_failure> *failures) {
  if (list != nullptr) {
    printf("Need a NULL pointer as input\n");
    return list;
  }
  list = disk_enumerate(nullptr, 0, scheme, flags, failures);
  if (test_back_end_wrap != nullptr)
    for (disk_node *node = list; node != nullptr; node = node->next)
      node->disk = test_back_end_wrap(node->disk);
  if (!cache_after_update)
    for (disk_node *node = list; node != nullptr; node = node->next)
      node->disk = disk_cache_wrap(node->disk, cache_flags);
  hd_update_all_geometry(list, 0, 0);
  if (cache_after_update)
    for (disk_node *node = list; node != nullptr; node = node->next)
      node->disk = disk_cache_wrap(node->disk, cache_flags);
  return list;
}

// A partition of the table whose check named nothing may have lost its
// boot sector (unreadable, or overwritten): a family that keeps a backup
// boot record is then found through it, at its place from the start the
// table gives, as the partition search finds it. The None scheme's
// detection has run the same probes already.
void find_through_backups(disk_handle *disk, partition_node *list) {
  if (disk->scheme == &scheme_none)
    return;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(PROBE_BUFFER_SIZE));
  for (partition_node *node = list; node != nullptr; node = node->next) {
    partition_rec *partition = node->part;
    if (partition->upart_type != UP_UNK || partition->info_text[0] != '\0' || partition->status == STATUS_EXT ||
        partition->status == STATUS_EXT_IN_EXT)
      continue;
    for (const fs_descriptor *family : {&fs_desc_fat, &fs_desc_exfat, &fs_desc_ntfs})
      if (search_backup_of_start(buffer, disk, partition, family, 0) > 0)
        break;
  }
  free(buffer);
}

partition_node *read_table_of_detected(disk_handle *disk) {
  if (disk->scheme == nullptr || disk->scheme->read_table == nullptr)
    return nullptr;
  partition_node *list = disk->scheme->read_table(disk, 0);
  find_through_backups(disk, list);
  return list;
}

}  // namespace

void enumerate_disks_set_back_end_wrap(back_end_wrap wrap) { test_back_end_wrap = wrap; }

disk_node *enumerate_disks(disk_node *list, std::vector<drive_failure> *failures, bool writable) {
  const int flags = (writable ? DISK_RW : 0) | DISK_CACHE_8K;
  return enumerate_with(list, &scheme_i386, flags, flags, false, failures);
}

disk_node *enumerate_disks_read_only(disk_node *list) {
  return enumerate_with(list, &scheme_none, DISK_CACHE_32K, DISK_CACHE_32K, true, nullptr);
}

partition_node *read_disk_partitions_unit(disk_handle *disk) {
  if (disk == nullptr)
    return nullptr;
  scheme_autodetect(disk);
  set_disk_unit(disk);
  return read_table_of_detected(disk);
}

partition_node *read_disk_partitions(disk_handle *disk) {
  if (disk == nullptr)
    return nullptr;
  scheme_autodetect(disk);
  return read_table_of_detected(disk);
}

u64 partition_start_unread_sectors(disk_handle *disk, const partition_rec *partition) {
  if (disk == nullptr || partition == nullptr)
    return 0;
  const u64 span = partition->part_size < (1ULL << 20) ? partition->part_size : 1ULL << 20;
  return disk_known_unread_sectors(disk, partition->part_offset, span != 0 ? span : disk->sector_size);
}

int compare_part_serial(const u32 *serial, disk_handle *disk, const partition_rec *partition) {
  if (serial == nullptr || disk == nullptr || partition == nullptr) {
    printf("From compare_part_serial: invalid pointer.\n");
    return -1;
  }
  // Where the file system its recogniser named keeps the serial in its boot
  // sector; FAT12 and FAT16 share the extended boot record's place.
  unsigned offset;
  switch (partition->upart_type) {
    case UP_NTFS:
      offset = 72;
      break;
    case UP_FAT32:
      offset = 67;
      break;
    case UP_FAT12:
    case UP_FAT16:
      offset = 39;
      break;
    case UP_EXFAT:
      offset = 100;
      break;
    default:
      printf("From compare_part_serial: cannot identify part type.\n");
      return -2;
  }
  // The boot sector the volume was recognised through: its backup, for a
  // volume found there, whose first sector may be gone or unreadable.
  if (partition->boot_offset > UINT64_MAX - partition->part_offset)
    return -3;
  unsigned char *boot = static_cast<unsigned char *>(alloc_or_die(512));
  int result;
  // Stale bytes of an unread sector must not pass for a matching serial.
  if (disk_read_at(disk, boot, 512, partition->part_offset + partition->boot_offset) != read_status::ok)
    result = -3;
  else
    result = memcmp(boot + offset, serial, 4) == 0 ? 0 : 1;
  free(boot);
  return result;
}

unsigned char *read_partition_boot_sector(disk_handle *disk, const partition_rec *partition) {
  unsigned char *sector = static_cast<unsigned char *>(alloc_or_die(512));
  if (disk_read_at(disk, sector, 512, partition->part_offset) != read_status::ok) {
    free(sector);
    return nullptr;
  }
  return sector;
}

void print_disk_list(const disk_node *list, const disk_handle *chosen) {
  for (const disk_node *node = list; node != nullptr; node = node->next)
    printf(node->disk == chosen ? ">%s\n" : " %s\n", node->disk->description(node->disk));
}

void print_partition_list(const disk_handle *disk, const partition_node *list) {
  printf("     Partition\t\t\tStart        End    Size in sectors\n");
  for (const partition_node *node = list; node != nullptr; node = node->next)
    printf("%s\n", part_line(3, disk, node->part));
}
