// FLAC audio: told by its stream marker; a file ends at the next header or
// at the kind's size limit.
#include "carver/formats/recognisers.h"

static const u8 flac_magic[] = {'f', 'L', 'a', 'C'};

int header_check_flac(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, flac_magic, sizeof(flac_magic)))
    return 0;
  return sig_accept(found, file_kind_flac.extension);
}

void register_flac(kind_stats *stats) {
  sig_check_register(0, flac_magic, sizeof(flac_magic), header_check_flac, stats);
}

const file_kind file_kind_flac = {
    "flac", "FLAC audio", 0, 104857600ULL, 1, 1, register_flac,
};
