// Custom CAD-CAM drawings: a signature and a fixed word at 28.
#include "carver/formats/recognisers.h"

static const u8 mk5_magic[4] = {'6', 0xFF, 0xFF, 0xFF};

void register_mk5(kind_stats *stats) {
  sig_check_register(0, mk5_magic, sizeof(mk5_magic), header_check_mk5, stats);
}

// Two tests must both pass: the 4-byte signature at 0, then the fixed 4-byte word at 28.
int header_check_mk5(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mk5_magic, sizeof(mk5_magic))) return 0;
  static const u8 mark[4] = {0x00, 0x40, 0x1C, 0x46};
  // The word at 28 is checked only after the signature. Either mismatch returns 0 before `found`
  // is touched.
  if (!magic_at(buffer, buffer_size, 28, mark, sizeof(mark))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mk5.extension;
  return 1;
}

const file_kind file_kind_mk5 = {"mk5", "Custom CAD-CAM", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mk5};
