// LVM physical-volume recognition: the first-generation header with its
// sanity limits, and the LVM2 label with the device size of its PV header.
#include "engine/fs/lvm.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Byte offsets of the first-generation PV header fields, counted from the start of the
// LVM_HEADER_SIZE block at the partition's start.
enum : u32 {
  PV_ID = 0,
  PV_VERSION = 2,
  PV_PE_AREA_SIZE = 40,
  PV_UUID = 44,
  PV_VG_NAME = 172,
  PV_STATUS = 436,
  PV_ALLOCATABLE = 440,
  PV_SIZE = 444,
  PV_LV_CUR = 448,
  PV_PE_SIZE = 452,
  PV_PE_TOTAL = 456,
  PV_PE_ALLOCATED = 460,
};

// Offsets inside the LVM2 label sector. PVH_DEVICE_SIZE is counted from the PV header, and that
// header's own offset is read at LABEL_PV_OFFSET.
enum : u32 {
  LABEL_PV_OFFSET = 20,
  LABEL_TYPE = 24,
  PVH_DEVICE_SIZE = 32,  // in the PV header
};

// The PV header's offset inside the label sector; beyond this its device
// size would not lie inside the sector.
constexpr u32 LVM2_MAX_PV_OFFSET = 400;

}  // namespace

// The "HM" signature with version 1 or 2 comes first, then a chain of range checks; any failed
// check refuses with 1. upart_type is written only when every check passes.
int test_LVM(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  const u16 version = get_le16(header + PV_VERSION);
  if (memcmp(header + PV_ID, "HM", 2) != 0 || (version != 1 && version != 2))
    return 1;
  if (verbose > 0 || dump) {
    log_marker(disk, partition, "\nLVM magic value at %u/%u/%u\n");
    if (dump)
      dump_hex(header, 512);
  }
  const u32 status = get_le32(header + PV_STATUS);
  const u32 allocatable = get_le32(header + PV_ALLOCATABLE);
  const u32 pe_size = get_le32(header + PV_PE_SIZE);
  const u32 pe_total = get_le32(header + PV_PE_TOTAL);
  // PV_SIZE is a sector count (recover_LVM multiplies it by the sector size), so any value above
  // 0x80000000 is refused here.
  if (get_le32(header + PV_SIZE) > 0x80000000U)
    return 1;
  if (status != 0 && status != 1)
    return 1;
  if (allocatable != 0 && allocatable != 2)
    return 1;
  if (get_le32(header + PV_LV_CUR) > 256)
    return 1;
  // With a limit of 65, strnlen returns 65 only when the first 65 bytes hold no terminator, so the
  // group name must end within 64 characters.
  if (strnlen(reinterpret_cast<const char *>(header + PV_VG_NAME), 65) > 64)
    return 1;
  // The extent size must be a nonzero multiple of 16 no larger than 0x2000000. For example 8192
  // passes, while 8200 fails because it leaves a remainder of 8.
  if ((pe_size % 16) != 0 || pe_size < 16 || pe_size > 0x2000000)
    return 1;
  // The PE area size divided by 4 bounds the extent count: an area of 1024 allows at most 256
  // extents. The next check keeps allocated extents at or below that total.
  if (pe_total > get_le32(header + PV_PE_AREA_SIZE) / 4)
    return 1;
  if (get_le32(header + PV_PE_ALLOCATED) > pe_total)
    return 1;
  partition->upart_type = UP_LVM;
  return 0;
}

int check_LVM(disk_handle *disk, partition_rec *partition, int verbose) {
  // check_block reads LVM_HEADER_SIZE bytes at offset 0 and passes them to the lambda, which fills
  // the info only after the test accepts.
  return check_block(disk, partition, 0, LVM_HEADER_SIZE, verbose,
                     [](disk_handle *disk, const u8 *header, partition_rec *partition, int verbose) {
                       if (test_LVM(disk, header, partition, verbose, 0) != 0)
                         return 1;
                       set_LVM_info(partition);
                       return 0;
                     });
}

int set_LVM_info(partition_rec *partition) {
  partition->volume_name[0] = '\0';
  strcpy(partition->info_text, "LVM");
  return 0;
}

int recover_LVM(disk_handle *disk, const u8 *header, partition_rec *partition, int verbose, int dump) {
  if (test_LVM(disk, header, partition, verbose, dump) != 0)
    return 1;
  // The size falls back to 512 bytes when there is no disk or it reports a zero sector size. For
  // example, PV_SIZE 2048 on 4096-byte sectors gives 8 MiB.
  const u32 sector_size = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  set_LVM_info(partition);
  partition->mbr_type = 0x8E;
  partition->sun_type = 0x8E;
  guid_copy(partition->type_guid, GUID_LINUX_LVM);
  // The count is widened to 64 bits before the multiply, so a large 32-bit sector count times the
  // sector size does not wrap.
  partition->part_size = static_cast<u64>(get_le32(header + PV_SIZE)) * sector_size;
  copy_uuid16(partition->unique_guid, header + PV_UUID);
  if (verbose > 0)
    log_message(LVL_INFO, "part_size %lu\n", size_in_sectors(disk, partition->part_size));
  return 0;
}

int test_LVM2(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump) {
  if (memcmp(label + LABEL_TYPE, "LVM2 001", 8) != 0)
    return 1;
  if (verbose > 0 || dump)
    log_marker(disk, partition, "\nLVM2 magic value at %u/%u/%u\n");
  // The offset check runs before the dump, so a refused label is never dumped. An offset of 32,
  // for example, puts the device size at bytes 64 to 71 of the label.
  if (get_le32(label + LABEL_PV_OFFSET) > LVM2_MAX_PV_OFFSET)
    return 1;
  if (dump)
    dump_hex(label, LVM2_LABEL_SIZE);
  partition->upart_type = UP_LVM2;
  return 0;
}

int check_LVM2(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, LVM2_LABEL_OFFSET, LVM2_LABEL_SIZE, verbose,
                     [](disk_handle *disk, const u8 *label, partition_rec *partition, int verbose) {
                       if (test_LVM2(disk, label, partition, verbose, 0) != 0)
                         return 1;
                       set_LVM2_info(partition);
                       return 0;
                     });
}

int set_LVM2_info(partition_rec *partition) {
  partition->volume_name[0] = '\0';
  strcpy(partition->info_text, "LVM2");
  return 0;
}

int recover_LVM2(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump) {
  if (test_LVM2(disk, label, partition, verbose, dump) != 0)
    return 1;
  set_LVM2_info(partition);
  partition->mbr_type = 0x8E;
  partition->sun_type = 0x8E;
  guid_copy(partition->type_guid, GUID_LINUX_LVM);
  // The device size is stored as a byte count as it stands, with no sector multiply, unlike the
  // first-generation PV_SIZE. test_LVM2 has already bounded the offset used here.
  partition->part_size = get_le64(label + get_le32(label + LABEL_PV_OFFSET) + PVH_DEVICE_SIZE);
  if (verbose > 0)
    log_message(LVL_INFO, "part_size %lu\n", size_in_sectors(disk, partition->part_size));
  return 0;
}

// The registration pairs the name with the upart types it stands for and the check function; LVM2
// has its own entry below.
const fs_descriptor fs_desc_lvm = {
    "LVM",
    {UP_LVM},
    check_LVM,
};

const fs_descriptor fs_desc_lvm2 = {
    "LVM2",
    {UP_LVM2},
    check_LVM2,
};
