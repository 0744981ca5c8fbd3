// Ghost images: a three-byte magic confirmed by fixed bytes at 8; no size
// of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

// Registered alone, so a buffer with only these three bytes still reaches header_check_gho, which
// then tests gho_fixed.
static const u8 gho_magic[3] = {0xFE, 0xEF, 0x01};
static const u8 gho_fixed[8] = {0x01, 0x01, 0, 0, 0, 0, 0, 0};

// Bytes 3 to 7 between the magic and this offset are not tested.
enum { GHO_FIXED_OFFSET = 8 };

void register_gho(kind_stats *stats) { sig_check_register(0, gho_magic, sizeof(gho_magic), header_check_gho, stats); }

int header_check_gho(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // One test covers both comparisons. The fixed bytes end at 8 + 8, so a buffer needs at least 16
  // bytes.
  if (buffer_size < GHO_FIXED_OFFSET + sizeof(gho_fixed))
    return 0;
  if (memcmp(buffer, gho_magic, sizeof(gho_magic)) != 0 ||
      memcmp(buffer + GHO_FIXED_OFFSET, gho_fixed, sizeof(gho_fixed)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_gho.extension;
  return 1;
}

const file_kind file_kind_gho = {"gho", "Ghost", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gho};
