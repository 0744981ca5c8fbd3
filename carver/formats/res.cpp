// Visual Studio resource files: the empty first resource entry.
#include "carver/formats/recognisers.h"

// All fourteen bytes are matched at offset 0, zeros included, so only a file opening with this
// exact run is taken.
static const u8 res_magic[14] = {0x00, 0x00, 0x00, 0x00, ' ', 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};

void register_res(kind_stats *stats) {
  sig_check_register(0, res_magic, sizeof(res_magic), header_check_res, stats);
}

int header_check_res(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, res_magic, sizeof(res_magic))) return 0;
  file_recovery_reset(found);
  // Only the extension is set: the file ends at the next header, its size limit or the end of the
  // space.
  found->extension = file_kind_res.extension;
  return 1;
}

const file_kind file_kind_res = {"res", "Microsoft Visual Studio Resource file", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_res};
