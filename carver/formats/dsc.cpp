// Nikon dsc files: followed through the search space but never written.
#include "carver/formats/recognisers.h"

static const u8 dsc_magic[] = {'M', 'L', 'T'};

int header_check_dsc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 588, dsc_magic, sizeof(dsc_magic)))
    return 0;
  // The check reads past the first sector.
  if (buffer_size < 1024)
    return 0;
  return sig_accept(found, file_kind_dsc.extension);
}

void register_dsc(kind_stats *stats) {
  sig_check_register(588, dsc_magic, sizeof(dsc_magic), header_check_dsc, stats);
}

const file_kind file_kind_dsc = {
    "dsc", "Nikon dsc", 0, FILE_KIND_DEFAULT_MAX_SIZE, 0, 1, register_dsc,
};
