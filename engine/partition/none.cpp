// The None scheme: a disk without a partition table that holds one file
// system from its first byte. Its reader runs the whole-disk probes (magic
// values at fixed distances, handed to the file-system recognisers) in a
// fixed order; its check runs the recogniser of the partition's kind.
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/befs.h"
#include "engine/fs/bsd.h"
#include "engine/fs/btrfs.h"
#include "engine/fs/cramfs.h"
#include "engine/fs/exfat.h"
#include "engine/fs/ext2.h"
#include "engine/fs/fat.h"
#include "engine/fs/fatx.h"
#include "engine/fs/gfs2.h"
#include "engine/fs/hfs.h"
#include "engine/fs/hfsp.h"
#include "engine/fs/hpfs.h"
#include "engine/fs/iso9660.h"
#include "engine/fs/jfs.h"
#include "engine/fs/linux_check.h"
#include "engine/fs/luks.h"
#include "engine/fs/lvm.h"
#include "engine/fs/md.h"
#include "engine/fs/netware.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/os2mb.h"
#include "engine/fs/reiserfs.h"
#include "engine/fs/sun.h"
#include "engine/fs/swap.h"
#include "engine/fs/sysv.h"
#include "engine/fs/ufs.h"
#include "engine/fs/vmfs.h"
#include "engine/fs/xfs.h"
#include "engine/fs/zfs.h"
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
  partition->part_offset = 3072;
  if (search_FAT_backup(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 12ULL * disk->sector_size;
  if (search_exFAT_backup(work, disk, partition) > 0)
    return true;
  // The backup sits in the disk's last sector; it counts only for a volume
  // that starts at the disk's first byte.
  if (disk->disk_size >= disk->sector_size) {
    partition->part_offset = disk->disk_size - disk->sector_size;
    if (search_NTFS_backup(work, disk, partition, verbose, 0) > 0 && partition->part_offset == 0)
      return true;
  }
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
  switch (partition->upart_type) {
    case UP_UNK:
    case UP_EXTENDED:
      return 0;
    case UP_BEOS:
      return check_BeFS(disk, partition);
    case UP_BTRFS:
      return check_btrfs(disk, partition, verbose);
    case UP_CRAMFS:
      return check_cramfs(disk, partition, verbose);
    case UP_EXFAT:
      return check_exFAT(disk, partition);
    case UP_EXT2:
    case UP_EXT3:
    case UP_EXT4:
      return check_EXT2(disk, partition, verbose);
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
      return check_FAT(disk, partition, verbose);
    case UP_FATX:
      return check_FATX(disk, partition);
    case UP_FREEBSD:
      return check_BSD(disk, partition, verbose, 8);
    case UP_HFS:
      return check_HFS(disk, partition, verbose);
    case UP_HFSP:
    case UP_HFSX:
      return check_HFSP(disk, partition, verbose);
    case UP_HPFS:
      return check_HPFS(disk, partition, verbose);
    case UP_ISO:
      return check_ISO9660(disk, partition);
    case UP_JFS:
      return check_JFS(disk, partition);
    case UP_LINSWAP:
    case UP_LINSWAP2:
      return check_swap(disk, partition);
    case UP_LUKS:
      return check_LUKS(disk, partition);
    case UP_LVM:
      return check_LVM(disk, partition, verbose);
    case UP_LVM2:
      return check_LVM2(disk, partition, verbose);
    case UP_MD:
    case UP_MD1: {
      const int result = check_MD(disk, partition, verbose);
      if (result != 0)
        screen_printf("Invalid RAID superblock\n");
      return result;
    }
    case UP_NETWARE:
      return check_netware(disk, partition);
    case UP_NTFS: {
      const int result = check_NTFS(disk, partition, verbose, 0);
      if (result != 0)
        screen_printf("Invalid NTFS boot\n");
      return result;
    }
    case UP_OPENBSD:
      return check_BSD(disk, partition, verbose, 16);
    case UP_OS2MB:
      return check_OS2MB(disk, partition, verbose);
    case UP_RFS:
    case UP_RFS2:
    case UP_RFS3:
    case UP_RFS4:
      return check_rfs(disk, partition, verbose);
    case UP_SUN:
      return check_sun_label(disk, partition, verbose);
    case UP_SYSV4:
      return check_sysv4(disk, partition, verbose);
    case UP_UFS:
    case UP_UFS2:
      return check_ufs(disk, partition, verbose);
    case UP_VMFS:
      return check_vmfs(disk, partition);
    case UP_XFS:
    case UP_XFS2:
    case UP_XFS3:
    case UP_XFS4:
      return check_xfs(disk, partition, verbose);
    default:
      if (verbose > 0)
        log_message(LVL_INFO, "check_part_none %u type %02X: no test\n", partition->order, partition->upart_type);
      return 0;
  }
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
};
