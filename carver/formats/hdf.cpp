// HDF4 files: the file check walks the chain of data-descriptor blocks and
// ends the file after the furthest block or data element they describe.
#include <cstdlib>
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 hdf_magic[4] = {0x0E, 0x03, 0x13, 0x01};

enum : u32 {
  HDF_FIRST_BLOCK = 4,
  HDF_BLOCK_HEADER = 6,
  HDF_DESCRIPTOR_SIZE = 12,
  // The count is a 16-bit field, so the buffer holds the largest possible block: 65535 × 12 =
  // 786420 bytes.
  HDF_MAX_DESCRIPTORS = 65535,
};

void register_hdf(kind_stats *stats) { sig_check_register(0, hdf_magic, sizeof(hdf_magic), header_check_hdf, stats); }

// A short read counts as failure, the same as a failed seek.
static bool hdf_read_at(FILE *handle, u64 offset, u8 *bytes, size_t length) {
  return fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(bytes, 1, length, handle) == length;
}

// Walks the descriptor-block chain from offset 4. It keeps in end the largest of each block's own
// end and each descriptor's data end. It keeps the carved size only when the chain reaches a zero
// next offset and the carved size covers end; otherwise the size becomes 0.
void file_check_hdf(file_recovery *rec) {
  u8 *descriptors = static_cast<u8 *>(alloc_or_die(HDF_MAX_DESCRIPTORS * HDF_DESCRIPTOR_SIZE));
  u64 end = 0;
  u64 offset = HDF_FIRST_BLOCK;
  // A chain whose next offsets loop is caught by comparing each block with
  // one remembered at growing distances behind it.
  u64 remembered = 0;
  u64 steps = 0;
  u64 span = 1;
  bool broken = false;
  while (offset != 0) {
    u8 header[HDF_BLOCK_HEADER];
    if (rec->handle == nullptr || !hdf_read_at(rec->handle, offset, header, sizeof(header))) {
      broken = true;
      break;
    }
    // Block header: a big-endian 16-bit descriptor count, then the 32-bit next-block offset at +2.
    const u32 count = get_be16(header);
    const u32 bytes = count * HDF_DESCRIPTOR_SIZE;
    // The descriptors are read straight after the header, where the stream was left. A block with
    // no descriptors breaks the chain.
    if (count == 0 || fread(descriptors, 1, bytes, rec->handle) != bytes) {
      broken = true;
      break;
    }
    // A block at offset 4 with 2 descriptors ends at 4 + 6 + 24 = 34.
    const u64 block_end = offset + HDF_BLOCK_HEADER + bytes;
    if (block_end > end)
      end = block_end;
    for (u32 i = 0; i < count; i++) {
      const u8 *d = descriptors + i * HDF_DESCRIPTOR_SIZE;
      // Bytes 4–7 of a descriptor are the data offset and bytes 8–11 its length, summed in 64
      // bits. Offset 1000 with length 500 gives 1500.
      const u64 data_end = static_cast<u64>(get_be32(d + 4)) + get_be32(d + 8);
      if (data_end > end)
        end = data_end;
    }
    offset = get_be32(header + 2);
    if (offset != 0 && offset == remembered) {
      broken = true;
      break;
    }
    // After 1, 2, 4, 8… steps the remembered offset moves forward. Once the span exceeds a cycle's
    // length, the chain meets it again.
    if (++steps == span) {
      remembered = offset;
      steps = 0;
      span *= 2;
    }
  }
  free(descriptors);
  // A carve shorter than the furthest end is refused with size 0 instead of being extended.
  rec->file_size = !broken && rec->file_size >= end ? end : 0;
}

int header_check_hdf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(hdf_magic) || memcmp(buffer, hdf_magic, sizeof(hdf_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_hdf.extension;
  found->file_check = file_check_hdf;
  return 1;
}

const file_kind file_kind_hdf = {
    "hdf", "Hierarchical Data Format 4", 0, 2147483647ULL, 1, 1, register_hdf,
};
