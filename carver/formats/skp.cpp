// SketchUp models: recognised by the UTF-16 "SketchUp Model" after a
// marker; no size of their own.
#include "carver/formats/recognisers.h"

static const u8 skp_magic[32] = {
    0xFF, 0xFE, 0xFF, 0x0E, 'S', 0x00, 'k', 0x00, 'e', 0x00, 't', 0x00, 'c', 0x00, 'h', 0x00, 'U', 0x00, 'p',
    0x00, ' ', 0x00, 'M', 0x00, 'o', 0x00, 'd', 0x00, 'e', 0x00, 'l', 0x00
};

void register_skp(kind_stats *stats) {
  sig_check_register(0, skp_magic, sizeof(skp_magic), header_check_skp, stats);
}

int header_check_skp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, skp_magic, sizeof(skp_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_skp.extension;
  return 1;
}

const file_kind file_kind_skp = {"skp", "SketchUp", 0, 10485760ULL, 1, 1, register_skp};
