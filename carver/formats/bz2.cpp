// bzip2 streams: "BZh", a block-size digit and the block magic "1AY&SY".
#include "carver/formats/recognisers.h"

static const u8 bz2_magic[3] = {'B', 'Z', 'h'};

void register_bz2(kind_stats *stats) { sig_check_register(0, bz2_magic, sizeof(bz2_magic), header_check_bz2, stats); }

int header_check_bz2(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 10) return 0;
  if (memcmp(buffer, bz2_magic, sizeof(bz2_magic)) != 0) return 0;
  // Byte 3 only has to be at or above 0x30, then "1AY&SY" must follow at bytes 4 to 9, which is
  // why ten bytes are needed.
  if (buffer[3] < 0x30 || memcmp(buffer + 4, "1AY&SY", 6) != 0) return 0;
  // No size or checks are set, since nothing in these ten bytes gives a length.
  file_recovery_reset(found);
  found->extension = file_kind_bz2.extension;
  return 1;
}

const file_kind file_kind_bz2 = {
    "bz2", "bzip2 compressed data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_bz2,
};
