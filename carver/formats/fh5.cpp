// Macromedia FreeHand 5 drawings: the header gives the document's size,
// which a file may pass by at most 4 KiB.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The header must hold FH5_SIZE_OFFSET + 4 bytes before the size is read, so a buffer of 11 bytes
// is rejected even when the magic matches.
enum : u32 { FH5_MIN_SIZE = 4096, FH5_SLACK = 4096, FH5_SIZE_OFFSET = 8 };

static const u8 fh5_magic[] = {'A', 'G', 'D', '1', 0xBE, 0xB8, 0xBB, 0xCE};

// Lets the file run past calculated_file_size by at most FH5_SLACK bytes.
void file_check_fh5(file_recovery *rec) { file_check_size_slack(rec, FH5_SLACK); }

int header_check_fh5(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fh5_magic, sizeof(fh5_magic)) || buffer_size < FH5_SIZE_OFFSET + 4)
    return 0;
  // The document's size is a big-endian 32-bit value at offset 8. For example, bytes 00 01 00 00
  // give 65536.
  const u32 size = get_be32(buffer + FH5_SIZE_OFFSET);
  sig_accept(found, file_kind_fh5.extension);
  found->min_filesize = FH5_MIN_SIZE;
  // The header's size becomes calculated_file_size, which file_check_fh5 then measures the file
  // against.
  found->calculated_file_size = size;
  found->file_check = file_check_fh5;
  return 1;
}

void register_fh5(kind_stats *stats) {
  sig_check_register(0, fh5_magic, sizeof(fh5_magic), header_check_fh5, stats);
}

const file_kind file_kind_fh5 = {
    "fh5", "Macromedia Freehand 5", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fh5,
};
