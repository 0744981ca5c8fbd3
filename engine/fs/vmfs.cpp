// VMFS recognition: magic, version and the size the volume records.
#include "engine/fs/vmfs.h"

#include <cstdio>
#include <cstdlib>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Offsets in the VMFS_BLOCK_SIZE block read 1 MiB in. The 64-bit size at 512 ends at 520, which is
// inside the block but past the 512 bytes that test_vmfs dumps.
enum : u32 {
  VMFS_MAGIC_AT = 0,
  VMFS_VERSION = 4,
  VMFS_SIZE = 512,
};

constexpr u32 VMFS_MAGIC = 0xC001D00D;

// Fits check_vmfs to the descriptor's three-argument check. verbose is dropped.
int check_vmfs_verbose(disk_handle *disk, partition_rec *partition, int verbose) {
  (void)verbose;
  return check_vmfs(disk, partition);
}

}  // namespace

// partition may be null, and then only the magic is tested and optionally dumped. The magic alone
// decides acceptance.
int test_vmfs(disk_handle *disk, const u8 *block, partition_rec *partition, int dump) {
  if (get_le32(block + VMFS_MAGIC_AT) != VMFS_MAGIC)
    return 1;
  if (partition != nullptr)
    partition->upart_type = UP_VMFS;
  if (dump) {
    log_marker(disk, partition, "\nVMFS magic value at %u/%u/%u\n");
    dump_hex(block, 512);
  }
  return 0;
}

// The check always passes verbosity 0, so the marker is never logged on this path.
int check_vmfs(disk_handle *disk, partition_rec *partition) {
  return check_block(disk, partition, VMFS_BLOCK_OFFSET, VMFS_BLOCK_SIZE, 0,
                     [](disk_handle *disk, const u8 *block, partition_rec *partition, int) {
                       if (test_vmfs(disk, block, partition, 0) != 0)
                         return 1;
                       set_vmfs_info(block, partition);
                       return 0;
                     });
}

// The version is a 32-bit little-endian value, printed as a decimal after "VMFS ".
int set_vmfs_info(const u8 *block, partition_rec *partition) {
  snprintf(partition->info_text, sizeof(partition->info_text), "VMFS %lu",
           static_cast<unsigned long>(get_le32(block + VMFS_VERSION)));
  return 0;
}

// With a null partition, an accepted block returns 0 and nothing is stored.
int recover_vmfs(disk_handle *disk, const u8 *block, partition_rec *partition, int verbose, int dump) {
  (void)verbose;
  if (test_vmfs(disk, block, partition, dump) != 0)
    return 1;
  if (partition == nullptr)
    return 0;
  set_vmfs_info(block, partition);
  partition->mbr_type = 0xFB;
  // Taken as the volume records it, with no check against the disk.
  partition->part_size = get_le64(block + VMFS_SIZE);
  partition->blocksize = 0;
  partition->boot_origin = 0;
  // A zero boot_offset keeps write_part_list from running check_found_boot_sector on this
  // partition.
  partition->boot_offset = 0;
  return 0;
}

const fs_descriptor fs_desc_vmfs = {
    "VMFS",
    {UP_VMFS},
    check_vmfs_verbose,
};
