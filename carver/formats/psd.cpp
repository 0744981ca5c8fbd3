// Photoshop documents: the three length-prefixed sections after the header
// are stepped over block by block; the image data after them ends where its
// compression says: raw data after channels x height x width x depth / 8
// bytes, run-length data after its table of row lengths and the rows it
// lists. Data of another compression is limited to the uncompressed size.
#include "carver/formats/psd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 psd_sig[6] = {'8', 'B', 'P', 'S', 0x00, 0x01};

enum { PSD_HEADER_SIZE = 26, PSD_MIN_FILESIZE = 70, PSD_COMPRESSION_FIELD = 2 };

// Uncompressed image-data size and number of rows (of all channels) of the
// document last recognised.
static u64 psd_image_size;
static u64 psd_rows;

enum : u32 { PSD_RAW = 0, PSD_RLE = 1, PSD_ROW_TABLE_PIECE = 65536 };

void register_psd(kind_stats *stats) { sig_check_register(0, psd_sig, sizeof(psd_sig), header_check_psd, stats); }

int header_check_psd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(psd_sig) || memcmp(buffer, psd_sig, sizeof(psd_sig)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_psd.extension;
  found->min_filesize = PSD_MIN_FILESIZE;
  found->calculated_file_size = PSD_HEADER_SIZE;
  found->data_check = data_check_psd;
  found->file_check = file_check_psd;
  return 1;
}

// Steps over the section at calculated_file_size once its length is in the
// window, then hands the window to the check of the next section.
static int psd_section_step(const u8 *buffer, u32 buffer_size, file_recovery *rec, data_check_fn next) {
  const u64 half = buffer_size / 2;
  if (rec->calculated_file_size + half < rec->file_size || rec->calculated_file_size + 16 >= rec->file_size + half)
    return 1;
  const u32 length = get_be32(buffer + (rec->calculated_file_size + half - rec->file_size));
  if (length >= 0xFFFFFFFC) return 2;
  rec->calculated_file_size += static_cast<u64>(length) + 4;
  rec->data_check = next;
  return next != nullptr ? next(buffer, buffer_size, rec) : 1;
}

int data_check_psd(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  // Only the first call sees the header in the newest block.
  if (rec->file_size == 0 && half >= PSD_HEADER_SIZE) {
    const u8 *header = buffer + half;
    const unsigned __int128 size = static_cast<unsigned __int128>(get_be16(header + 12)) * get_be32(header + 14) *
                                   get_be32(header + 18) * header[23] / 8;
    psd_image_size = size > UINT64_MAX ? UINT64_MAX : static_cast<u64>(size);
    psd_rows = static_cast<u64>(get_be16(header + 12)) * get_be32(header + 14);
  }
  return psd_section_step(buffer, buffer_size, rec, data_check_psd_resources);
}

int data_check_psd_resources(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return psd_section_step(buffer, buffer_size, rec, data_check_psd_layers);
}

int data_check_psd_layers(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return psd_section_step(buffer, buffer_size, rec, nullptr);
}

// End of run-length image data starting at `start` (its compression field):
// the row-length table of 16-bit counts, then the rows. 0 when the table
// cannot be read whole.
static u64 psd_rle_end(FILE *handle, u64 start) {
  const u64 table = start + PSD_COMPRESSION_FIELD;
  if (psd_rows > (UINT64_MAX - table) / 2) return 0;
  if (fseeko(handle, static_cast<off_t>(table), SEEK_SET) != 0) return 0;
  u8 *piece = static_cast<u8 *>(alloc_or_die(PSD_ROW_TABLE_PIECE));
  u64 rows_bytes = 0;
  bool whole = true;
  for (u64 left = psd_rows * 2; left > 0 && whole;) {
    const size_t want = static_cast<size_t>(left < PSD_ROW_TABLE_PIECE ? left : u64{PSD_ROW_TABLE_PIECE});
    whole = fread(piece, 1, want, handle) == want;
    for (size_t i = 0; whole && i + 1 < want; i += 2) rows_bytes += get_be16(piece + i);
    left -= want;
  }
  free(piece);
  return whole ? table + psd_rows * 2 + rows_bytes : 0;
}

void file_check_psd(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  // The image data starts with its 2-byte compression method.
  const u64 start = rec->calculated_file_size;
  u8 method[PSD_COMPRESSION_FIELD];
  u64 end = 0;
  if (rec->handle != nullptr && rec->file_size >= start + PSD_COMPRESSION_FIELD &&
      fseeko(rec->handle, static_cast<off_t>(start), SEEK_SET) == 0 && fread(method, 1, 2, rec->handle) == 2) {
    if (get_be16(method) == PSD_RAW)
      end = psd_image_size > UINT64_MAX - start - PSD_COMPRESSION_FIELD ? UINT64_MAX
                                                                         : start + PSD_COMPRESSION_FIELD + psd_image_size;
    else if (get_be16(method) == PSD_RLE)
      end = psd_rle_end(rec->handle, start);
  }
  if (end == 0) {
    const u64 image_end = start + PSD_COMPRESSION_FIELD;
    end = psd_image_size > UINT64_MAX - image_end ? UINT64_MAX : image_end + psd_image_size;
  }
  if (rec->file_size > end) rec->file_size = end;
}

const file_kind file_kind_psd = {
    "psd", "Adobe Photoshop Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_psd,
};
