// Zope object databases: recognised by their "FS21" magic; no size of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 fs_magic[4] = {'F', 'S', '2', '1'};

void register_fs(kind_stats *stats) { sig_check_register(0, fs_magic, sizeof(fs_magic), header_check_fs, stats); }

int header_check_fs(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(fs_magic) || memcmp(buffer, fs_magic, sizeof(fs_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_fs.extension;
  return 1;
}

const file_kind file_kind_fs = {"fs", "Zope", 0, 209715200ULL, 1, 1, register_fs};
