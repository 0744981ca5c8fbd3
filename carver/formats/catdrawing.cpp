// CATIA drawings ("V5_CFV2" and two zero bytes).
#include "carver/formats/recognisers.h"

static const u8 catdrawing_magic[9] = {'V', '5', '_', 'C', 'F', 'V', '2', 0x00, 0x00};

void register_catdrawing(kind_stats *stats) {
  sig_check_register(0, catdrawing_magic, sizeof(catdrawing_magic), header_check_catdrawing, stats);
}

int header_check_catdrawing(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Nine bytes hold the text and its two zero bytes, and all nine must match.
  if (buffer_size < 9) return 0;
  if (memcmp(buffer, catdrawing_magic, sizeof(catdrawing_magic)) != 0) return 0;
  // No size rule or checks are set, so the reset record gets only the extension.
  file_recovery_reset(found);
  found->extension = file_kind_catdrawing.extension;
  return 1;
}

const file_kind file_kind_catdrawing = {
    "catdrawing", "CATIA", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_catdrawing,
};
