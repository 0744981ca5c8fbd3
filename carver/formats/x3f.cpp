// Sigma/Foveon X3 raw pictures: "FOVb" and a rotation of a quarter turn.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 x3f_magic[4] = {'F', 'O', 'V', 'b'};

void register_x3f(kind_stats *stats) {
  sig_check_register(0, x3f_magic, sizeof(x3f_magic), header_check_x3f, stats);
}

int header_check_x3f(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // At least 40 bytes are needed to read the rotation at offset 36.
  if (!magic_at(buffer, buffer_size, 0, x3f_magic, sizeof(x3f_magic)) || buffer_size < 40) return 0;
  const u32 rotation = get_le32(buffer + 36);
  // Only the four quarter-turn values pass. A rotation of 90 stored big-endian (00 00 00 5A) reads
  // here as 0x5A000000 and is refused.
  if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) return 0;
  file_recovery_reset(found);
  // No size rule is set, so the header gives no length for the file.
  found->extension = file_kind_x3f.extension;
  return 1;
}

const file_kind file_kind_x3f = {
    "x3f", "Sigma/Foveon X3 raw picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_x3f,
};
