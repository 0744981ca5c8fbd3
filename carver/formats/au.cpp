// Sun/NeXT audio: the data offset plus the data size give the size, unless
// the size is marked unknown.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 au_magic[4] = {'.', 's', 'n', 'd'};

enum { AU_UNKNOWN_SIZE = 0xFFFFFFFF, AU_MAX_ENCODING = 27, AU_MAX_CHANNELS = 256 };

void register_au(kind_stats *stats) { sig_check_register(0, au_magic, sizeof(au_magic), header_check_au, stats); }

int header_check_au(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 24 || memcmp(buffer, au_magic, sizeof(au_magic)) != 0) return 0;
  if (get_be32(buffer + 12) > AU_MAX_ENCODING || get_be32(buffer + 20) > AU_MAX_CHANNELS) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_au.extension;
  found->min_filesize = 111;
  const u32 data_size = get_be32(buffer + 8);
  // Summed in 64 bits: a 32-bit sum would wrap for data near 4 GiB and cut
  // the file to a few bytes.
  if (data_size != AU_UNKNOWN_SIZE) set_size_rule(found, static_cast<u64>(get_be32(buffer + 4)) + data_size);
  return 1;
}

const file_kind file_kind_au = {
    "au", "Sun/NeXT audio data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_au,
};
