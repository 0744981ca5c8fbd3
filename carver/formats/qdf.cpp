// Quicken data files: a 6-byte signature.
#include "carver/formats/recognisers.h"

// Six bytes, registered at offset 0.
static const u8 qdf_magic[6] = {0xAC, 0x9E, 0xBD, 0x8F, 0x00, 0x00};

void register_qdf(kind_stats *stats) {
  sig_check_register(0, qdf_magic, sizeof(qdf_magic), header_check_qdf, stats);
}

int header_check_qdf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Accepts on the signature alone; no field is read and no size rule or check is set.
  if (!magic_at(buffer, buffer_size, 0, qdf_magic, sizeof(qdf_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_qdf.extension;
  return 1;
}

const file_kind file_kind_qdf = {"qdf", "Quicken", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_qdf};
