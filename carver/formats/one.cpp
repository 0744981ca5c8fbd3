// OneNote sections: a 16-byte file type and the size at 196.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 one_magic[16] = {0xE4, 'R', 0x5C, '{', 0x8C, 0xD8, 0xA7, 'M', 0xAE, 0xB1, 'S', 'x', 0xD0, ')', 0x96, 0xD3};

void register_one(kind_stats *stats) {
  sig_check_register(0, one_magic, sizeof(one_magic), header_check_one, stats);
}

int header_check_one(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, one_magic, sizeof(one_magic))) return 0;
  if (buffer_size < 200) return 0;
  // The size field is signed: a negative one is no size.
  const int32_t size = static_cast<int32_t>(get_le32(buffer + 196));
  if (size < 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_one.extension;
  found->min_filesize = 200;
  set_size_rule(found, static_cast<u64>(size));
  return 1;
}

const file_kind file_kind_one = {"one", "Microsoft OneNote", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_one};
