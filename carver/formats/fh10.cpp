// Macromedia FreeHand 10 drawings.
#include "carver/formats/recognisers.h"

// The 36-byte signature, compared at offset 0 both by the registration below and by
// header_check_fh10; it ends in the text "FreeHand10".
static const u8 fh10_magic[] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02,
                                0x00, 0x14, 0x1C, 0x01, 0x16, 0x00, 0x02, 0x00, 0x08, 0x1C, 0x01, 0x1E,
                                0x00, 0x0A, 'F',  'r',  'e',  'e',  'H',  'a',  'n',  'd',  '1',  '0'};

int header_check_fh10(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fh10_magic, sizeof(fh10_magic)))
    return 0;
  sig_accept(found, file_kind_fh10.extension);
  // No size rule or file check is set, so a recovery ends at the next header or at
  // FILE_KIND_DEFAULT_MAX_SIZE; it may not be shorter than 4096 bytes.
  found->min_filesize = 4096;
  return 1;
}

void register_fh10(kind_stats *stats) {
  sig_check_register(0, fh10_magic, sizeof(fh10_magic), header_check_fh10, stats);
}

const file_kind file_kind_fh10 = {
    "fh10", "Macromedia Freehand 10", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fh10,
};
