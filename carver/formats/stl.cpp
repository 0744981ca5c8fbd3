// Binary STL models: an 80-byte header, the triangle count and 50 bytes per
// triangle.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 stl_magic[6] = {'s', 'o', 'l', 'i', 'd', ' '};
static const u8 stl_blanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

void register_stl(kind_stats *stats) {
  sig_check_register(0, stl_magic, sizeof(stl_magic), header_check_stl, stats);
}

int header_check_stl(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, stl_magic, sizeof(stl_magic))) return 0;
  // A text STL also opens with "solid "; the binary one pads its header.
  if (!magic_at(buffer, buffer_size, 64, stl_blanks, sizeof(stl_blanks)) || buffer_size < 84) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_stl.extension;
  set_size_rule(found, 84 + 50 * static_cast<u64>(get_le32(buffer + 80)));
  return 1;
}

const file_kind file_kind_stl = {
    "stl", "Stereolithography CAD (Binary format)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_stl,
};
