// The search probes: magic values at fixed distances from a location,
// handed to the file-system recognisers in a fixed order (a sector that
// carries several signatures goes to the first recogniser that accepts it).
#include "engine/partition/probes.h"

#include <cstdio>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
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
#include "engine/fs/jfs.h"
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

namespace {

bool is_ufs_magic(u32 magic) {
  return magic == 0x00011954 || magic == 0x54190100 || magic == 0x19540119 || magic == 0x19015419;
}

void trace_probe(const disk_handle *disk, const partition_rec *partition, int verbose, const char *format) {
  if (verbose > 2 && disk->sector_size != 0)
    log_message(LVL_TRACE, format, static_cast<unsigned long>(partition->part_offset / disk->sector_size));
}

// Moves part_offset back from the md 1.x superblock at `position` by the
// superblock's own sector offset (u64 at byte 144); false when the member
// would start before the disk.
bool md_member_start(const u8 *superblock, u64 position, partition_rec *partition) {
  const u64 sectors = get_le64(superblock + 144);
  if (sectors > position / 512)
    return false;
  partition->part_offset = position - sectors * 512;
  return true;
}

// `count` bytes `distance` after the location; null when the read fails or
// the position passes 64 bits.
const u8 *read_at(disk_handle *disk, u8 *buffer, u32 count, const partition_rec *partition, u64 distance) {
  if (partition->part_offset > ~0ULL - distance)
    return nullptr;
  return disk_read_at(disk, buffer, count, partition->part_offset + distance) == read_status::ok ? buffer : nullptr;
}

void set_info(partition_rec *partition, const char *text) {
  copy_text_field(partition->info_text, text, sizeof(partition->info_text) - 1);
}

// The text of a volume read through its backup boot sector: the file
// system its recogniser named ("FAT32"), then how it was found.
void backup_info(partition_rec *partition) {
  char text[sizeof(partition->info_text)];
  snprintf(text, sizeof(text), "%s found using backup sector!", fs_kind_name(partition->upart_type));
  set_info(partition, text);
}

}  // namespace

int search_type_0(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_0 lba=%lu\n");
  const u64 location = partition->part_offset;
  if (memcmp(start + 4086, "SWAP", 4) == 0 && recover_swap(start, partition) == 0)
    return 1;
  if (memcmp(start, "HM", 2) == 0 && recover_LVM(disk, start, partition, verbose, dump_ind) == 0)
    return 1;
  if (has_end_mark(start) &&
      (recover_FAT(disk, start, partition, verbose, dump_ind, 0) == 0 || recover_exFAT(disk, start, partition) == 0 ||
       recover_HPFS(disk, start, partition, verbose) == 0 ||
       recover_OS2MB(disk, start, partition, verbose, dump_ind) == 0 ||
       recover_NTFS(disk, start, partition, verbose, dump_ind, 0) == 0))
    return 1;
  if (memcmp(start + 1, "Nw_PaRtItIoN", 12) == 0 && recover_netware(disk, start, partition) == 0)
    return 1;
  if (memcmp(start, "XFSB", 4) == 0 && recover_xfs(disk, start, partition, verbose, dump_ind) == 0)
    return 1;
  if (memcmp(start, "FATX", 4) == 0 && recover_FATX(start, partition) == 0)
    return 1;
  if (memcmp(start, "LUKS\xBA\xBE", 6) == 0 && recover_LUKS(disk, start, partition, verbose, dump_ind) == 0)
    return 1;
  if (get_le32(start + 4) == 1 && recover_MD(disk, start, partition, verbose, dump_ind) == 0 &&
      md_member_start(start, location, partition))
    return 1;
  if (has_end_mark(start) && recover_i386_logical(disk, start, partition) == 0 && partition->upart_type == UP_UNK)
    return 1;
  return 0;
}

int search_type_1(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_1 lba=%lu\n");
  const u8 *b = start + 512;
  if (get_le32(b) == 0x82564557 && get_le32(b + 132) == 0x82564557 &&
      recover_BSD(disk, b, partition, verbose, dump_ind) == 0)
    return 1;
  if (get_le32(b + 32) == 0x42465331 && recover_BeFS(disk, b, partition, dump_ind) == 0)
    return 1;
  if (get_le32(b) == 0x28CD3D45 && recover_cramfs(disk, b, partition, verbose, dump_ind) == 0)
    return 1;
  if ((get_le32(b + 504) == 0xFD187E20 || get_le32(b + 504) == 0x207E18FD) &&
      recover_sysv4(disk, b, partition, verbose, dump_ind) == 0)
    return 1;
  if (memcmp(b + 24, "LVM2 001", 8) == 0 && recover_LVM2(disk, b, partition, verbose, dump_ind) == 0)
    return 1;
  if (get_le32(b + 12) == 0x600DDEEE && recover_sun(disk, b, partition, verbose, dump_ind) == 0)
    return 1;
  return 0;
}

int search_type_2(const u8 *start, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_2 lba=%lu\n");
  const u8 *b = start + 1024;
  if (get_le16(b + 56) == 0xEF53) {
    // A superblock copy (block group above 0) gives its file system's start
    // from the copy's own position, which is 1024 bytes past the location.
    const u64 location = partition->part_offset;
    if (get_le16(b + 90) != 0 && location <= ~0ULL - 1024)
      partition->part_offset = location + 1024;
    if (recover_EXT2(disk, b, partition, verbose, dump_ind) == 0)
      return 1;
    partition->part_offset = location;
  }
  if (memcmp(b, "BD", 2) == 0 && recover_HFS(disk, b, partition, verbose, dump_ind, 0) == 0)
    return 1;
  if ((get_be16(b + 2) == 4 || get_be16(b + 2) == 5) && recover_HFSP(disk, b, partition, verbose, dump_ind, 0) == 0)
    return 1;
  return 0;
}

int search_type_8(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_8 lba=%lu\n");
  const u64 location = partition->part_offset;
  const u8 *p = read_at(disk, buffer, 4096, partition, 4096);
  if (p == nullptr)
    return -1;
  if (get_le32(p + 4) == 1 && recover_MD(disk, p, partition, verbose, dump_ind) == 0 &&
      md_member_start(p, location + 4096, partition))
    return 1;
  return 0;
}

int search_type_16(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_16 lba=%lu\n");
  const u8 *p = read_at(disk, buffer, 1536, partition, 8192);
  if (p == nullptr)
    return -1;
  if (is_ufs_magic(get_le32(p + 1372)) && recover_ufs(disk, p, partition, verbose, dump_ind) == 0)
    return 1;
  if (get_le64(p) == 0x000002F5B007B10CULL && recover_ZFS(disk, p, partition, verbose, dump_ind) == 0)
    return 1;
  return 0;
}

int search_type_64(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_64 lba=%lu\n");
  const u8 *p = read_at(disk, buffer, 1536, partition, 32256);
  if (p == nullptr)
    return -1;
  if (memcmp(p + 512, "JFS1", 4) == 0 && recover_JFS(disk, p + 512, partition, verbose, dump_ind) == 0)
    return 1;
  return 0;
}

int search_type_128(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_128 lba=%lu\n");
  const u8 *p = read_at(disk, buffer, 5632, partition, 64512);
  if (p == nullptr)
    return -1;
  const u8 *d = p + 1024;
  if ((memcmp(d + 52, "ReIs", 4) == 0 || memcmp(d, "ReIsEr4\0", 8) == 0) &&
      recover_rfs(disk, d, partition, verbose, dump_ind) == 0)
    return 1;
  if (is_ufs_magic(get_le32(d + 1372)) && recover_ufs(disk, d, partition, verbose, dump_ind) == 0)
    return 1;
  if (memcmp(d + 64, "_BHRfS_M", 8) == 0 && recover_btrfs(disk, d, partition, verbose, dump_ind) == 0)
    return 1;
  if (get_le32(d) == 0x70191601 && recover_gfs2(disk, d, partition, dump_ind) == 0)
    return 1;
  return 0;
}

int search_type_2048(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  trace_probe(disk, partition, verbose, "search_type_2048 lba=%lu\n");
  const u8 *p = read_at(disk, buffer, 1024, partition, 1048576);
  if (p == nullptr)
    return -1;
  if (get_le32(p) == 0xC001D00D && recover_vmfs(disk, p, partition, verbose, dump_ind) == 0)
    return 1;
  return 0;
}

int search_FAT_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  const u8 *p = read_at(disk, buffer, 512, partition, 0);
  if (p == nullptr)
    return -1;
  if (has_end_mark(p) && recover_FAT(disk, p, partition, verbose, dump_ind, 1) == 0) {
    // Only a FAT32 boot sector is a backup here; a FAT12 or FAT16 one starts
    // a volume at the location and keeps the text its recogniser gave.
    if (partition->boot_offset != 0)
      backup_info(partition);
    return 1;
  }
  return 0;
}

int search_exFAT_backup(u8 *buffer, disk_handle *disk, partition_rec *partition) {
  const u64 location = partition->part_offset;
  const u8 *p = read_at(disk, buffer, 512, partition, 0);
  if (p == nullptr)
    return -1;
  // Worked out on a copy: a copy refused here leaves the record as it was,
  // for the probes that look at the same place next.
  partition_rec found;
  partition_copy(&found, partition);
  if (!has_end_mark(p) || recover_exFAT(disk, p, &found) != 0)
    return 0;
  // The recorded partition offset names the copy's volume only when the
  // volume was made on its partition and never moved: one made on a plain
  // file records 0, a copied one its old place. Twelve sectors into a
  // partition the copy is the backup by its place as well.
  const u64 boot_size = found.boot_size;
  if (found.boot_offset == 0) {
    if (boot_size == 0 || location < boot_size)
      return 0;
    found.part_offset = location - boot_size;
    found.boot_offset = boot_size;
  }
  // While the main boot sector in front of it is a readable exFAT one, the
  // volume is found at its start, not through the backup.
  partition_rec scratch;
  partition_copy(&scratch, &found);
  if (disk_read_at(disk, buffer, 512, found.part_offset) == read_status::ok && has_end_mark(buffer) &&
      test_exFAT(buffer, &scratch) == 0)
    return 0;
  set_exFAT_info(&found);
  partition_copy(partition, &found);
  return 1;
}

int search_NTFS_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  const u8 *p = read_at(disk, buffer, 512, partition, 0);
  if (p == nullptr)
    return -1;
  return has_end_mark(p) && recover_NTFS(disk, p, partition, verbose, dump_ind, 1) == 0 ? 1 : 0;
}

int search_HFS_backup(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose, int dump_ind) {
  const u8 *p = read_at(disk, buffer, 1024, partition, 0);
  if (p == nullptr)
    return -1;
  if (memcmp(p, "BD", 2) == 0 && recover_HFS(disk, p, partition, verbose, dump_ind, 1) == 0) {
    set_info(partition, "HFS found using backup sector!");
    return 1;
  }
  if ((get_be16(p + 2) == 4 || get_be16(p + 2) == 5) && recover_HFSP(disk, p, partition, verbose, dump_ind, 1) == 0) {
    set_info(partition, "HFS+ found using backup sector!");
    return 1;
  }
  return 0;
}

u32 volume_sector_sizes(const disk_handle *disk, u32 sizes[VOLUME_SECTOR_SIZES]) {
  u32 count = 0;
  if (disk->sector_size != 0)
    sizes[count++] = disk->sector_size;
  if (image_disk_sector_size_ok(disk->sector_size))
    for (u32 size = disk->sector_size * 2; size <= 4096; size *= 2)
      sizes[count++] = size;
  return count;
}

namespace {

// Where `backup` lies for a volume of `sector_size`-byte sectors starting
// at the partition's start (and, for a backup in the last sector, as long
// as the partition); false when the family keeps none or the place does
// not fit 64 bits.
bool backup_place(const fs_backup &backup, const partition_rec *partition, u64 sector_size, u64 *at) {
  const u64 start = partition->part_offset;
  switch (backup.place) {
    case fs_backup::sectors_in:
      if (backup.sectors > ~0ULL / sector_size || start > ~0ULL - backup.sectors * sector_size)
        return false;
      *at = start + backup.sectors * sector_size;
      return true;
    case fs_backup::last_sector:
      if (partition->part_size < sector_size || start > ~0ULL - partition->part_size)
        return false;
      *at = start + partition->part_size - sector_size;
      return true;
    case fs_backup::none:
      break;
  }
  return false;
}

// Whether the boot sector at the partition's start is a readable one of
// the volume that `backup` (found through its backup) describes: the start
// probe the search runs there accepts the same kind of volume, of the same
// size, starting at the partition's start. `at_start` then holds what it
// filled.
bool start_holds_volume(u8 *buffer, disk_handle *disk, const partition_rec *partition, const partition_rec &backup,
                        int verbose, partition_rec *at_start) {
  partition_reset(at_start, partition->scheme);
  at_start->part_offset = partition->part_offset;
  if (disk_read_at(disk, buffer, START_BUFFER_SIZE, partition->part_offset) != read_status::ok ||
      search_type_0(buffer, disk, at_start, verbose, 0) <= 0)
    return false;
  return at_start->part_offset == partition->part_offset && at_start->boot_offset == 0 &&
         at_start->upart_type == backup.upart_type && at_start->part_size == backup.part_size;
}

}  // namespace

int search_backup_of_start(u8 *buffer, disk_handle *disk, partition_rec *partition, const fs_descriptor *family,
                           int verbose) {
  const fs_backup &backup = family->backup;
  if (backup.search == nullptr)
    return 0;
  // The backup's place counts the volume's own sectors, which may be larger
  // than the disk's: each size the volume may have is tried, and the
  // recogniser's start must then be the partition's.
  u32 sizes[VOLUME_SECTOR_SIZES];
  const u32 count = volume_sector_sizes(disk, sizes);
  int result = 0;
  for (u32 i = 0; i < count; i++) {
    u64 at;
    if (!backup_place(backup, partition, sizes[i], &at))
      continue;
    partition_rec scratch;
    partition_copy(&scratch, partition);
    scratch.part_offset = at;
    const int found = backup.search(buffer, disk, &scratch, verbose);
    if (found < 0)
      result = -1;
    if (found <= 0 || scratch.boot_offset == 0 || scratch.part_offset != partition->part_offset)
      continue;
    // A volume whose own boot sector is whole and readable is found at its
    // start, as the search finds it there, never through its backup: a
    // healthy volume behind a type byte whose check reads another file
    // system (a FAT32 in a partition of type 7, as some tools leave it)
    // keeps its backup too, and is no damaged volume.
    partition_rec at_start;
    if (start_holds_volume(buffer, disk, partition, scratch, verbose, &at_start))
      partition_copy(&scratch, &at_start);
    partition->upart_type = scratch.upart_type;
    partition->boot_origin = scratch.boot_origin;
    partition->boot_offset = scratch.boot_offset;
    partition->boot_size = scratch.boot_size;
    copy_text_field(partition->info_text, scratch.info_text, sizeof(partition->info_text) - 1);
    copy_text_field(partition->volume_name, scratch.volume_name, sizeof(partition->volume_name) - 1);
    return 1;
  }
  return result;
}
