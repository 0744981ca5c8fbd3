// Pro/ENGINEER manufacturing files: a text opening and the end marker
// followed by its line end.
#include "carver/formats/recognisers.h"

static const u8 mfg_magic[16] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'M', 'F', 'G', '_', 'A', 'S', 'S', 'E', 'M'};

static const u8 mfg_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

// The 1 passed to file_search_footer keeps a single byte after the end marker, which is the line
// end that follows it.
void file_check_mfg(file_recovery *rec) { file_search_footer(rec, mfg_footer, sizeof(mfg_footer), 1); }

void register_mfg(kind_stats *stats) {
  sig_check_register(0, mfg_magic, sizeof(mfg_magic), header_check_mfg, stats);
}

// Only the 16-byte opening text at offset 0 is compared. The size is left to file_check_mfg, which
// looks for the closing marker.
int header_check_mfg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mfg_magic, sizeof(mfg_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mfg.extension;
  found->file_check = file_check_mfg;
  return 1;
}

const file_kind file_kind_mfg = {"mfg", "Pro/ENGINEER Manufacturing", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mfg};
