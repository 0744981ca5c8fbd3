// dBASE III tables: a single signature byte, so the last-update date and the
// reserved bytes of the header must look right.
#include "carver/formats/recognisers.h"

static const u8 dbf_magic[1] = {0x03};
static const u8 dbf_zeros[16] = {0};

void register_dbf(kind_stats *stats) { sig_check_register(0, dbf_magic, sizeof(dbf_magic), header_check_dbf, stats); }

int header_check_dbf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 32 || buffer[0] != 0x03) return 0;
  // Year since 1900 (1981 to 2019), month and day of the last update.
  if (buffer[1] < 81 || buffer[1] > 119 || buffer[2] < 1 || buffer[2] > 12 || buffer[3] < 1 || buffer[3] > 31) return 0;
  if (memcmp(buffer + 12, dbf_zeros, 16) != 0 || buffer[30] != 0 || buffer[31] != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dbf.extension;
  return 1;
}

const file_kind file_kind_dbf = {
    "dbf", "DBase 3, prone to false positive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 0, register_dbf,
};
