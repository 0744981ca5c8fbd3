// Oracle export dumps.
#include "carver/formats/recognisers.h"

static const u8 dmp_magic[11] = {0x03, 0x00, 0x01, 'E', 'X', 'P', 'O', 'R', 'T', ':', 'V'};

// Registered at offset 0 with all eleven signature bytes.
void register_dmp(kind_stats *stats) { sig_check_register(0, dmp_magic, sizeof(dmp_magic), header_check_dmp, stats); }

int header_check_dmp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Eleven bytes is exactly the signature; nothing past it is checked.
  if (buffer_size < 11) return 0;
  if (memcmp(buffer, dmp_magic, sizeof(dmp_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dmp.extension;
  return 1;
}

const file_kind file_kind_dmp = {
    "dmp", "Oracle Dump (export)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dmp,
};
