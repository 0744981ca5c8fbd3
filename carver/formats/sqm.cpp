// Windows Live Messenger logs: recognised by their magic; no size of their
// own.
#include "carver/formats/recognisers.h"

static const u8 sqm_magic[6] = {'M', 'S', 'Q', 'M', 'x', 0x00};

void register_sqm(kind_stats *stats) {
  sig_check_register(0, sqm_magic, sizeof(sqm_magic), header_check_sqm, stats);
}

int header_check_sqm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sqm_magic, sizeof(sqm_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_sqm.extension;
  return 1;
}

const file_kind file_kind_sqm = {
    "sqm", "Windows Live Messenger Log File", 0, 104857600ULL, 1, 1, register_sqm,
};
