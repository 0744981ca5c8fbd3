// Lotus Notes databases: a 6-byte signature.
#include "carver/formats/recognisers.h"

// These six bytes are matched at offset 0 on registration and again in header_check_nsf.
static const u8 nsf_magic[6] = {0x1A, 0x00, 0x00, 0x04, 0x00, 0x00};

void register_nsf(kind_stats *stats) {
  sig_check_register(0, nsf_magic, sizeof(nsf_magic), header_check_nsf, stats);
}

int header_check_nsf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, nsf_magic, sizeof(nsf_magic))) return 0;
  file_recovery_reset(found);
  // Only the extension is set: there is no size rule, data check or file check.
  found->extension = file_kind_nsf.extension;
  return 1;
}

const file_kind file_kind_nsf = {"nsf", "Lotus Notes", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_nsf};
