// Wink projects: recognised by their magic; no size of their own.
#include "carver/formats/recognisers.h"

// "RPKWI" and then 0x02; all six bytes must match at offset 0.
static const u8 wnk_magic[6] = {'R', 'P', 'K', 'W', 'I', 0x02};

void register_wnk(kind_stats *stats) {
  sig_check_register(0, wnk_magic, sizeof(wnk_magic), header_check_wnk, stats);
}

// The magic alone is enough. No data check, file check or size rule is set, so nothing here limits
// the length of a Wink project.
int header_check_wnk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wnk_magic, sizeof(wnk_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wnk.extension;
  return 1;
}

const file_kind file_kind_wnk = {"wnk", "Wink", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wnk};
