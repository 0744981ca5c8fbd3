// Ahnenblatt genealogy files: "dbf" and a zero byte, then "AHNENBLATT".
#include "carver/formats/recognisers.h"

static const u8 ahn_magic[10] = {'A', 'H', 'N', 'E', 'N', 'B', 'L', 'A', 'T', 'T'};

// The name is matched at offset 8, after the "dbf" prefix and its padding.
void register_ahn(kind_stats *stats) { sig_check_register(8, ahn_magic, sizeof(ahn_magic), header_check_ahn, stats); }

int header_check_ahn(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The name ends at byte 18, 8 plus its 10 bytes.
  if (buffer_size < 18) return 0;
  if (memcmp(buffer + 8, ahn_magic, sizeof(ahn_magic)) != 0) return 0;
  // Comparing four bytes takes in the literal's terminating zero, so "dbf" must be followed by a
  // zero byte.
  if (memcmp(buffer, "dbf", 4) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ahn.extension;
  return 1;
}

const file_kind file_kind_ahn = {
    "ahn", "Ahnenblatt", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ahn,
};
