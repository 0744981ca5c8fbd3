// Pro/ENGINEER tool paths: recognised by their opening text, and ended by
// the "#END_OF_UGC" line.
#include "carver/formats/recognisers.h"

static const u8 tph_magic[20] = {
    '#', 'U', 'G', 'C', ':', '2', ' ', 'M', 'F', 'G', '_', 'T', 'O', 'O', 'L', '_', 'P', 'A', 'T', 'H'
};
static const u8 tph_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

void register_tph(kind_stats *stats) {
  // Registers the 20-byte opening at offset 0, so that header_check_tph is called for blocks that
  // begin with it.
  sig_check_register(0, tph_magic, sizeof(tph_magic), header_check_tph, stats);
}

void file_check_tph(file_recovery *rec) { file_search_footer(rec, tph_footer, sizeof(tph_footer), 1); }

// Accepts only when the whole opening is at offset 0. The carved file is then cut by
// file_check_tph at the "#END_OF_UGC" footer.
int header_check_tph(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, tph_magic, sizeof(tph_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tph.extension;
  found->file_check = file_check_tph;
  return 1;
}

const file_kind file_kind_tph = {
    "tph", "Pro/ENGINEER ToolPath", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tph,
};
