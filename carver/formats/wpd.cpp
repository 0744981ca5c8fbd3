// Corel WordPerfect documents: a product-type check and the size in the
// header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 wpd_magic[4] = {0xFF, 'W', 'P', 'C'};

void register_wpd(kind_stats *stats) {
  sig_check_register(0, wpd_magic, sizeof(wpd_magic), header_check_wpd, stats);
}

int header_check_wpd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // At least 24 bytes are needed so the size field at offset 20 can be read.
  if (!magic_at(buffer, buffer_size, 0, wpd_magic, sizeof(wpd_magic)) || buffer_size < 24) return 0;
  // Bytes 16 and 17 must be 5 and 0; any other buffer that opens with 0xFF "WPC" is refused.
  if (buffer[16] != 5 || buffer[17] != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wpd.extension;
  // The minimum size of 24 covers the header bytes read here.
  found->min_filesize = 24;
  // The little-endian 32-bit value at offset 20 becomes the size rule.
  set_size_rule(found, get_le32(buffer + 20));
  return 1;
}

const file_kind file_kind_wpd = {"wpd", "Corel Documents", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wpd};
