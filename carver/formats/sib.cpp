// Sibelius scores: recognised by their opening text; no size of their own.
#include "carver/formats/recognisers.h"

// The 0x0F byte before the name is part of the magic, and the name is matched in capitals only.
static const u8 sib_magic[9] = {0x0F, 'S', 'I', 'B', 'E', 'L', 'I', 'U', 'S'};

void register_sib(kind_stats *stats) {
  sig_check_register(0, sib_magic, sizeof(sib_magic), header_check_sib, stats);
}

int header_check_sib(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sib_magic, sizeof(sib_magic))) return 0;
  file_recovery_reset(found);
  // No size is taken from the header; only the extension is recorded.
  found->extension = file_kind_sib.extension;
  return 1;
}

const file_kind file_kind_sib = {"sib", "Sibelius", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sib};
