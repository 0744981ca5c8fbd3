// Sun (Solaris x86) label recognition: sanity word and magic, the slice log,
// and a partition sized by the whole-label slice.
#include "engine/fs/sun.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"
#include "engine/partition/scheme.h"

namespace {

// Byte offsets into the 512-byte label read from the partition's second sector. The slice table
// starts at byte 72.
enum : u32 {
  VTOC_SANITY = 12,
  VTOC_SECTOR_SIZE = 28,
  VTOC_SLICES = 72,
  LABEL_MAGIC = 508,
};

// Slice i sits at 72 + 12 × i, so slice 2, the whole-label slice, starts at byte 96 and keeps its
// size at byte 104.
enum : u32 {
  SLICE_TAG = 0,
  SLICE_START = 4,
  SLICE_SIZE = 8,
  SLICE_BYTES = 12,
  SLICE_COUNT = 16,
  WHOLE_LABEL_SLICE = 2,
};

constexpr u32 VTOC_SANITY_WORD = 0x600DDEEE;
constexpr u16 SUN_LABEL_MAGIC = 0xDABE;

}  // namespace

int test_sun_label(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose) {
  // The 0xDABE magic at byte 508 and the sanity word at byte 12 are both read little-endian, and
  // both must match.
  if (get_le16(label + LABEL_MAGIC) != SUN_LABEL_MAGIC || get_le32(label + VTOC_SANITY) != VTOC_SANITY_WORD)
    return 1;
  partition->upart_type = UP_SUN;
  if (verbose > 0)
    log_marker(disk, partition, "\nSUN Marker at %u/%u/%u\n");
  // Without a disk the label is still accepted, but no slices are logged.
  if (disk == nullptr)
    return 0;
  // Slice starts and sizes are counted in the label's own sector size. It is held as u64 so each
  // product into bytes is done in 64 bits.
  const u64 sector_size = get_le16(label + VTOC_SECTOR_SIZE);
  for (u32 i = 0; i < SLICE_COUNT; i++) {
    const u8 *slice = label + VTOC_SLICES + SLICE_BYTES * i;
    const u16 tag = get_le16(slice + SLICE_TAG);
    const u32 size = get_le32(slice + SLICE_SIZE);
    // A slice with tag 0 or size 0 is taken as unused and skipped.
    if (tag == 0 || size == 0)
      continue;
    // Each used slice becomes a temporary record only for log_partition_size and is freed right
    // after. Its offset is relative to the label's partition: start 16 with 512-byte sectors lands
    // 8192 bytes in.
    partition_rec *line = partition_new(&scheme_sun);
    line->order = i;
    line->sun_type = tag;
    line->part_offset = partition->part_offset + get_le32(slice + SLICE_START) * sector_size;
    line->part_size = size * sector_size;
    line->status = STATUS_PRIM;
    log_partition_size(disk, line);
    free(line);
  }
  return 0;
}

int check_sun_label(disk_handle *disk, partition_rec *partition, int verbose) {
  return check_block(disk, partition, SUN_LABEL_OFFSET, SUN_LABEL_SIZE, verbose,
                     [](disk_handle *disk, const u8 *label, partition_rec *partition, int verbose) {
                       if (test_sun_label(disk, label, partition, verbose) != 0)
                         return 1;
                       set_sun_label_info(partition);
                       return 0;
                     });
}

int set_sun_label_info(partition_rec *partition) {
  partition->info_text[0] = '\0';
  partition->volume_name[0] = '\0';
  return 0;
}

int recover_sun(disk_handle *disk, const u8 *label, partition_rec *partition, int verbose, int dump) {
  if (test_sun_label(disk, label, partition, verbose) != 0)
    return 1;
  if (verbose > 0 || dump) {
    log_message(LVL_INFO, "\nrecover_sun\n");
    if (dump)
      dump_hex(label, SUN_LABEL_SIZE);
  }
  // A label whose sector size is not one a disk can have gives no size.
  const u32 sector_size = get_le16(label + VTOC_SECTOR_SIZE);
  // An unacceptable sector size refuses the whole recovery before any size is stored.
  if (!image_disk_sector_size_ok(sector_size))
    return 1;
  const u8 *whole = label + VTOC_SLICES + SLICE_BYTES * WHOLE_LABEL_SLICE;
  // The whole-label slice's sector count times the sector size gives the partition size: 1000000
  // sectors × 512 is 512000000 bytes.
  partition->part_size = static_cast<u64>(get_le32(whole + SLICE_SIZE)) * sector_size;
  set_sun_label_info(partition);
  partition->mbr_type = 0xBF;
  guid_copy(partition->type_guid, GUID_SOLARIS_ROOT);
  return 0;
}

const fs_descriptor fs_desc_sun_label = {
    "Sun label",
    {UP_SUN},
    check_sun_label,
};
