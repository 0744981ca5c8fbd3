// Flash movies, plain ("FWS") or zlib-compressed ("CWS", saved as "swc"),
// sized by the length in their header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 swf_magic_cws[3] = {'C', 'W', 'S'};
static const u8 swf_magic_fws[3] = {'F', 'W', 'S'};

void register_swf(kind_stats *stats) {
  sig_check_register(0, swf_magic_cws, sizeof(swf_magic_cws), header_check_swf, stats);
  sig_check_register(0, swf_magic_fws, sizeof(swf_magic_fws), header_check_swf, stats);
}

int header_check_swf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 9) return 0;
  const u8 version = buffer[3];
  const char *extension;
  // Compression came with version 6; its stream opens with a deflate byte.
  if (magic_at(buffer, buffer_size, 0, swf_magic_cws, sizeof(swf_magic_cws)) && version >= 6 && version <= 20 &&
      (buffer[8] & 0x0F) == 8)
    extension = "swc";
  else if (magic_at(buffer, buffer_size, 0, swf_magic_fws, sizeof(swf_magic_fws)) && version >= 1 && version <= 20)
    extension = file_kind_swf.extension;
  else
    return 0;
  file_recovery_reset(found);
  found->extension = extension;
  set_size_rule(found, get_le32(buffer + 4));
  return 1;
}

const file_kind file_kind_swf = {
    "swf", "Macromedia Flash (Compiled)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_swf,
};
