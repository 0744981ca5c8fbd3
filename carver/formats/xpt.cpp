// XPCOM type libraries: sized by the big-endian file length in the header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 xpt_magic[16] = {'X', 'P', 'C', 'O', 'M', '\n', 'T', 'y', 'p', 'e', 'L', 'i', 'b', '\r', '\n', 0x1A};

void register_xpt(kind_stats *stats) {
  sig_check_register(0, xpt_magic, sizeof(xpt_magic), header_check_xpt, stats);
}

int header_check_xpt(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // At least 24 bytes are needed, since the size field occupies bytes 20 to 23.
  if (!magic_at(buffer, buffer_size, 0, xpt_magic, sizeof(xpt_magic)) || buffer_size < 24) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_xpt.extension;
  found->min_filesize = 65;
  // The big-endian 32-bit value at offset 20 is passed to set_size_rule as the file's length.
  set_size_rule(found, get_be32(buffer + 20));
  return 1;
}

const file_kind file_kind_xpt = {
    "xpt", "Mozilla XPCOM Type Library", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_xpt,
};
