// Canon CRW raw pictures (CIFF "HEAPCCDR"); the file ends 12 bytes after
// the last 0A 30.
#include "carver/formats/recognisers.h"

static const u8 crw_magic_ii[2] = {'I', 'I'};
static const u8 crw_magic_mm[2] = {'M', 'M'};
static const u8 crw_footer[2] = {0x0A, 0x30};

// Both byte-order marks are registered, and both lead to the same header check.
void register_crw(kind_stats *stats) {
  sig_check_register(0, crw_magic_ii, sizeof(crw_magic_ii), header_check_crw, stats);
  sig_check_register(0, crw_magic_mm, sizeof(crw_magic_mm), header_check_crw, stats);
}

int header_check_crw(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 14) return 0;
  // Either two-byte mark is accepted, but the heap name must follow at offset 6, which is why 14
  // bytes (6 + 8) are required.
  if ((memcmp(buffer, crw_magic_ii, 2) != 0 && memcmp(buffer, crw_magic_mm, 2) != 0) ||
      memcmp(buffer + 6, "HEAPCCDR", 8) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_crw.extension;
  // With file_check set, the end of the file comes from the footer search, not from any header
  // field.
  found->file_check = file_check_crw;
  return 1;
}

// The two footer bytes and the count of 12 trailing bytes go to file_search_footer.
void file_check_crw(file_recovery *rec) { file_search_footer(rec, crw_footer, sizeof(crw_footer), 12); }

const file_kind file_kind_crw = {
    "crw", "Canon Raw picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_crw,
};
