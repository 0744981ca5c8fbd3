// MS Backup (MTF) files: a "TAPE" descriptor block; the file ends 1020 bytes
// after the last "SFMB" (soft filemark) block.
#include "carver/formats/recognisers.h"

static const u8 bkf_magic[4] = {'T', 'A', 'P', 'E'};
static const u8 bkf_footer[4] = {'S', 'F', 'M', 'B'};
static const u8 bkf_zeros[8] = {0};

void register_bkf(kind_stats *stats) { sig_check_register(0, bkf_magic, sizeof(bkf_magic), header_check_bkf, stats); }

int header_check_bkf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Forty bytes cover the two zero runs tested next, at bytes 20 to 27 and 36 to 39.
  if (buffer_size < 40 || memcmp(buffer, bkf_magic, sizeof(bkf_magic)) != 0) return 0;
  // Both runs must be all zeros; a TAPE block with any non-zero byte there is rejected.
  if (memcmp(buffer + 20, bkf_zeros, 8) != 0 || memcmp(buffer + 36, bkf_zeros, 4) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_bkf.extension;
  found->min_filesize = 52;
  found->file_check = file_check_bkf;
  return 1;
}

// This is the same footer search as ARJ and ASM, with 1020 as the last argument instead of 0 or 1.
void file_check_bkf(file_recovery *rec) { file_search_footer(rec, bkf_footer, sizeof(bkf_footer), 1020); }

const file_kind file_kind_bkf = {
    "bkf", "MS Backup file", 0, 18446744073709551615ULL, 1, 1, register_bkf,
};
