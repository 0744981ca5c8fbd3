// Sony Vegas projects: a "riff" container sized by its header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 veg_magic[4] = {'r', 'i', 'f', 'f'};

void register_veg(kind_stats *stats) {
  sig_check_register(0, veg_magic, sizeof(veg_magic), header_check_veg, stats);
}

int header_check_veg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // At least 20 bytes are needed so the size field at offset 16 can be read; the magic is
  // lower-case "riff" and must match exactly.
  if (!magic_at(buffer, buffer_size, 0, veg_magic, sizeof(veg_magic)) || buffer_size < 20) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_veg.extension;
  // The little-endian 32-bit value at offset 16 is passed to set_size_rule as the file's size; for
  // example, bytes 00 10 00 00 give 4096.
  set_size_rule(found, get_le32(buffer + 16));
  return 1;
}

const file_kind file_kind_veg = {"veg", "Sony Vegas", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_veg};
