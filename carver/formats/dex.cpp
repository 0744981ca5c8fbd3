// Dalvik executables: the file-size field of the header gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 dex_magic[4] = {'d', 'e', 'x', '\n'};

void register_dex(kind_stats *stats) { sig_check_register(0, dex_magic, sizeof(dex_magic), header_check_dex, stats); }

int header_check_dex(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 36 bytes reach the file-size field at offset 32.
  if (buffer_size < 36) return 0;
  if (memcmp(buffer, dex_magic, sizeof(dex_magic)) != 0) return 0;
  // Byte 7 must also be zero, a check beyond the four-byte signature.
  if (buffer[7] != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dex.extension;
  // The size is taken unsigned from the header: a field of 0x1000 gives a 4096-byte file.
  set_size_rule(found, get_le32(buffer + 32));
  return 1;
}

const file_kind file_kind_dex = {
    "dex", "Dalvik", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dex,
};
