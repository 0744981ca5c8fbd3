// Cubase song files (.all).
#include "carver/formats/recognisers.h"

static const u8 all_magic[8] = {0x00, 0x00, 0x00, 'H', 0x00, 0x00, 0x06, 0x04};

void register_all(kind_stats *stats) { sig_check_register(0, all_magic, sizeof(all_magic), header_check_all, stats); }

int header_check_all(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 8) return 0;
  if (memcmp(buffer, all_magic, sizeof(all_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_all.extension;
  // Matches shorter than 122 bytes are not kept.
  found->min_filesize = 122;
  return 1;
}

// Carving is capped at 52428800 bytes, 50 MiB, instead of the default maximum.
const file_kind file_kind_all = {
    "all", "Cubase Song file: .all", 0, 52428800ULL, 1, 1, register_all,
};
