// FileMaker Pro 7 databases: the FileMaker 5 header with "HBAM7" from the
// sixteenth byte on.
#include "carver/formats/recognisers.h"

// Twenty bytes compared at offset 0. The sixteenth byte is where this magic parts from fp5_magic,
// so no FileMaker 5 file matches it.
static const u8 fp7_magic[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
                               0x00, 0x02, 0x00, 0x02, 0xC0, 'H',  'B',  'A',  'M',  '7'};

// Only the magic is tested. As with fp5, nothing sets a size, so the next header or the size limit
// ends the file.
int header_check_fp7(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fp7_magic, sizeof(fp7_magic)))
    return 0;
  return sig_accept(found, file_kind_fp7.extension);
}

void register_fp7(kind_stats *stats) {
  sig_check_register(0, fp7_magic, sizeof(fp7_magic), header_check_fp7, stats);
}

const file_kind file_kind_fp7 = {
    "fp7", "File Maker Pro", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fp7,
};
