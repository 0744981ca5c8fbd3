// Pro/ENGINEER models: a text opening and the end marker followed by its
// line end.
#include "carver/formats/recognisers.h"

static const u8 prt_magic[12] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'P', 'A', 'R', 'T', ' '};

static const u8 prt_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

// The header check below sets this as the file check, so a carved model's size depends on where
// file_search_footer finds the 11-byte marker.
void file_check_prt(file_recovery *rec) { file_search_footer(rec, prt_footer, sizeof(prt_footer), 1); }

void register_prt(kind_stats *stats) {
  sig_check_register(0, prt_magic, sizeof(prt_magic), header_check_prt, stats);
}

int header_check_prt(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Only the 12-byte text opening at offset 0 is tested, its trailing space included.
  if (!magic_at(buffer, buffer_size, 0, prt_magic, sizeof(prt_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_prt.extension;
  // The header gives no size, so the end comes only from the footer search.
  found->file_check = file_check_prt;
  return 1;
}

const file_kind file_kind_prt = {"prt", "Pro/ENGINEER Model", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_prt};
