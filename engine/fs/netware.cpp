// NetWare partition recognition by the marker in its first sector.
#include "engine/fs/netware.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fs_table.h"

// The marker is compared from byte 1, not byte 0; byte 0 is not looked at.
int test_netware(const u8 *sector, partition_rec *partition) {
  if (memcmp(sector + 1, "Nw_PaRtItIoN", 12) != 0)
    return 1;
  partition->upart_type = UP_NETWARE;
  return 0;
}

int check_netware(disk_handle *disk, partition_rec *partition) {
  // A failed read leaves result at 1, which refuses the partition exactly as a missing marker
  // does.
  u8 *buffer = static_cast<u8 *>(alloc_or_die(512));
  int result = 1;
  if (disk_read_at(disk, buffer, 512, partition->part_offset) == read_status::ok)
    result = test_netware(buffer, partition);
  free(buffer);
  return result;
}

int recover_netware(disk_handle *disk, const u8 *sector, partition_rec *partition) {
  if (test_netware(sector, partition) != 0)
    return 1;
  // The count is a signed field: a negative one describes no partition.
  const int32_t sectors = static_cast<int32_t>(get_le32(sector + 20));
  if (sectors < 0)
    return 1;
  partition->mbr_type = 0x65;
  // The size is the sector count times the disk's sector size, so 2048 sectors of 512 bytes gives
  // 1 MiB. The name and text are cleared.
  partition->part_size = static_cast<u64>(sectors) * disk->sector_size;
  partition->volume_name[0] = '\0';
  partition->info_text[0] = '\0';
  return 0;
}

namespace {
// Drops the verbose argument so that check_netware fits the descriptor's check signature.
int check_netware_entry(disk_handle *disk, partition_rec *partition, int) { return check_netware(disk, partition); }
}  // namespace

const fs_descriptor fs_desc_netware = {
    "NetWare",
    {UP_NETWARE, UP_UNK},
    check_netware_entry,
};
