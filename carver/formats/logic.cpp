// Apple Logic Studio projects: a 12-byte signature.
#include "carver/formats/recognisers.h"

static const u8 logic_magic[12] = {0xAB, 0xC0, 'G', 0x13, 0x05, 0x17, 0x00, 0x15, 0x00, 0x04, 0x00, '$'};

// The signature is registered at offset 0, the same place header_check_logic tests it.
void register_logic(kind_stats *stats) {
  sig_check_register(0, logic_magic, sizeof(logic_magic), header_check_logic, stats);
}

// Accepts on the 12-byte signature at offset 0 alone. No minimum size, size rule or end check is
// set, so the end of the file is left to the defaults that file_recovery_reset puts in place.
int header_check_logic(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, logic_magic, sizeof(logic_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_logic.extension;
  return 1;
}

const file_kind file_kind_logic = {"logic", "Apple Logic Studio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_logic};
