// Reason songs: recognised by their opening text; no size of their own.
#include "carver/formats/recognisers.h"

// Sized to the 31 letters alone, the array holds no terminating NUL, so only the text itself is
// compared.
static const u8 rns_magic[31] = {
    'P', 'r', 'o', 'p', 'e', 'l', 'l', 'e', 'r', 'h', 'e', 'a', 'd', 's', ' ', 'R', 'e', 'a', 's', 'o', 'n',
    ' ', 'S', 'o', 'n', 'g', ' ', 'F', 'i', 'l', 'e'
};

void register_rns(kind_stats *stats) {
  sig_check_register(0, rns_magic, sizeof(rns_magic), header_check_rns, stats);
}

int header_check_rns(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The magic_at test repeats the registered signature; failing it returns before found is reset.
  if (!magic_at(buffer, buffer_size, 0, rns_magic, sizeof(rns_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_rns.extension;
  return 1;
}

const file_kind file_kind_rns = {
    "rns", "Reason Audio File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rns,
};
