// XV thumbnails: recognised by their "P7 332" line; no size of their own.
#include "carver/formats/recognisers.h"

// The newline is part of the 7 bytes, so a line with anything after 332 does not match.
static const u8 xv_magic[7] = {'P', '7', ' ', '3', '3', '2', '\n'};

void register_xv(kind_stats *stats) {
  sig_check_register(0, xv_magic, sizeof(xv_magic), header_check_xv, stats);
}

int header_check_xv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, xv_magic, sizeof(xv_magic))) return 0;
  file_recovery_reset(found);
  // Only the extension is set: no file check or size rule is added.
  found->extension = file_kind_xv.extension;
  return 1;
}

const file_kind file_kind_xv = {"xv", "XV thumbnail image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_xv};
