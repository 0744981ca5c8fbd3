// Game Maker projects: two magics, the second one naming the older "gmd"
// files; no size of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

// The two magics differ only at bytes 4 and 5, so a buffer matches at most one of them.
static const u8 gm6_magic[8] = {0x91, 0xD5, 0x12, 0x00, 0x58, 0x02, 0x00, 0x00};
static const u8 gmd_magic[8] = {0x91, 0xD5, 0x12, 0x00, 0xF4, 0x01, 0x00, 0x00};

// Both signatures call the same check, which compares again to learn which one matched.
void register_gm6(kind_stats *stats) {
  sig_check_register(0, gm6_magic, sizeof(gm6_magic), header_check_gm6, stats);
  sig_check_register(0, gmd_magic, sizeof(gmd_magic), header_check_gm6, stats);
}

int header_check_gm6(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // One length test serves both comparisons because the two magics are both 8 bytes long.
  if (buffer_size < sizeof(gm6_magic))
    return 0;
  const char *extension;
  // A gm6_magic match takes the kind's own extension. A gmd_magic match takes the literal "gmd",
  // which has no file_kind of its own.
  if (memcmp(buffer, gm6_magic, sizeof(gm6_magic)) == 0)
    extension = file_kind_gm6.extension;
  else if (memcmp(buffer, gmd_magic, sizeof(gmd_magic)) == 0)
    extension = "gmd";
  else
    return 0;
  file_recovery_reset(found);
  found->extension = extension;
  return 1;
}

const file_kind file_kind_gm6 = {"gm6", "Game Maker", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gm6};
