// Personal Ancestral File databases: a signature.
#include "carver/formats/recognisers.h"

static const u8 paf_magic[11] = {'5', '0', '0', 0x00, '5', '0', '0', 0x00, 'P', 'A', 'F'};

// The whole 11-byte signature, null bytes included, is registered at offset 0.
void register_paf(kind_stats *stats) {
  sig_check_register(0, paf_magic, sizeof(paf_magic), header_check_paf, stats);
}

int header_check_paf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Only the signature is tested here; no field beyond it is read.
  if (!magic_at(buffer, buffer_size, 0, paf_magic, sizeof(paf_magic))) return 0;
  // The reset record gets only its extension, so no size or end rule is set for the carved file.
  file_recovery_reset(found);
  found->extension = file_kind_paf.extension;
  return 1;
}

const file_kind file_kind_paf = {"paf", "Personal Ancestral File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_paf};
