// StuffIt archives: recognised by "StuffIt"; no size of their own.
#include "carver/formats/recognisers.h"

// Case counts: only "StuffIt" spelt exactly so at offset 0 matches, with nothing after it
// compared.
static const u8 sit_magic[7] = {'S', 't', 'u', 'f', 'f', 'I', 't'};

void register_sit(kind_stats *stats) {
  sig_check_register(0, sit_magic, sizeof(sit_magic), header_check_sit, stats);
}

int header_check_sit(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sit_magic, sizeof(sit_magic))) return 0;
  file_recovery_reset(found);
  // With only the extension set, found keeps its reset state for everything else.
  found->extension = file_kind_sit.extension;
  return 1;
}

const file_kind file_kind_sit = {"sit", "StuffIt Archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sit};
