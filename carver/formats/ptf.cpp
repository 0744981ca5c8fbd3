// Pro Tools sessions: their bit-string signature.
#include "carver/formats/recognisers.h"

// The whole 19-byte array is the signature, registered at offset 0 and checked again by magic_at;
// no other header field is read.
static const u8 ptf_magic[19] = {0x03, '0', '0', '1', '0', '1', '1', '1', '1', '0', '0', '1', '0', '1', '0', '1', '1', 0x00, 0x01};

void register_ptf(kind_stats *stats) {
  sig_check_register(0, ptf_magic, sizeof(ptf_magic), header_check_ptf, stats);
}

// Accepts on the signature alone and sets no size rule and no data or file check.
int header_check_ptf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ptf_magic, sizeof(ptf_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ptf.extension;
  return 1;
}

const file_kind file_kind_ptf = {"ptf", "Pro Tools session File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ptf};
