// Guitar Pro 5 scores: recognised by their version text, ended after the
// fixed closing bytes of the last track.
#include <cstring>

#include "carver/formats/recognisers.h"

// The whole 23 bytes must match at offset 0; only then is file_check_gp5 set.
static const u8 gp5_magic[23] = {0x18, 'F', 'I', 'C', 'H', 'I', 'E', 'R', ' ', 'G', 'U', 'I',
                                 'T',  'A', 'R', ' ', 'P', 'R', 'O', ' ', 'v', '5', '.'};
// Thirteen fixed bytes that file_check_gp5 looks for to end the score.
static const u8 gp5_footer[13] = {0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0};

void register_gp5(kind_stats *stats) { sig_check_register(0, gp5_magic, sizeof(gp5_magic), header_check_gp5, stats); }

void file_check_gp5(file_recovery *rec) { file_search_footer(rec, gp5_footer, sizeof(gp5_footer), 0); }

int header_check_gp5(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The length test keeps memcmp from reading past a buffer shorter than the 23-byte magic.
  if (buffer_size < sizeof(gp5_magic) || memcmp(buffer, gp5_magic, sizeof(gp5_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_gp5.extension;
  found->file_check = file_check_gp5;
  return 1;
}

const file_kind file_kind_gp5 = {"gp5", "Guitar Pro 5", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gp5};
