// The None scheme: a disk without a partition table that holds one file
// system from its first byte. Its reader runs the whole-disk probes (magic
// values at fixed distances, handed to the file-system recognisers) in a
// fixed order; its check runs the recogniser of the partition's kind.
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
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
#include "engine/partition/scheme.h"

namespace {

constexpr u32 WORK_BUFFER_SIZE = 8192;
constexpr u32 START_SIZE = 4096;

bool has_end_mark(const u8 *sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

bool is_ufs_magic(u32 magic) {
  return magic == 0x00011954 || magic == 0x54190100 || magic == 0x19540119 || magic == 0x19015419;
}

// Moves part_offset back by the md superblock's own sector offset (u64 at
// byte 144); false when that would pass the disk's start.
bool md_member_start(const u8 *superblock, u64 superblock_position, partition_rec *partition) {
  const u64 sectors = get_le64(superblock + 144);
  if (sectors > superblock_position / 512)
    return false;
  partition->part_offset = superblock_position - sectors * 512;
  return true;
}

// Probes of the first sector of the location (4096 bytes in `start`).
int probe_sector_0(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u64 location = partition->part_offset;
  if (memcmp(start + 4086, "SWAP", 4) == 0 && recover_swap(start, partition) == 0)
    return 1;
  if (memcmp(start, "HM", 2) == 0 && recover_LVM(disk, start, partition, verbose, dump) == 0)
    return 1;
  if (has_end_mark(start)) {
    if (recover_FAT(disk, start, partition, verbose, dump, 0) == 0 || recover_exFAT(disk, start, partition) == 0 ||
        recover_HPFS(disk, start, partition, verbose) == 0 || recover_OS2MB(disk, start, partition, verbose, dump) == 0 ||
        recover_NTFS(disk, start, partition, verbose, dump, 0) == 0)
      return 1;
  }
  if (memcmp(start + 1, "Nw_PaRtItIoN", 12) == 0 && recover_netware(disk, start, partition) == 0)
    return 1;
  if (memcmp(start, "XFSB", 4) == 0 && recover_xfs(disk, start, partition, verbose, dump) == 0)
    return 1;
  if (memcmp(start, "FATX", 4) == 0 && recover_FATX(start, partition) == 0)
    return 1;
  if (memcmp(start, "LUKS\xBA\xBE", 6) == 0 && recover_LUKS(disk, start, partition, verbose, dump) == 0)
    return 1;
  if (get_le32(start + 4) == 1 && recover_MD(disk, start, partition, verbose, dump) == 0 &&
      md_member_start(start, location, partition))
    return 1;
  if (has_end_mark(start) && recover_i386_logical(disk, start, partition) == 0 && partition->upart_type == UP_UNK)
    return 1;
  return 0;
}

// Probes of the second sector (bytes 512 to 1023 of the start buffer).
int probe_sector_1(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *b = start + 512;
  if (get_le32(b) == 0x82564557 && get_le32(b + 132) == 0x82564557 &&
      recover_BSD(disk, b, partition, verbose, dump) == 0)
    return 1;
  if (get_le32(b + 32) == 0x42465331 && recover_BeFS(disk, b, partition, dump) == 0)
    return 1;
  if (get_le32(b) == 0x28CD3D45 && recover_cramfs(disk, b, partition, verbose, dump) == 0)
    return 1;
  if ((get_le32(b + 504) == 0xFD187E20 || get_le32(b + 504) == 0x207E18FD) &&
      recover_sysv4(disk, b, partition, verbose, dump) == 0)
    return 1;
  if (memcmp(b + 24, "LVM2 001", 8) == 0 && recover_LVM2(disk, b, partition, verbose, dump) == 0)
    return 1;
  if (get_le32(b + 12) == 0x600DDEEE && recover_sun(disk, b, partition, verbose, dump) == 0)
    return 1;
  return 0;
}

// Probes of the 1024 bytes from byte 1024 of the start buffer.
int probe_sector_2(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *b = start + 1024;
  if (get_le16(b + 56) == 0xEF53 && recover_EXT2(disk, b, partition, verbose, dump) == 0)
    return 1;
  if (memcmp(b, "BD", 2) == 0 && recover_HFS(disk, b, partition, verbose, dump, 0) == 0)
    return 1;
  if ((get_be16(b + 2) == 4 || get_be16(b + 2) == 5) && recover_HFSP(disk, b, partition, verbose, dump, 0) == 0)
    return 1;
  return 0;
}

// Reads `count` bytes `distance` after the location through read_fast; the
// data may lie in the read cache rather than in `buffer`.
const u8 *probe_read(disk_handle *disk, u8 *buffer, u32 count, u64 location, u64 distance) {
  if (location > UINT64_MAX - distance)
    return nullptr;
  return static_cast<const u8 *>(disk->read_fast(disk, buffer, count, location + distance));
}

int probe_sector_8(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u64 location = partition->part_offset;
  const u8 *p = probe_read(disk, buffer, 4096, location, 4096);
  if (p == nullptr)
    return -1;
  if (get_le32(p + 4) == 1 && recover_MD(disk, p, partition, verbose, dump) == 0 &&
      md_member_start(p, location + 4096, partition))
    return 1;
  return 0;
}

int probe_sector_16(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 1536, partition->part_offset, 8192);
  if (p == nullptr)
    return -1;
  if (is_ufs_magic(get_le32(p + 1372)) && recover_ufs(disk, p, partition, verbose, dump) == 0)
    return 1;
  if (get_le64(p) == 0x000002F5B007B10CULL && recover_ZFS(disk, p, partition, verbose, dump) == 0)
    return 1;
  return 0;
}

int probe_sector_64(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 1536, partition->part_offset, 32256);
  if (p == nullptr)
    return -1;
  if (memcmp(p + 512, "JFS1", 4) == 0 && recover_JFS(disk, p + 512, partition, verbose, dump) == 0)
    return 1;
  return 0;
}

int probe_sector_128(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 5632, partition->part_offset, 64512);
  if (p == nullptr)
    return -1;
  const u8 *d = p + 1024;
  if ((memcmp(d + 52, "ReIs", 4) == 0 || memcmp(d, "ReIsEr4\0", 8) == 0) &&
      recover_rfs(disk, d, partition, verbose, dump) == 0)
    return 1;
  if (is_ufs_magic(get_le32(d + 1372)) && recover_ufs(disk, d, partition, verbose, dump) == 0)
    return 1;
  if (memcmp(d + 64, "_BHRfS_M", 8) == 0 && recover_btrfs(disk, d, partition, verbose, dump) == 0)
    return 1;
  if (get_le32(d) == 0x70191601 && recover_gfs2(disk, d, partition, dump) == 0)
    return 1;
  return 0;
}

int probe_sector_2048(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 1024, partition->part_offset, 1048576);
  if (p == nullptr)
    return -1;
  if (get_le32(p) == 0xC001D00D && recover_vmfs(disk, p, partition, verbose, dump) == 0)
    return 1;
  return 0;
}

int probe_fat_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 512, partition->part_offset, 0);
  if (p == nullptr)
    return -1;
  if (has_end_mark(p) && recover_FAT(disk, p, partition, verbose, dump, 1) == 0) {
    copy_text_field(partition->info_text, "FAT found using backup sector!", sizeof(partition->info_text) - 1);
    return 1;
  }
  return 0;
}

int probe_exfat_backup(u8 *buffer, disk_handle *disk, partition_rec *partition) {
  const u8 *p = probe_read(disk, buffer, 512, partition->part_offset, 0);
  if (p == nullptr)
    return -1;
  return has_end_mark(p) && recover_exFAT(disk, p, partition) == 0 ? 1 : 0;
}

int probe_ntfs_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump) {
  const u8 *p = probe_read(disk, buffer, 512, partition->part_offset, 0);
  if (p == nullptr)
    return -1;
  return has_end_mark(p) && recover_NTFS(disk, p, partition, verbose, dump, 1) == 0 ? 1 : 0;
}

bool read_whole(disk_handle *disk, u8 *buffer, u32 count, u64 offset) {
  return disk->pread(disk, buffer, count, offset) == static_cast<int>(count);
}

// An ext2/3/4 superblock copy of block group 3 for block size B lies at
// 24 * B * B bytes (plus the 1024 bytes of the boot block when B is 1024).
bool ext2_backup_hit(disk_handle *disk, u8 *buffer, partition_rec *partition) {
  for (u64 block_size = 1024; block_size <= 4096; block_size *= 2) {
    const u64 position = 24 * block_size * block_size + (block_size == 1024 ? 1024 : 0);
    const u8 *sb = static_cast<const u8 *>(disk->read_fast(disk, buffer, 1024, position));
    if (sb == nullptr)
      continue;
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
  const bool start_read = read_whole(disk, work, START_SIZE, 0);
  if (start_read && probe_sector_2(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (probe_sector_1(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (probe_sector_0(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (read_whole(disk, work, 4096, 4096) && probe_sector_8(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (read_whole(disk, work, 1536, 8192) && probe_sector_16(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (read_whole(disk, work, 1536, 32256) && probe_sector_64(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (recover_ISO9660(disk, work + 512, partition, verbose, 0) == 0)
    return true;
  partition->part_offset = 0;
  if (read_whole(disk, work, 5632, 64512) && probe_sector_128(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 0;
  if (probe_sector_2048(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 3072;
  if (probe_fat_backup(work, disk, partition, verbose, 0) > 0)
    return true;
  partition->part_offset = 12ULL * disk->sector_size;
  if (probe_exfat_backup(work, disk, partition) > 0)
    return true;
  // The backup sits in the disk's last sector; it counts only for a volume
  // that starts at the disk's first byte.
  if (disk->disk_size >= disk->sector_size) {
    partition->part_offset = disk->disk_size - disk->sector_size;
    if (probe_ntfs_backup(work, disk, partition, verbose, 0) > 0 && partition->part_offset == 0)
      return true;
  }
  return ext2_backup_hit(disk, work, partition);
}

partition_node *read_table_none(disk_handle *disk, int verbose, int save_header) {
  partition_rec *partition = partition_new(&scheme_none);
  partition->part_offset = 0;
  partition->part_size = disk->disk_size;
  u8 *work = static_cast<u8 *>(alloc_or_die(WORK_BUFFER_SIZE));
  if (!detect_whole_disk(disk, partition, work, verbose))
    partition_reset(partition, &scheme_none);
  free(work);
  partition->part_offset = 0;
  partition->part_size = disk->disk_size;
  partition->order = 255;
  partition->status = STATUS_PRIM;
  screen_clear();
  if (disk->scheme != nullptr && disk->scheme->check_part != nullptr)
    disk->scheme->check_part(disk, verbose, partition, save_header);
  screen_part_line(3, disk, partition);
  int already;
  return part_list_insert_sorted(nullptr, partition, 0, &already);
}

int check_part_none(disk_handle *disk, int verbose, partition_rec *partition, int) {
  switch (partition->upart_type) {
    case UP_UNK:
    case UP_EXTENDED: return 0;
    case UP_BEOS: return check_BeFS(disk, partition);
    case UP_BTRFS: return check_btrfs(disk, partition, verbose);
    case UP_CRAMFS: return check_cramfs(disk, partition, verbose);
    case UP_EXFAT: return check_exFAT(disk, partition);
    case UP_EXT2:
    case UP_EXT3:
    case UP_EXT4: return check_EXT2(disk, partition, verbose);
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32: return check_FAT(disk, partition, verbose);
    case UP_FATX: return check_FATX(disk, partition);
    case UP_FREEBSD: return check_BSD(disk, partition, verbose, 8);
    case UP_HFS: return check_HFS(disk, partition, verbose);
    case UP_HFSP:
    case UP_HFSX: return check_HFSP(disk, partition, verbose);
    case UP_HPFS: return check_HPFS(disk, partition, verbose);
    case UP_ISO: return check_ISO9660(disk, partition);
    case UP_JFS: return check_JFS(disk, partition);
    case UP_LINSWAP:
    case UP_LINSWAP2: return check_swap(disk, partition);
    case UP_LUKS: return check_LUKS(disk, partition);
    case UP_LVM: return check_LVM(disk, partition, verbose);
    case UP_LVM2: return check_LVM2(disk, partition, verbose);
    case UP_MD:
    case UP_MD1: {
      const int result = check_MD(disk, partition, verbose);
      if (result != 0)
        screen_printf("Invalid RAID superblock\n");
      return result;
    }
    case UP_NETWARE: return check_netware(disk, partition);
    case UP_NTFS: {
      const int result = check_NTFS(disk, partition, verbose, 0);
      if (result != 0)
        screen_printf("Invalid NTFS boot\n");
      return result;
    }
    case UP_OPENBSD: return check_BSD(disk, partition, verbose, 16);
    case UP_OS2MB: return check_OS2MB(disk, partition, verbose);
    case UP_RFS:
    case UP_RFS2:
    case UP_RFS3:
    case UP_RFS4: return check_rfs(disk, partition, verbose);
    case UP_SUN: return check_sun_label(disk, partition, verbose);
    case UP_SYSV4: return check_sysv4(disk, partition, verbose);
    case UP_UFS:
    case UP_UFS2: return check_ufs(disk, partition, verbose);
    case UP_VMFS: return check_vmfs(disk, partition);
    case UP_XFS:
    case UP_XFS2:
    case UP_XFS3:
    case UP_XFS4: return check_xfs(disk, partition, verbose);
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

partition_node *init_order_none(const disk_handle *, partition_node *list) {
  return list;
}

void status_toggle_none(const disk_handle *, partition_rec *) {}

int test_structure_none(const partition_node *) {
  return 0;
}

unsigned int get_type_none(const partition_rec *partition) {
  return partition->upart_type;
}

int set_type_none(partition_rec *partition, unsigned int code) {
  partition->upart_type = code;
  return 0;
}

void init_structure_none(const disk_handle *, partition_node *list, int) {
  for (partition_node *node = list; node != nullptr; node = node->next)
    node->part->status = STATUS_PRIM;
}

const char *type_name_none(const partition_rec *partition) {
  return fs_kind_name(partition->upart_type);
}

int type_is_known_none(const partition_rec *) {
  return 1;
}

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
