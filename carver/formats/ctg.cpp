// Canon catalogs: followed in the search space, never written.
#include "carver/formats/recognisers.h"

static const u8 ctg_magic[7] = {':', '\\', 'D', 'C', 'I', 'M', '\\'};

// Registered at offset 1 because the text starts after one leading byte; the check compares from
// buffer + 1 to match.
void register_ctg(kind_stats *stats) { sig_check_register(1, ctg_magic, sizeof(ctg_magic), header_check_ctg, stats); }

int header_check_ctg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Eight bytes cover the leading byte plus the seven-byte signature.
  if (buffer_size < 8) return 0;
  if (memcmp(buffer + 1, ctg_magic, sizeof(ctg_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ctg.extension;
  return 1;
}

const file_kind file_kind_ctg = {
    "ctg", "Canon catalog", 0, 4634ULL, 0, 1, register_ctg,
};
