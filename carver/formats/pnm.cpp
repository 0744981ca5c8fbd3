// Netpbm images (PBM, PGM, PPM, plain and raw) that open with a comment
// line; the magic number names the extension.
#include "carver/formats/recognisers.h"

enum { PNM_MAGIC = 5 };

static const u8 pnm_magic[6][PNM_MAGIC] = {
    {'P', '1', '\n', '#', ' '}, {'P', '2', '\n', '#', ' '}, {'P', '3', '\n', '#', ' '},
    {'P', '4', '\n', '#', ' '}, {'P', '5', '\n', '#', ' '}, {'P', '6', '\n', '#', ' '},
};

void register_pnm(kind_stats *stats) {
  for (const u8 *magic : pnm_magic) sig_check_register(0, magic, PNM_MAGIC, header_check_pnm, stats);
}

int header_check_pnm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  static const char *const extensions[6] = {"pbm", "pgm", "ppm", "pbm", "pgm", "ppm"};
  for (u32 i = 0; i < 6; i++) {
    if (!magic_at(buffer, buffer_size, 0, pnm_magic[i], PNM_MAGIC)) continue;
    file_recovery_reset(found);
    found->extension = extensions[i];
    return 1;
  }
  return 0;
}

const file_kind file_kind_pnm = {"pnm", "Netpbm (PBM/PGM/PPM)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pnm};
