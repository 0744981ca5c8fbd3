// Contax raw pictures: a mark at 25.
#include "carver/formats/recognisers.h"

// Seven bytes expected at offset 25, not at the file start.
static const u8 raw_magic[7] = {'A', 'R', 'E', 'C', 'O', 'Y', 'K'};

void register_raw(kind_stats *stats) {
  sig_check_register(25, raw_magic, sizeof(raw_magic), header_check_raw, stats);
}

// The mark is tested at 25, its registration offset, and no other field is read.
int header_check_raw(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 25, raw_magic, sizeof(raw_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_raw.extension;
  return 1;
}

const file_kind file_kind_raw = {"raw", "Contax picture RAW", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_raw};
