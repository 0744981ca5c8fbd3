// Rollei pictures: the "DSC-Image" signature.
#include "carver/formats/recognisers.h"

// Nine-byte text signature at offset 0.
static const u8 rdc_magic[9] = {'D', 'S', 'C', '-', 'I', 'm', 'a', 'g', 'e'};

void register_rdc(kind_stats *stats) {
  sig_check_register(0, rdc_magic, sizeof(rdc_magic), header_check_rdc, stats);
}

// Accepts on the signature alone; after the reset found gets only its extension, with no size rule
// or further check.
int header_check_rdc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, rdc_magic, sizeof(rdc_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_rdc.extension;
  return 1;
}

const file_kind file_kind_rdc = {"rdc", "Rollei picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rdc};
