// QEMU copy-on-write images (qcow version 1 and qcow2 version 2).
#include "carver/formats/recognisers.h"

static const u8 cow_magic_v1[8] = {'Q', 'F', 'I', 0xFB, 0x00, 0x00, 0x00, 0x01};
static const u8 cow_magic_v2[8] = {'Q', 'F', 'I', 0xFB, 0x00, 0x00, 0x00, 0x02};

void register_cow(kind_stats *stats) {
  sig_check_register(0, cow_magic_v1, sizeof(cow_magic_v1), header_check_cow, stats);
  sig_check_register(0, cow_magic_v2, sizeof(cow_magic_v2), header_check_cow, stats);
}

// The size field of a version 1 header is the size of the virtual disk, not
// of the image file: a sparse image is far smaller, a full one larger. No
// size is taken from it, so an image is neither rejected nor cut by it.
int header_check_cow(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 32) return 0;
  if (memcmp(buffer, cow_magic_v1, sizeof(cow_magic_v1)) != 0 &&
      memcmp(buffer, cow_magic_v2, sizeof(cow_magic_v2)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_cow.extension;
  return 1;
}

const file_kind file_kind_cow = {
    "cow", "Qemu Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_cow,
};
