// ZFS recognition: the boot-block magic, its version and the size it gives.
#include "engine/fs/zfs.h"

#include <cstdio>
#include <cstdlib>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Offsets into the ZFS_HEADER_SIZE header read ZFS_HEADER_OFFSET bytes in: the magic, the version
// and a 64-bit size.
enum : u32 {
  ZFS_MAGIC_AT = 0,
  ZFS_VERSION = 8,
  ZFS_SIZE = 16,
};

// Compared against a 64-bit little-endian read of the first eight bytes.
constexpr u64 ZFS_MAGIC = 0x000002F5B007B10CULL;

// Fits check_ZFS to the descriptor's three-argument check. verbose is dropped.
int check_ZFS_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_ZFS(disk, partition);
}

}  // namespace

// partition may be null, and then only the magic test and the optional dump run.
int test_ZFS(disk_handle *disk, const u8 *header, partition_rec *partition, int dump) {
  if (get_le64(header + ZFS_MAGIC_AT) != ZFS_MAGIC)
    return 1;
  if (partition != nullptr)
    partition->upart_type = UP_ZFS;
  if (dump) {
    log_marker(disk, partition, "\nZFS magic value at %u/%u/%u\n");
    dump_hex(header, ZFS_HEADER_SIZE);
  }
  return 0;
}

// The check always passes verbosity 0, so no marker is logged on this path.
int check_ZFS(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, ZFS_HEADER_OFFSET, ZFS_HEADER_SIZE, 0,
                     [](disk_handle *disk, const u8 *header, partition_rec *partition, int) {
                       if (test_ZFS(disk, header, partition, 0) != 0)
                         return 1;
                       set_ZFS_info(header, partition);
                       return 0;
                     });
}

// Only the low 32 bits of the 64-bit version field are printed. The text is the same whether or
// not recover_ZFS later stores a size.
int set_ZFS_info(const u8 *header, partition_rec *partition) {
  snprintf(partition->info_text, sizeof(partition->info_text), "ZFS %lu (Data size unknown)",
           static_cast<unsigned long>(get_le64(header + ZFS_VERSION) & 0xFFFFFFFFULL));
  return 0;
}

int recover_ZFS(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  (void)verbose;
  if (test_ZFS(disk, header, partition, dump) != 0)
    return 1;
  // With a null partition, an accepted header returns 0 and nothing is stored.
  if (partition == nullptr)
    return 0;
  set_ZFS_info(header, partition);
  // The same type code goes to all three schemes, and the Solaris usr GUID goes to GPT.
  partition->mbr_type = 0x83;
  partition->mac_type = 0x83;
  partition->sun_type = 0x83;
  guid_copy(partition->type_guid, GUID_SOLARIS_USR);
  // Taken as the header records it, with no check against the disk.
  partition->part_size = get_le64(header + ZFS_SIZE);
  partition->blocksize = 0;
  partition->boot_origin = 0;
  partition->boot_offset = 0;
  return 0;
}

const fs_descriptor fs_desc_zfs = {
    "ZFS",
    {UP_ZFS},
    check_ZFS_verbose,
    nullptr,
    true,
};
