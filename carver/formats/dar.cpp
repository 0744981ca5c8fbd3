// dar archives: 00 00 00 7B and the archive's flag letters.
#include "carver/formats/recognisers.h"

static const u8 dar_magic[4] = {0x00, 0x00, 0x00, '{'};

void register_dar(kind_stats *stats) { sig_check_register(0, dar_magic, sizeof(dar_magic), header_check_dar, stats); }

int header_check_dar(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 16 bytes reach both flag bytes at offsets 14 and 15.
  if (buffer_size < 16) return 0;
  if (memcmp(buffer, dar_magic, sizeof(dar_magic)) != 0) return 0;
  // The four-byte signature alone is weak, so byte 14 must be N or T and byte 15 must be N or S.
  if ((buffer[14] != 'N' && buffer[14] != 'T') || (buffer[15] != 'N' && buffer[15] != 'S')) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_dar.extension;
  return 1;
}

const file_kind file_kind_dar = {
    "dar", "dar archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_dar,
};
