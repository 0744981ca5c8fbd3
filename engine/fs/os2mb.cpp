// OS/2 Multiboot partitions: a boot sector with the signature and the type
// text "FAT     "; the partition is taken to be one cylinder long.
#include "engine/fs/os2mb.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"

// Accepts a sector only when bytes 510–511 hold 0xAA55 and bytes 54–61 hold "FAT     ". On
// acceptance it sets upart_type and nothing else, leaving the size and texts to recover_OS2MB.
int test_OS2MB(disk_handle *disk, const u8 *sector, partition_rec *partition, int verbose, int dump) {
  if (get_le16(sector + 510) != 0xAA55 || memcmp(sector + 54, "FAT     ", 8) != 0)
    return 1;
  // The position line is logged for verbose output or for a dump, so a hex dump always comes after
  // the position it belongs to.
  if (verbose > 0 || dump != 0)
    log_message(LVL_INFO, "OS2MB at %u/%u/%u\n", static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
                offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
  if (dump != 0)
    dump_hex(sector, 512);
  partition->upart_type = UP_OS2MB;
  return 0;
}

int check_OS2MB(disk_handle *disk, partition_rec *partition, int verbose) {
  const u32 size = disk->sector_size;
  // The buffer is at least 512 bytes because test_OS2MB reads up to byte 511, even when the disk's
  // sector_size is smaller.
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size < 512 ? 512 : size));
  if (disk_read_at(disk, buffer, size, partition->part_offset) != read_status::ok) {
    screen_printf("check_OS2MB: Read error\n");
    log_message(LVL_ERROR, "check_OS2MB: Read error\n");
    free(buffer);
    return 1;
  }
  // Dump is off here. A refusal with verbose output adds a header and the partition's size to the
  // log.
  const int result = test_OS2MB(disk, buffer, partition, verbose, 0);
  if (result != 0 && verbose > 0) {
    log_message(LVL_INFO, "\n\ntest_OS2MB()\n");
    log_partition_size(disk, partition);
  }
  free(buffer);
  return result;
}

int recover_OS2MB(disk_handle *disk, const u8 *sector, partition_rec *partition, int verbose, int dump) {
  if (test_OS2MB(disk, sector, partition, verbose, dump) != 0)
    return 1;
  // The size is one cylinder. For example, 255 heads × 63 sectors × 512 bytes gives 8225280 bytes.
  partition->part_size =
      static_cast<u64>(disk->geom.heads_per_cylinder) * disk->geom.sectors_per_head * disk->sector_size;
  partition->mbr_type = 0x0A;
  // Both texts are emptied, since nothing from the boot sector is taken as a label or description.
  partition->volume_name[0] = '\0';
  partition->info_text[0] = '\0';
  return 0;
}

const fs_descriptor fs_desc_os2mb = {
    "OS2 Multiboot",
    {UP_OS2MB, UP_UNK},
    check_OS2MB,
};
