// Unix ar archives; a Debian package is an ar archive whose first member is
// "debian-binary".
#include "carver/formats/recognisers.h"

static const u8 a_magic[8] = {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};

void register_a(kind_stats *stats) { sig_check_register(0, a_magic, sizeof(a_magic), header_check_a, stats); }

int header_check_a(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 14) return 0;
  if (memcmp(buffer, a_magic, sizeof(a_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = memcmp(buffer + 8, "debian", 6) == 0 ? "deb" : file_kind_a.extension;
  return 1;
}

const file_kind file_kind_a = {
    "a", "Unix Archive/Debian package", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_a,
};
