// lzop archives: their 9-byte signature.
#include "carver/formats/recognisers.h"

static const u8 lzo_magic[9] = {0x89, 'L', 'Z', 'O', 0x00, 0x0D, 0x0A, 0x1A, 0x0A};

void register_lzo(kind_stats *stats) {
  sig_check_register(0, lzo_magic, sizeof(lzo_magic), header_check_lzo, stats);
}

// Accepts on the 9-byte signature at offset 0 and sets only the extension. No size rule or end
// check is given, so the default limits apply.
int header_check_lzo(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, lzo_magic, sizeof(lzo_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_lzo.extension;
  return 1;
}

const file_kind file_kind_lzo = {"lzo", "lzo archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_lzo};
