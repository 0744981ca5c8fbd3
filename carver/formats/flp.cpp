// FL Studio projects: the "FLhd" header chunk, then the "FLdt" data chunk
// whose length sizes the file.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum : u32 { FLP_DATA_LENGTH = 18, FLP_HEADERS = 22 };

static const u8 flp_magic[] = {'F', 'L', 'h', 'd', 0x06, 0x00, 0x00, 0x00};

int header_check_flp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, flp_magic, sizeof(flp_magic)) || buffer_size < FLP_HEADERS)
    return 0;
  const u64 size = static_cast<u64>(get_le32(buffer + FLP_DATA_LENGTH)) + FLP_HEADERS;
  sig_accept(found, file_kind_flp.extension);
  set_size_rule(found, size);
  return 1;
}

void register_flp(kind_stats *stats) {
  sig_check_register(0, flp_magic, sizeof(flp_magic), header_check_flp, stats);
}

const file_kind file_kind_flp = {
    "flp", "Fruity Loop", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_flp,
};
