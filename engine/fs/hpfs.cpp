// OS/2 HPFS boot-sector recognition: the test also takes the partition size
// from the boot sector's FAT-style sector count.
#include "engine/fs/hpfs.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/type_guid.h"

int test_HPFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose, int dump) {
  // Only the 0xAA55 signature and "IBM" at byte 3 are compared; no field of the boot sector is
  // range-checked before acceptance.
  if (get_le16(boot + 510) != 0xAA55 || memcmp(boot + 3, "IBM", 3) != 0)
    return 1;
  if (verbose > 0 || dump != 0)
    log_message(LVL_INFO, "\nHPFS maybe at %u/%u/%u\n", static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
                offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
  if (dump != 0)
    dump_hex(boot, 512);
  // The 16-bit count at byte 19 is used unless it is 0, then the 32-bit count at 32; times the
  // bytes per sector at 11 it gives part_size, e.g. 0, 204800 and 512 give 104857600.
  const u32 sectors16 = get_le16(boot + 19);
  const u64 sectors = sectors16 != 0 ? sectors16 : get_le32(boot + 32);
  partition->part_size = sectors * get_le16(boot + 11);
  partition->upart_type = UP_HPFS;
  return 0;
}

int check_HPFS(disk_handle *disk, partition_rec *partition, int verbose) {
  const u32 size = disk->sector_size;
  // At least 512 bytes because test_HPFS reads up to byte 511 whatever the sector size.
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size < 512 ? 512 : size));
  if (disk_read_at(disk, buffer, size, partition->part_offset) != read_status::ok) {
    screen_printf("check_HPFS: Read error\n");
    log_message(LVL_ERROR, "check_HPFS: Read error\n");
    free(buffer);
    return 1;
  }
  const int result = test_HPFS(disk, buffer, partition, verbose, 0);
  if (result != 0 && verbose > 0) {
    log_message(LVL_INFO, "\n\ntest_HPFS()\n");
    log_partition_size(disk, partition);
  }
  free(buffer);
  return result;
}

int recover_HPFS(disk_handle *disk, const u8 *boot, partition_rec *partition, int verbose) {
  if (test_HPFS(disk, boot, partition, verbose, 0) != 0)
    return 1;
  // Recovery adds MBR type 0x07, the Microsoft data type GUID and empty texts; the size is the one
  // the test set.
  partition->mbr_type = 0x07;
  memcpy(partition->type_guid, GUID_MS_DATA, 16);
  partition->volume_name[0] = '\0';
  partition->info_text[0] = '\0';
  return 0;
}

const fs_descriptor fs_desc_hpfs = {
    "HPFS",
    {UP_HPFS, UP_UNK},
    check_HPFS,
};
