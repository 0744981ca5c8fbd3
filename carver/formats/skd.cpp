// AutoSketch drawings: recognised by their opening line; no size of their
// own.
#include "carver/formats/recognisers.h"

// The text ends in CR LF, so a copy whose first line ends in a bare LF is not recognised.
static const u8 skd_magic[29] = {
    'A', 'u', 't', 'o', 'S', 'k', 'e', 't', 'c', 'h', ' ', 'd', 'r', 'a', 'w', 'i', 'n', 'g', ' ', 'd', 'a',
    't', 'a', 'b', 'a', 's', 'e', '\r', '\n'
};

void register_skd(kind_stats *stats) {
  sig_check_register(0, skd_magic, sizeof(skd_magic), header_check_skd, stats);
}

int header_check_skd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // A block without the full 29-byte line returns 0 before found is reset.
  if (!magic_at(buffer, buffer_size, 0, skd_magic, sizeof(skd_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_skd.extension;
  return 1;
}

const file_kind file_kind_skd = {
    "skd", "AutoSketch drawing", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_skd,
};
