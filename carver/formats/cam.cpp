// Casio QV digital camera pictures.
#include "carver/formats/recognisers.h"

static const u8 cam_magic[4] = {0x07, ' ', 'M', 'M'};

void register_cam(kind_stats *stats) { sig_check_register(0, cam_magic, sizeof(cam_magic), header_check_cam, stats); }

int header_check_cam(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Four bytes are the whole magic, and no other field is tested.
  if (buffer_size < 4) return 0;
  if (memcmp(buffer, cam_magic, sizeof(cam_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_cam.extension;
  return 1;
}

const file_kind file_kind_cam = {
    "cam", "Casio QV Digital Camera Image", 0, 10485760ULL, 1, 1, register_cam,
};
