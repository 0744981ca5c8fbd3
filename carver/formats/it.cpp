// Impulse Tracker modules: recognised by their "IMPM" magic; no size of
// their own.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 it_magic[4] = {'I', 'M', 'P', 'M'};

void register_it(kind_stats *stats) { sig_check_register(0, it_magic, sizeof(it_magic), header_check_it, stats); }

int header_check_it(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(it_magic) || memcmp(buffer, it_magic, sizeof(it_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_it.extension;
  return 1;
}

const file_kind file_kind_it = {"it", "Impulse Tracker", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_it};
