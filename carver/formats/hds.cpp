// Parallels disk images: recognised by their "WithoutFreeSpace" magic; no
// size of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 hds_magic[20] = {'W', 'i', 't', 'h', 'o', 'u', 't',  'F',  'r',  'e',
                                 'e', 'S', 'p', 'a', 'c', 'e', 0x02, 0x00, 0x00, 0x00};

void register_hds(kind_stats *stats) { sig_check_register(0, hds_magic, sizeof(hds_magic), header_check_hds, stats); }

// All 20 bytes must match, including the four after the text. After the reset only the extension
// is set, with no size or file check.
int header_check_hds(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(hds_magic) || memcmp(buffer, hds_magic, sizeof(hds_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_hds.extension;
  return 1;
}

const file_kind file_kind_hds = {"hds", "Parallels disk image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_hds};
