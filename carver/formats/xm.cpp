// FastTracker II extended modules: the file check walks the pattern and
// instrument headers with their sample data to find the module's end.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 xm_magic[17] = {'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M', 'o', 'd', 'u', 'l', 'e', ':', ' '};

enum {
  // Offset of the two little-endian 16-bit counts of patterns and instruments that file_check_xm
  // reads.
  XM_COUNTS_AT = 70,
  // Header length from offset 70: 4 bytes of counts plus the 262 skipped, 70 + 4 + 262 = 336.
  XM_HEADER_END = 336,
  // A pattern header's stated length must be exactly this; the walk consumes 4 + 3 + 2 = 9 bytes
  // of it.
  XM_PATTERN_HEADER = 9,
  // The only header length accepted for an instrument with samples: 29 bytes read or skipped, then
  // 234 more.
  XM_SAMPLED_INSTRUMENT = 263,
  XM_SAMPLE_HEADER = 40,
};

void register_xm(kind_stats *stats) { sig_check_register(0, xm_magic, sizeof(xm_magic), header_check_xm, stats); }

static int xm_read16(FILE *handle, u32 *value) {
  u8 bytes[2];
  if (fread(bytes, 1, 2, handle) != 2) return 0;
  *value = get_le16(bytes);
  return 1;
}

static int xm_read32(FILE *handle, u32 *value) {
  u8 bytes[4];
  if (fread(bytes, 1, 4, handle) != 4) return 0;
  *value = get_le32(bytes);
  return 1;
}

static int xm_skip(FILE *handle, u64 count) {
  // Counts too large for a signed 64-bit offset are refused before the cast.
  return count <= 0x7fffffffffffffffULL && fseeko(handle, static_cast<off_t>(count), SEEK_CUR) == 0;
}

// Walks the module; 1 with rec->file_size at its end, 0 on a lost sync.
static int xm_walk(file_recovery *rec, u32 patterns, u32 instruments) {
  FILE *handle = rec->handle;
  for (u32 p = 0; p < patterns; p++) {
    u32 header, data;
    if (!xm_read32(handle, &header)) return 0;
    log_message(LVL_DEBUG, "xm: pattern header of size %u\n", header);
    if (header != XM_PATTERN_HEADER || !xm_skip(handle, 3) || !xm_read16(handle, &data)) return 0;
    log_message(LVL_DEBUG, "xm: pattern data of size %u\n", data);
    if (!xm_skip(handle, data)) return 0;
    rec->file_size += static_cast<u64>(header) + data;
  }
  for (u32 i = 0; i < instruments; i++) {
    u32 header, samples;
    if (!xm_read32(handle, &header)) return 0;
    log_message(LVL_DEBUG, "xm: instrument header of size %u\n", header);
    // 29 bytes of the header (its size, 23 skipped, the sample count) are consumed here, so a
    // header of 28 or less cannot hold them.
    if (header <= 28 || !xm_skip(handle, 23) || !xm_read16(handle, &samples)) return 0;
    log_message(LVL_DEBUG, "xm: instrument with %u samples\n", samples);
    rec->file_size += header;
    if (samples == 0) {
      if (!xm_skip(handle, header - 29)) return 0;
      continue;
    }
    if (header != XM_SAMPLED_INSTRUMENT) {
      log_message(LVL_DEBUG, "xm: UNEXPECTED HEADER SIZE OF %u,  PLEASE REPORT THE FILE!\n", header);
      return 0;
    }
    if (!xm_skip(handle, 234)) return 0;
    u64 sample_data = 0;
    // The sample headers come together before any sample data; each adds its length plus its
    // 40-byte header to file_size, e.g. lengths 100 and 50 add 230.
    for (u32 s = 0; s < samples; s++) {
      u32 length;
      if (!xm_read32(handle, &length)) return 0;
      log_message(LVL_DEBUG, "xm: sample with length of %u\n", length);
      if (!xm_skip(handle, XM_SAMPLE_HEADER - 4)) return 0;
      rec->file_size += static_cast<u64>(length) + XM_SAMPLE_HEADER;
      sample_data += length;
    }
    // All sample data is skipped in one seek after the headers: 150 bytes in the example above.
    if (!xm_skip(handle, sample_data)) return 0;
  }
  return 1;
}

void file_check_xm(file_recovery *rec) {
  // The carved size is kept before file_size is reset, for the comparison after the walk.
  const u64 carved = rec->file_size;
  rec->file_size = 0;
  rec->offset_error = 0;
  rec->offset_ok = 0;
  u32 patterns, instruments;
  // A failed seek or read returns with file_size left at 0.
  if (fseeko(rec->handle, XM_COUNTS_AT, SEEK_SET) != 0 || !xm_read16(rec->handle, &patterns) ||
      !xm_read16(rec->handle, &instruments))
    return;
  log_message(LVL_DEBUG, "xm: %u patterns, %u instruments\n", patterns, instruments);
  if (fseeko(rec->handle, 262, SEEK_CUR) != 0) return;
  rec->file_size = XM_HEADER_END;
  // A module that claims more than was carved has lost its end: keeping it
  // would pad the saved file with zeros.
  if (xm_walk(rec, patterns, instruments) && rec->file_size <= carved) return;
  log_message(LVL_DEBUG, "xm: lost sync at pos %li\n", static_cast<long>(ftello(rec->handle)));
  // The size counted up to where the walk stopped becomes the error offset.
  rec->offset_error = rec->file_size;
  rec->file_size = 0;
}

int header_check_xm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, xm_magic, sizeof(xm_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_xm.extension;
  found->min_filesize = 365;
  found->file_check = file_check_xm;
  return 1;
}

const file_kind file_kind_xm = {
    "xm", "FastTrackerII Extended Module", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_xm,
};
