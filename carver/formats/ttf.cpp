// TrueType fonts: the table directory's search fields must agree with its
// table count; the furthest table end, 4-byte aligned, gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ttf_magic[5] = {0x00, 0x01, 0x00, 0x00, 0x00};

enum { TTF_DIRECTORY_AT = 12, TTF_RECORD_SIZE = 16 };

void register_ttf(kind_stats *stats) {
  sig_check_register(0, ttf_magic, sizeof(ttf_magic), header_check_ttf, stats);
}

int header_check_ttf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The fifth magic byte is the high byte of the table count, so fewer than 256 tables pass.
  if (!magic_at(buffer, buffer_size, 0, ttf_magic, sizeof(ttf_magic)) || buffer_size < TTF_DIRECTORY_AT) return 0;
  const u32 tables = get_be16(buffer + 4);
  const u32 search_range = get_be16(buffer + 6);
  const u32 entry_selector = get_be16(buffer + 8);
  const u32 range_shift = get_be16(buffer + 10);
  u32 log2 = 0;
  // Floor of log2 of the count. For example, 11 tables give 3, so search_range must be 128 and
  // range_shift 48.
  for (u32 n = tables; n > 1; n >>= 1) log2++;
  if (entry_selector != log2 || search_range != (16u << entry_selector) ||
      tables * TTF_RECORD_SIZE != range_shift + search_range)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ttf.extension;
  const u32 directory_end = TTF_DIRECTORY_AT + tables * TTF_RECORD_SIZE;
  // A directory running past the buffer still counts as a font, but no size is set.
  if (buffer_size < directory_end) return 1;
  u64 end = 0;
  for (u32 at = TTF_DIRECTORY_AT; at < directory_end; at += TTF_RECORD_SIZE) {
    // Each record holds the table offset at +8 and its length at +12. Summing in 64 bits keeps the
    // sum from overflowing.
    const u64 table_end = static_cast<u64>(get_be32(buffer + at + 8)) + get_be32(buffer + at + 12);
    if (table_end > end) end = table_end;
  }
  // Rounds up to 4 bytes, so an end of 1001 gives 1004.
  set_size_rule(found, (end + 3) & ~static_cast<u64>(3));
  return 1;
}

const file_kind file_kind_ttf = {"ttf", "TrueType Font", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ttf};
