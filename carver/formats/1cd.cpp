// 1C:Enterprise 8 databases: the page count in the header gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 onec_magic[9] = {'1', 'C', 'D', 'B', 'M', 'S', 'V', '8', 0x08};

void register_1cd(kind_stats *stats) { sig_check_register(0, onec_magic, sizeof(onec_magic), header_check_1cd, stats); }

int header_check_1cd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Sixteen bytes are needed because the page count is read from bytes 12 to 15.
  if (buffer_size < 16) return 0;
  if (memcmp(buffer, onec_magic, sizeof(onec_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_1cd.extension;
  // The little-endian page count times 4096 gives the size, multiplied in 64 bits so it cannot
  // wrap; for example, 3 pages give 12288 bytes.
  set_size_rule(found, 4096ULL * get_le32(buffer + 12));
  return 1;
}

const file_kind file_kind_1cd = {
    "1cd", "Russian Finance 1C:Enterprise 8", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_1cd,
};
