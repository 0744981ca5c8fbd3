// PCX images: a one-byte signature, so the header's fields are checked
// against their few allowed values.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 pcx_magic[1] = {0x0A};

enum { PCX_HEADER = 128 };

void register_pcx(kind_stats *stats) {
  sig_check_register(0, pcx_magic, sizeof(pcx_magic), header_check_pcx, stats);
}

int header_check_pcx(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, pcx_magic, sizeof(pcx_magic)) || buffer_size < PCX_HEADER) return 0;
  const u8 version = buffer[1], encoding = buffer[2], bits = buffer[3];
  if (version > 5 || version == 1) return 0;
  if (encoding > 1) return 0;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return 0;
  if (buffer[62] != 0) return 0;
  // Window: x min <= x max and y min <= y max.
  if (get_le16(buffer + 4) > get_le16(buffer + 8) || get_le16(buffer + 6) > get_le16(buffer + 10)) return 0;
  const u16 bytes_per_line = get_le16(buffer + 64);
  if (bytes_per_line == 0 || bytes_per_line % 2 != 0) return 0;
  if (buffer[72] != 0 || buffer[73] != 0 || buffer[126] != 0 || buffer[127] != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pcx.extension;
  return 1;
}

const file_kind file_kind_pcx = {"pcx", "PCX bitmap image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pcx};
