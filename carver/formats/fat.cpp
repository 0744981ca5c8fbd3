// FAT12/16/32 file-system images: a boot sector that passes the FAT
// boot-sector test gives the image's size as total sectors times sector
// size.
#include "engine/fs/fat.h"

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 {
  FAT_BOOT_SIZE = 512,
  FAT_SIGNATURE_OFFSET = 510,
  FAT_SECTOR_UNIT = 512,
  FAT_SECS_TRACK = 24,
  FAT_HEADS = 26,
  FAT_TOTAL_SECT = 32,
};

static const u8 fat_magic[] = {0x55, 0xAA};

// The boot-sector test is made for a disk: here it runs against a stand-in
// whose sector size and geometry are the boot sector's own and which reads
// nothing, so that only the bytes of the block decide.
static int fat_no_read(disk_handle *, void *, u32, u64) {
  return -1;
}

static bool fat_boot_sector_ok(const u8 *boot, u32 sector_size) {
  disk_handle disk = {};
  disk.sector_size = sector_size;
  disk.geom.heads_per_cylinder = get_le16(boot + FAT_HEADS);
  disk.geom.sectors_per_head = get_le16(boot + FAT_SECS_TRACK);
  disk.pread = fat_no_read;
  partition_rec partition = {};
  return test_FAT(&disk, boot, &partition, 0, 0) == 0;
}

int header_check_fat(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, FAT_SIGNATURE_OFFSET, fat_magic, sizeof(fat_magic)) || buffer_size < FAT_BOOT_SIZE)
    return 0;
  const u32 sector_size = fat_sector_size(buffer);
  if (sector_size == 0 || sector_size % FAT_SECTOR_UNIT != 0)
    return 0;
  // A FAT32 image holds a backup of its boot sector: a boot sector inside
  // the image being carved belongs to it.
  if (carving_kind(current, &file_kind_fat) && current->file_size < current->calculated_file_size)
    return 0;
  if (!fat_boot_sector_ok(buffer, sector_size))
    return 0;
  const u64 sectors = fat_sectors16(buffer) != 0 ? fat_sectors16(buffer) : get_le32(buffer + FAT_TOTAL_SECT);
  sig_accept(found, file_kind_fat.extension);
  set_size_rule(found, sectors * sector_size);
  return 1;
}

void register_fat(kind_stats *stats) {
  sig_check_register(FAT_SIGNATURE_OFFSET, fat_magic, sizeof(fat_magic), header_check_fat, stats);
}

const file_kind file_kind_fat = {
    "fat", "FAT", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fat,
};
