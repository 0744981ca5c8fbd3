// The None scheme: a disk without a partition table that holds one file
// system from its first byte. Its reader runs the whole-disk probes (magic
// values at fixed distances, handed to the file-system recognisers) in a
// fixed order; its check runs the check of the partition's kind from the
// file-system table.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/ext2.h"
#include "engine/fs/iso9660.h"
#include "engine/fs/md.h"
#include "engine/partition/intel.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

namespace {

// An ext2/3/4 superblock copy of block group 3 for block size B lies at
// 24 * B * B bytes (plus the 1024 bytes of the boot block when B is 1024).
bool ext2_backup_hit(disk_handle *disk, u8 *buffer, partition_rec *partition) {
  for (u64 block_size = 1024; block_size <= 4096; block_size *= 2) {
    const u64 position = 24 * block_size * block_size + (block_size == 1024 ? 1024 : 0);
    if (disk_read_at(disk, buffer, 1024, position) != read_status::ok)
      continue;
    const u8 *sb = buffer;
    partition->part_offset = position;
    if (get_le16(sb + 0x5A) != 0 && get_le16(sb + 0x38) == 0xEF53 && recover_EXT2(disk, sb, partition, 0, 0) == 0 &&
        partition->part_offset == 0)
      return true;
  }
  return false;
}

// Whole-disk detection; true on a hit, with the partition filled.
bool detect_whole_disk(disk_handle *disk, partition_rec *partition, u8 *work, int verbose) {
  if (check_MD_at_end(disk, partition, verbose) == 0)
    return true;
  partition_reset(partition, &scheme_none);
  // Every probe looks at the disk's first byte; a recogniser that refused
  // may have moved part_offset.
  partition->part_offset = 0;
  const bool start_read = disk_read_at(disk, work, START_BUFFER_SIZE, 0) == read_status::ok;
  if (start_read && search_type_2(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (search_type_1(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (search_type_0(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (disk_read_at(disk, work, 4096, 4096) == read_status::ok && search_type_8(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (disk_read_at(disk, work, 1536, 8192) == read_status::ok && search_type_16(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (disk_read_at(disk, work, 1536, 32256) == read_status::ok && search_type_64(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (recover_ISO9660(disk, work + 512, partition, verbose, 0) == 0)
    return true;
  partition->part_offset = 0;
  if (disk_read_at(disk, work, 5632, 64512) == read_status::ok &&
      search_type_128(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (search_type_2048(work, disk, partition, verbose, 0) > 0)
    return true;
  // A backup boot sector counts only for a volume that starts at the disk's
  // first byte: the FAT32 one six sectors in, the exFAT one twelve, the NTFS
  // one in the disk's last sector, each in the volume's own sectors, at the
  // places the families' descriptors give, as for a partition of a table.
  for (const fs_descriptor *family : {&fs_desc_fat, &fs_desc_exfat, &fs_desc_ntfs}) {
    partition_reset(partition, &scheme_none);
    partition->part_offset = 0;
    partition->part_size = disk->disk_size;
    if (search_backup_of_start(work, disk, partition, family, verbose) > 0)
      return true;
  }
  partition_reset(partition, &scheme_none);
  return ext2_backup_hit(disk, work, partition);
}

partition_node *read_table_none(disk_handle *disk, int verbose) {
  partition_rec *partition = partition_new(&scheme_none);
  partition->part_offset = 0;
  partition->part_size = disk->disk_size;
  u8 *work = static_cast<u8 *>(alloc_or_die(PROBE_BUFFER_SIZE));
  if (!detect_whole_disk(disk, partition, work, verbose))
    partition_reset(partition, &scheme_none);
  free(work);
  partition->part_offset = 0;
  partition->part_size = disk->disk_size;
  partition->order = 255;
  partition->status = STATUS_PRIM;
  screen_clear();
  if (disk->scheme != nullptr && disk->scheme->check_part != nullptr)
    disk->scheme->check_part(disk, verbose, partition);
  screen_part_line(3, disk, partition);
  int already;
  return part_list_insert_sorted(nullptr, partition, 0, &already);
}

int check_part_none(disk_handle *disk, int verbose, partition_rec *partition) {
  const u32 kind = partition->upart_type;
  if (kind == UP_UNK || kind == UP_EXTENDED)
    return 0;
  const fs_descriptor *family = fs_descriptor_for_kind(kind);
  if (family == nullptr || family->whole_disk_unchecked) {
    if (verbose > 0)
      log_message(LVL_INFO, "check_part_none %u type %02X: no test\n", partition->order, kind);
    return 0;
  }
  const int result = family->check(disk, partition, verbose);
  if (result != 0 && family->whole_disk_failure != nullptr)
    screen_printf("%s", family->whole_disk_failure);
  return result;
}

int geometry_from_boot_none(const unsigned char *sector, int, chs_geometry *geom) {
  const u16 sectors = get_le16(sector + 24);
  const u16 heads = get_le16(sector + 26);
  const u16 bytes = get_le16(sector + 11);
  if (has_end_mark(sector) && sectors >= 1 && sectors <= 63 && heads >= 1 && heads <= 255 && bytes != 0 &&
      bytes % 512 == 0) {
    geom->sectors_per_head = sectors;
    geom->heads_per_cylinder = heads;
    geom->sector_size_hint = bytes;
  }
  return 0;
}

partition_node *init_order_none(const disk_handle *, partition_node *list) { return list; }

void status_toggle_none(const disk_handle *, partition_rec *) {}

int test_structure_none(const partition_node *) { return 0; }

unsigned int get_type_none(const partition_rec *partition) { return partition->upart_type; }

int set_type_none(partition_rec *partition, unsigned int code) {
  partition->upart_type = code;
  return 0;
}

void init_structure_none(const disk_handle *, partition_node *list, int) {
  for (partition_node *node = list; node != nullptr; node = node->next)
    node->part->status = STATUS_PRIM;
}

const char *type_name_none(const partition_rec *partition) { return fs_kind_name(partition->upart_type); }

int type_is_known_none(const partition_rec *) { return 1; }

}  // namespace

const scheme_desc scheme_none = {
    .name = "None",
    .option_name = "partition_none",
    .help_text = nullptr,
    .read_table = read_table_none,
    .write_table = nullptr,
    .init_order = init_order_none,
    .geometry_from_boot = geometry_from_boot_none,
    .check_part = check_part_none,
    .write_boot_code = nullptr,
    .status_prev = status_toggle_none,
    .status_next = status_toggle_none,
    .test_structure = test_structure_none,
    .get_type = get_type_none,
    .set_type = set_type_none,
    .init_structure = init_structure_none,
    .erase_table = nullptr,
    .type_name = type_name_none,
    .type_is_known = type_is_known_none,
    .writes_table = 0,
};
