// Agelong Tree / Abs0lute databases.
#include "carver/formats/recognisers.h"

static const u8 atd_magic[16] = {'A', 'B', 'S', '0', 'L', 'U', 'T', 'E', 'D', 'A', 'T', 'A', 'B', 'A', 'S', 'E'};

void register_atd(kind_stats *stats) { sig_check_register(0, atd_magic, sizeof(atd_magic), header_check_atd, stats); }

int header_check_atd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Sixteen bytes match the whole magic. Nothing else in the header is tested, so any buffer that
  // starts with that text is accepted.
  if (buffer_size < 16) return 0;
  if (memcmp(buffer, atd_magic, sizeof(atd_magic)) != 0) return 0;
  // No size rule or checks are set after the reset.
  file_recovery_reset(found);
  found->extension = file_kind_atd.extension;
  return 1;
}

const file_kind file_kind_atd = {
    "atd", "Agelong Tree Database/Abs0luteDatabase", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_atd,
};
