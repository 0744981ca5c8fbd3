// PaperPort scans: the "ViGF" signature.
#include "carver/formats/recognisers.h"

static const u8 max_magic[4] = {'V', 'i', 'G', 'F'};

void register_max(kind_stats *stats) {
  sig_check_register(0, max_magic, sizeof(max_magic), header_check_max, stats);
}

// The four letters at offset 0 are the only test. The extension comes from the kind record, and no
// size or end is set.
int header_check_max(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, max_magic, sizeof(max_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_max.extension;
  return 1;
}

const file_kind file_kind_max = {"max", "PaperPort", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_max};
