// Games Factory files: recognised by their "GAPP" magic; no size of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

// Six bytes compared at offset 0, by the signature table and again by header_check_gam.
static const u8 gam_magic[6] = {'G', 'A', 'P', 'P', 0x07, 0x02};

void register_gam(kind_stats *stats) { sig_check_register(0, gam_magic, sizeof(gam_magic), header_check_gam, stats); }

int header_check_gam(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The length test comes first, so memcmp never runs on a buffer shorter than the magic.
  if (buffer_size < sizeof(gam_magic) || memcmp(buffer, gam_magic, sizeof(gam_magic)) != 0)
    return 0;
  // Only the extension is set, so the file ends at the next header or at the kind's size limit.
  file_recovery_reset(found);
  found->extension = file_kind_gam.extension;
  return 1;
}

const file_kind file_kind_gam = {"gam", "Games Factory", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gam};
