// Microsoft cabinets of format 1.3: the cabinet size is in the header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 cab_magic[4] = {'M', 'S', 'C', 'F'};

void register_cab(kind_stats *stats) { sig_check_register(0, cab_magic, sizeof(cab_magic), header_check_cab, stats); }

int header_check_cab(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 26) return 0;
  if (memcmp(buffer, cab_magic, sizeof(cab_magic)) != 0) return 0;
  // The 16-bit little-endian value at 24 must be exactly 0x0103, and 26 bytes are needed to cover
  // it.
  if (get_le16(buffer + 24) != 0x0103) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_cab.extension;
  // The 32-bit cabinet size at offset 8 becomes the size rule, so the size can be at most 4 GiB -
  // 1.
  set_size_rule(found, get_le32(buffer + 8));
  return 1;
}

const file_kind file_kind_cab = {
    "cab", "Microsoft Cabinet archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_cab,
};
