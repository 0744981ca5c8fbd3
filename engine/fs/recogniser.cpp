// Pieces shared by the Unix and Apple file-system recognisers.
#include "engine/fs/recogniser.h"

#include "engine/common/charset.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"

void set_linux_marking(partition_rec *partition) {
  partition->mbr_type = 0x83;
  partition->mac_type = 0x83;
  partition->sun_type = 0x83;
  guid_copy(partition->type_guid, GUID_LINUX_DATA);
}

void log_marker(const disk_handle *disk, const partition_rec *partition, const char *format) {
  if (disk == nullptr || partition == nullptr)
    return;
  // The CHS arithmetic divides by these; a disk without geometry gets no line.
  if (disk->sector_size == 0 || disk->geom.sectors_per_head == 0 || disk->geom.heads_per_cylinder == 0)
    return;
  log_message(LVL_INFO, format, static_cast<u32>(offset_cylinder(disk, partition->part_offset)),
              offset_head(disk, partition->part_offset), offset_sector(disk, partition->part_offset));
}

// Integer division drops a partial sector: 5000 bytes on a 4096-byte-sector disk logs as 1. A
// sector_size of 0 falls back to 512, as a missing disk does, so the division never divides by
// zero.
unsigned long size_in_sectors(const disk_handle *disk, u64 size) {
  const u32 unit = (disk != nullptr && disk->sector_size != 0) ? disk->sector_size : 512;
  return static_cast<unsigned long>(size / unit);
}

bool mul_u64(u64 a, u64 b, u64 *out) {
  u64 product;
  // The compiler builtin stores the wrapped value even on overflow, which is why the result goes
  // through a local and *out is written only when it fits.
  if (__builtin_mul_overflow(a, b, &product))
    return false;
  *out = product;
  return true;
}

// value & (value - 1) clears the lowest set bit, so it is 0 only for powers of two: 64 & 63 = 0
// passes and 96 & 95 = 64 fails. The value >= 1 test keeps out 0, which would also give 0.
bool is_cluster_sectors(u64 value) { return value >= 1 && value <= 128 && (value & (value - 1)) == 0; }

bool add_u64(u64 a, u64 b, u64 *out) {
  u64 sum;
  if (__builtin_add_overflow(a, b, &sum))
    return false;
  *out = sum;
  return true;
}

u8 *read_part_block(disk_handle *disk, const partition_rec *partition, u64 offset, u32 count) {
  u8 *buffer = static_cast<u8 *>(alloc_or_die(count));
  const read_status status = partition_read_at(disk, partition, buffer, count, offset);
  // Statuses other than ok and error return null without a log line, so only a real read failure
  // is logged.
  if (status == read_status::ok)
    return buffer;
  // A failing disk is no answer about the file system: the log says which.
  if (status == read_status::error)
    log_message(LVL_ERROR, "Read error at offset %llu (%u bytes), file system not checked\n",
                static_cast<unsigned long long>(partition->part_offset + offset), count);
  free(buffer);
  return nullptr;
}

int check_block(disk_handle *disk, partition_rec *partition, u64 offset, u32 count, int verbose,
                int (*accept)(disk_handle *disk, const u8 *block, partition_rec *partition, int verbose)) {
  u8 *block = read_part_block(disk, partition, offset, count);
  if (block == nullptr)
    return 1;
  // accept may refuse with any nonzero value; it is folded to 1 so callers see only 0 or 1, and
  // the block is freed on both paths.
  const int result = accept(disk, block, partition, verbose) == 0 ? 0 : 1;
  free(block);
  return result;
}

void copy_name_field(char *dst80, const u8 *src, unsigned int n) {
  // Labels are shown as UTF-8: bytes that do not decode become '?'.
  text_from_utf8(dst80, 80, src, n);
}
