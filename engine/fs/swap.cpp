// Linux swap area recognition: version 1 (size from the page bitmap) and
// version 2 (size from the last page number).
#include "engine/fs/swap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

enum : u32 {
  SWAP_VERSION = 1024,
  SWAP_LAST_PAGE = 1028,
  SWAP_MAGIC = 4086,  // 10 bytes, up to the end of the page
};

int check_swap_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_swap(disk, partition);
}

}  // namespace

int test_swap(const u8 *page, partition_rec *partition) {
  if (memcmp(page + SWAP_MAGIC, "SWAP-SPACE", 10) == 0) {
    partition->upart_type = UP_LINSWAP;
    return 0;
  }
  if (memcmp(page + SWAP_MAGIC, "SWAPSPACE2", 10) == 0 && get_le32(page + SWAP_LAST_PAGE) != 0) {
    partition->upart_type = UP_LINSWAP2;
    return 0;
  }
  return 1;
}

int check_swap(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, 0, SWAP_PAGE_SIZE, 0,
                     [](disk_handle *, const u8 *page, partition_rec *partition, int) {
                       if (test_swap(page, partition) != 0)
                         return 1;
                       set_swap_info(page, partition);
                       return 0;
                     });
}

int set_swap_info(const u8 *page, partition_rec *partition) {
  partition->volume_name[0] = '\0';
  const u32 version = get_le32(page + SWAP_VERSION);
  if (partition->upart_type == UP_LINSWAP)
    snprintf(partition->info_text, sizeof(partition->info_text), "SWAP version %u", version);
  else if (partition->upart_type == UP_LINSWAP2)
    snprintf(partition->info_text, sizeof(partition->info_text), "SWAP2 version %u", version);
  else
    partition->info_text[0] = '\0';
  return 0;
}

int recover_swap(const u8 *page, partition_rec *partition) {
  if (test_swap(page, partition) != 0)
    return 1;
  u64 size = 0;
  if (partition->upart_type == UP_LINSWAP) {
    // Bit k of bitmap byte i marks page 8i + k usable; the last marked page
    // ends the area.
    int last = SWAP_MAGIC - 1;
    while (last >= 0 && page[last] == 0)
      last--;
    if (last < 0)
      return 1;
    int bit = 7;
    while ((page[last] & (1U << bit)) == 0)
      bit--;
    size = (8ULL * static_cast<u64>(last) + static_cast<u64>(bit) + 1) * SWAP_PAGE_SIZE;
  } else {
    // Pages are numbered from 0 (the header page), so the area holds the
    // last page's number + 1 pages.
    size = (static_cast<u64>(get_le32(page + SWAP_LAST_PAGE)) + 1) * SWAP_PAGE_SIZE;
  }
  set_swap_info(page, partition);
  partition->mbr_type = 0x82;
  partition->sun_type = 0x82;
  partition->mac_type = 0x82;
  guid_copy(partition->type_guid, GUID_LINUX_SWAP);
  partition->part_size = size;
  return 0;
}

const fs_descriptor fs_desc_swap = {
    "Linux swap",
    {UP_LINSWAP, UP_LINSWAP2},
    check_swap_verbose,
};
