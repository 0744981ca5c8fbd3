// RealAudio files: version 3 headers have no size; version 4 headers give
// the data size after a 40-byte header.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ra_magic[4] = {0x2E, 0x72, 0x61, 0xFD};

void register_ra(kind_stats *stats) {
  sig_check_register(0, ra_magic, sizeof(ra_magic), header_check_ra, stats);
}

int header_check_ra(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ra_magic, sizeof(ra_magic)) || buffer_size < 15 || buffer[4] != 0) return 0;
  if (buffer[5] == 3) {
    file_recovery_reset(found);
    found->extension = file_kind_ra.extension;
    return 1;
  }
  if (buffer[5] != 4 || memcmp(buffer + 8, "ra4", 3) != 0) return 0;
  // The size is signed: a negative one is no size.
  const int32_t size = static_cast<int32_t>(get_be32(buffer + 11));
  if (size < 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ra.extension;
  set_size_rule(found, static_cast<u64>(size) + 40);
  return 1;
}

const file_kind file_kind_ra = {"ra", "Real Audio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ra};
