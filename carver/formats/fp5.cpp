// FileMaker Pro 5 databases.
#include "carver/formats/recognisers.h"

// The fp7 magic shares the first 15 of these 16 bytes and differs at the sixteenth, so a buffer
// matches at most one of the two.
static const u8 fp5_magic[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01,
                               0x00, 0x05, 0x00, 0x02, 0x00, 0x02, 0xC0, 0x00};

// Accepts only on a full match. No size or file check is set, so the file ends at the next header
// or at the kind's size limit.
int header_check_fp5(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fp5_magic, sizeof(fp5_magic)))
    return 0;
  return sig_accept(found, file_kind_fp5.extension);
}

void register_fp5(kind_stats *stats) {
  sig_check_register(0, fp5_magic, sizeof(fp5_magic), header_check_fp5, stats);
}

const file_kind file_kind_fp5 = {
    "fp5", "File Maker Pro", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fp5,
};
