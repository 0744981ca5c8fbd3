// Reson sonar data: a binary start and the "[HEADER]" mark.
#include "carver/formats/recognisers.h"

// The 25 bytes are matched as one block, so the binary start and the bracketed mark must lie next
// to each other from offset 0.
static const u8 pds_magic[25] = {0x0C, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, '[', 'H', 'E', 'A', 'D', 'E', 'R', ']'};

void register_pds(kind_stats *stats) {
  sig_check_register(0, pds_magic, sizeof(pds_magic), header_check_pds, stats);
}

int header_check_pds(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Only this block is tested, and the record gets just its extension, so no size, data check or
  // file check is set.
  if (!magic_at(buffer, buffer_size, 0, pds_magic, sizeof(pds_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pds.extension;
  return 1;
}

const file_kind file_kind_pds = {"pds", "Reson - Sonar Data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pds};
