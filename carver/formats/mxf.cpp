// Material Exchange Format files: the header partition key.
#include "carver/formats/recognisers.h"

// This eleven-byte key is matched at offset 0 at registration and again in header_check_mxf.
static const u8 mxf_magic[11] = {0x06, 0x0E, '+', '4', 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};

void register_mxf(kind_stats *stats) {
  sig_check_register(0, mxf_magic, sizeof(mxf_magic), header_check_mxf, stats);
}

int header_check_mxf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mxf_magic, sizeof(mxf_magic))) return 0;
  // Only the extension is set after the reset: there is no size rule, data check or file check.
  file_recovery_reset(found);
  found->extension = file_kind_mxf.extension;
  return 1;
}

const file_kind file_kind_mxf = {"mxf", "Material Exchange Format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mxf};
