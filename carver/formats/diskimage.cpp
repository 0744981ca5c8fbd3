// SunPCI disk images.
#include "carver/formats/recognisers.h"

static const u8 diskimage_magic[4] = {'S', 'P', 'C', 'I'};

void register_diskimage(kind_stats *stats) {
  // The signature sits at offset 12, so it is registered there and compared at buffer + 12, and 16
  // bytes are needed.
  sig_check_register(12, diskimage_magic, sizeof(diskimage_magic), header_check_diskimage, stats);
}

int header_check_diskimage(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 16) return 0;
  if (memcmp(buffer + 12, diskimage_magic, sizeof(diskimage_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_diskimage.extension;
  // Only the extension is set; no size rule or file_check is given.
  return 1;
}

const file_kind file_kind_diskimage = {
    "diskimage", "SunPCI Disk Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_diskimage,
};
