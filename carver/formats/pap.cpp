// Papyrus documents: the "PAP1" signature.
#include "carver/formats/recognisers.h"

static const u8 pap_magic[4] = {'P', 'A', 'P', '1'};

void register_pap(kind_stats *stats) {
  sig_check_register(0, pap_magic, sizeof(pap_magic), header_check_pap, stats);
}

int header_check_pap(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Only the four bytes at offset 0 are compared; nothing else in the header is checked.
  if (!magic_at(buffer, buffer_size, 0, pap_magic, sizeof(pap_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pap.extension;
  return 1;
}

// Every other kind in these files puts FILE_KIND_DEFAULT_MAX_SIZE in this field, but this one puts
// 1048576 (2^20) there.
const file_kind file_kind_pap = {"pap", "Papyrus word file", 0, 1048576, 1, 1, register_pap};
