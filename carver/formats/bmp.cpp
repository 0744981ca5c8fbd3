// BMP pictures: the file size is in the file header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 bmp_magic[2] = {'B', 'M'};

void register_bmp(kind_stats *stats) { sig_check_register(0, bmp_magic, sizeof(bmp_magic), header_check_bmp, stats); }

// The DIB header sizes of the known bitmap header versions.
static bool bmp_dib_size_known(u8 size) {
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

int header_check_bmp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 18 || memcmp(buffer, bmp_magic, sizeof(bmp_magic)) != 0) return 0;
  // The declared file size is little-endian at offset 2 and becomes the size rule below.
  const u32 file_size = get_le32(buffer + 2);
  // Bytes 6 to 9 must be zero, and the pixel offset at 10 must fall below the declared size; with
  // a file size of 1078, an offset of 54 passes and an offset of 1078 does not.
  if (get_le32(buffer + 6) != 0 || !bmp_dib_size_known(buffer[14]) || buffer[15] != 0 || buffer[16] != 0 ||
      buffer[17] != 0 || get_le32(buffer + 10) >= file_size)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_bmp.extension;
  found->min_filesize = 65;
  set_size_rule(found, file_size);
  return 1;
}

const file_kind file_kind_bmp = {
    "bmp", "BMP bitmap image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_bmp,
};
