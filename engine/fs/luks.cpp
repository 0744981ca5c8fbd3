// LUKS header recognition (versions 1 and 2) and the size of the header area.
#include "engine/fs/luks.h"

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
  HDR_MAGIC = 0,
  HDR_VERSION = 6,
  HDR2_SIZE = 8,  // version 2: size of one header copy (binary header and JSON area)
  HDR1_PAYLOAD_OFFSET = 104,
  HDR_UUID = 168,
};

constexpr u8 LUKS_MAGIC[6] = {'L', 'U', 'K', 'S', 0xBA, 0xBE};

// Version 2 header copies are powers of two from 16 KiB to 4 MiB.
bool luks2_header_size_ok(u64 size) {
  return size >= 0x4000 && size <= 0x400000 && (size & (size - 1)) == 0;
}

int check_LUKS_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_LUKS(disk, partition);
}

}  // namespace

int test_LUKS(disk_handle *disk, const u8 *header, partition_rec *partition, int dump) {
  if (memcmp(header + HDR_MAGIC, LUKS_MAGIC, sizeof(LUKS_MAGIC)) != 0)
    return 1;
  if (partition != nullptr)
    partition->upart_type = UP_LUKS;
  if (dump) {
    log_marker(disk, partition, "\nLUKS magic value at %u/%u/%u\n");
    dump_hex(header, LUKS_HEADER_SIZE);
  }
  return 0;
}

int check_LUKS(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, 0, LUKS_HEADER_SIZE, 0,
                     [](disk_handle *disk, const u8 *header, partition_rec *partition, int) {
                       if (test_LUKS(disk, header, partition, 0) != 0)
                         return 1;
                       set_LUKS_info(header, partition);
                       return 0;
                     });
}

int set_LUKS_info(const u8 *header, partition_rec *partition) {
  snprintf(partition->info_text, sizeof(partition->info_text), "LUKS %u (Data size unknown)",
           get_be16(header + HDR_VERSION));
  return 0;
}

int recover_LUKS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  (void)verbose;
  if (test_LUKS(disk, header, partition, dump) != 0)
    return 1;
  if (partition == nullptr)
    return 0;
  u64 size;
  if (get_be16(header + HDR_VERSION) == 2) {
    // Version 2 keeps its data offset in the JSON area; the binary header
    // gives only the size of each of the two header copies.
    const u64 header_size = get_be64(header + HDR2_SIZE);
    if (!luks2_header_size_ok(header_size))
      return 1;
    size = 2 * header_size;
  } else {
    const u32 sector_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
    size = static_cast<u64>(get_be32(header + HDR1_PAYLOAD_OFFSET)) * sector_size;
  }
  set_LUKS_info(header, partition);
  set_linux_marking(partition);
  partition->part_size = size;
  partition->blocksize = 0;
  partition->boot_origin = 0;
  partition->boot_offset = 0;
  copy_uuid16(partition->unique_guid, header + HDR_UUID);
  return 0;
}

const fs_descriptor fs_desc_luks = {
    "LUKS",
    {UP_LUKS},
    check_LUKS_verbose,
};
