// Files packed by the MS compress tool (SZDD).
#include "carver/formats/recognisers.h"

static const u8 cp_magic[9] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, '\'', '3', 'A'};

// Registered at offset 0 with all nine signature bytes.
void register_cp(kind_stats *stats) { sig_check_register(0, cp_magic, sizeof(cp_magic), header_check_cp, stats); }

int header_check_cp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Nine bytes is exactly the signature; nothing past it is checked.
  if (buffer_size < 9) return 0;
  if (memcmp(buffer, cp_magic, sizeof(cp_magic)) != 0) return 0;
  file_recovery_reset(found);
  // The extension is written as a literal, spelled the same as the kind's name.
  found->extension = "cp_";
  return 1;
}

const file_kind file_kind_cp = {
    "cp_", "MS compress file (SZDD)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_cp,
};
