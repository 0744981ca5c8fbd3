// Flash video: the "FLV" header of version 1 with its audio and video flags;
// a file ends at the next header or at the kind's size limit.
#include "carver/formats/recognisers.h"

enum : u8 { FLV_FLAGS_OFFSET = 4, FLV_AUDIO = 4, FLV_VIDEO = 1 };

static const u8 flv_magic[] = {'F', 'L', 'V', 0x01};

int header_check_flv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, flv_magic, sizeof(flv_magic)) || buffer_size <= FLV_FLAGS_OFFSET)
    return 0;
  // Video, audio, or both; no other flag bits.
  const u8 flags = buffer[FLV_FLAGS_OFFSET];
  if (flags != FLV_VIDEO && flags != FLV_AUDIO && flags != (FLV_AUDIO | FLV_VIDEO))
    return 0;
  return sig_accept(found, file_kind_flv.extension);
}

void register_flv(kind_stats *stats) {
  sig_check_register(0, flv_magic, sizeof(flv_magic), header_check_flv, stats);
}

const file_kind file_kind_flv = {
    "flv", "Macromedia", 0, 209715200ULL, 1, 1, register_flv,
};
