// Fujifilm raw pictures: their text signature.
#include "carver/formats/recognisers.h"

// Registered at offset 0 and rechecked by magic_at in the header check.
static const u8 raf_magic[16] = {'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '};

void register_raf(kind_stats *stats) {
  sig_check_register(0, raf_magic, sizeof(raf_magic), header_check_raf, stats);
}

// Accepts on the 16-byte text signature at 0 alone; no size is read, so no size rule or data or
// file check is set.
int header_check_raf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, raf_magic, sizeof(raf_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_raf.extension;
  return 1;
}

const file_kind file_kind_raf = {"raf", "Raw Fujifilm picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_raf};
