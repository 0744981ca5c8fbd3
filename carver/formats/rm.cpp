// RealMedia files: recognised by their ".RMF" header; no size of their own.
#include "carver/formats/recognisers.h"

// The nine bytes reach past the ".RMF" text, so the bytes after it must match too.
static const u8 rm_magic[9] = {'.', 'R', 'M', 'F', 0x00, 0x00, 0x00, 0x12, 0x00};

void register_rm(kind_stats *stats) {
  sig_check_register(0, rm_magic, sizeof(rm_magic), header_check_rm, stats);
}

int header_check_rm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, rm_magic, sizeof(rm_magic))) return 0;
  file_recovery_reset(found);
  // Nothing but the extension is set; the header's own fields are not read.
  found->extension = file_kind_rm.extension;
  return 1;
}

const file_kind file_kind_rm = {"rm", "Real Audio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rm};
