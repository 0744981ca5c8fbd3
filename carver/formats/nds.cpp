// Nintendo DS ROM images: the start of the logo at 192.
#include "carver/formats/recognisers.h"

static const u8 nds_magic[6] = {'$', 0xFF, 0xAE, 'Q', 'i', 0x9A};

void register_nds(kind_stats *stats) {
  // Registered at offset 192, where header_check_nds matches it again.
  sig_check_register(192, nds_magic, sizeof(nds_magic), header_check_nds, stats);
}

int header_check_nds(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 192, nds_magic, sizeof(nds_magic))) return 0;
  file_recovery_reset(found);
  // Only the extension is set, so no size rule bounds the image.
  found->extension = file_kind_nds.extension;
  return 1;
}

const file_kind file_kind_nds = {"nds", "Nintendo DS Game ROM Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_nds};
