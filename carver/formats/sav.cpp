// SPSS saved data: recognised by "$FL2"; no size of its own.
#include "carver/formats/recognisers.h"

// The digit belongs to the magic: another digit after "$FL" does not match.
static const u8 sav_magic[4] = {'$', 'F', 'L', '2'};

void register_sav(kind_stats *stats) {
  sig_check_register(0, sav_magic, sizeof(sav_magic), header_check_sav, stats);
}

int header_check_sav(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sav_magic, sizeof(sav_magic))) return 0;
  file_recovery_reset(found);
  // Only the extension is set, so the file runs to the next header, its size limit or the end of
  // the space.
  found->extension = file_kind_sav.extension;
  return 1;
}

const file_kind file_kind_sav = {
    "sav", "SPSS (Statistical Package for the Social Sciences) saved data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1,
    register_sav,
};
