// ISO 9660 images: the primary volume descriptor at 32 KiB holds the volume
// size and the block size twice, in both byte orders; the image is sized
// only when both copies agree.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 iso_magic[6] = {0x01, 'C', 'D', '0', '0', '1'};

enum {
  ISO_MAGIC_OFFSET = 32768,
  ISO_MIN_BUFFER = 33280,
  ISO_BLOCKS_LE = 32848,
  ISO_BLOCKS_BE = 32852,
  ISO_BLOCK_SIZE_LE = 32896,
  ISO_BLOCK_SIZE_BE = 32898,
};

void register_iso(kind_stats *stats) {
  sig_check_register(ISO_MAGIC_OFFSET, iso_magic, sizeof(iso_magic), header_check_iso, stats);
}

int header_check_iso(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < ISO_MIN_BUFFER || memcmp(buffer + ISO_MAGIC_OFFSET, iso_magic, sizeof(iso_magic)) != 0)
    return 0;
  const u32 blocks = get_le32(buffer + ISO_BLOCKS_LE);
  const u16 block_size = get_le16(buffer + ISO_BLOCK_SIZE_LE);
  const bool agree = blocks == get_be32(buffer + ISO_BLOCKS_BE) && block_size == get_be16(buffer + ISO_BLOCK_SIZE_BE);
  file_recovery_reset(found);
  found->extension = file_kind_iso.extension;
  if (agree) {
    found->calculated_file_size = static_cast<u64>(blocks) * block_size;
    found->data_check = data_check_calc_size;
    found->file_check = file_check_calc_size;
  }
  return 1;
}

const file_kind file_kind_iso = {"iso", "ISO", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_iso};
