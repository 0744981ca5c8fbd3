// AppleWorks documents ("BOBO" at 4); the file ends 4 bytes after the last
// F0 F1 F2 F3.
#include "carver/formats/recognisers.h"

static const u8 cwk_magic[4] = {'B', 'O', 'B', 'O'};
static const u8 cwk_footer[4] = {0xF0, 0xF1, 0xF2, 0xF3};

// Registered at offset 4, where the signature sits; the check compares buffer + 4 and therefore
// needs 8 bytes.
void register_cwk(kind_stats *stats) { sig_check_register(4, cwk_magic, sizeof(cwk_magic), header_check_cwk, stats); }

int header_check_cwk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 8 || memcmp(buffer + 4, cwk_magic, sizeof(cwk_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_cwk.extension;
  // The end is found by searching for the footer, because this check sets no size.
  found->file_check = file_check_cwk;
  return 1;
}

void file_check_cwk(file_recovery *rec) { file_search_footer(rec, cwk_footer, sizeof(cwk_footer), 4); }

// The limit is 209715200 bytes (200 MiB), in the slot where most kinds give
// FILE_KIND_DEFAULT_MAX_SIZE.
const file_kind file_kind_cwk = {
    "cwk", "AppleWorks", 0, 209715200ULL, 1, 1, register_cwk,
};
