// AppleSingle and AppleDouble files.
#include "carver/formats/recognisers.h"

static const u8 apple_magic[8] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00};

void register_apple(kind_stats *stats) {
  sig_check_register(0, apple_magic, sizeof(apple_magic), header_check_apple, stats);
}

int header_check_apple(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The test is only the eight registered bytes, so any buffer that starts with them is accepted.
  if (buffer_size < 8) return 0;
  if (memcmp(buffer, apple_magic, sizeof(apple_magic)) != 0) return 0;
  // No size or checks are set, so the record keeps what file_recovery_reset leaves, apart from the
  // extension.
  file_recovery_reset(found);
  found->extension = file_kind_apple.extension;
  return 1;
}

const file_kind file_kind_apple = {
    "apple", "AppleSingle/AppleDouble", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_apple,
};
