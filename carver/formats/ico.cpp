// Windows icons holding a single image: the directory entry's fields are
// checked against their few allowed values, and the image's offset plus its
// size give the file's size.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ico_magic[6] = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00};

enum { ICO_HEADER_SIZE = 22 };

void register_ico(kind_stats *stats) { sig_check_register(0, ico_magic, sizeof(ico_magic), header_check_ico, stats); }

int header_check_ico(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < ICO_HEADER_SIZE)
    return 0;
  if (get_le16(buffer) != 0 || get_le16(buffer + 2) != 1 || get_le16(buffer + 4) != 1)
    return 0;
  if (buffer[9] != 0 && buffer[9] != 0xFF)
    return 0;
  const u16 planes = get_le16(buffer + 10);
  if (planes > 1)
    return 0;
  // Width and height are equal, and 0 stands for 256 pixels: refused.
  if (buffer[6] != buffer[7] || buffer[6] < 16)
    return 0;
  const u16 bits = get_le16(buffer + 12);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 32)
    return 0;
  const u32 image_size = get_le32(buffer + 14);
  const u32 image_offset = get_le32(buffer + 18);
  if (image_offset < ICO_HEADER_SIZE)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ico.extension;
  found->calculated_file_size = static_cast<u64>(image_size) + image_offset;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_ico = {"ico", "Windows Icon", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ico};
