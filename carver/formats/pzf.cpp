// GraphPrism documents: a signature and an end mark.
#include "carver/formats/recognisers.h"

static const u8 pzf_magic[8] = {'P', 'C', 'F', 'F', 'G', 'R', 'A', '4'};

// The 17-byte end mark that file_check_pzf searches for.
static const u8 pzf_footer[17] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, '@'};

// Delegates the end search to file_search_footer with this mark and a last argument of 0.
void file_check_pzf(file_recovery *rec) { file_search_footer(rec, pzf_footer, sizeof(pzf_footer), 0); }

void register_pzf(kind_stats *stats) {
  sig_check_register(0, pzf_magic, sizeof(pzf_magic), header_check_pzf, stats);
}

int header_check_pzf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, pzf_magic, sizeof(pzf_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pzf.extension;
  // Only the file check is set, with no data check or size rule, so the end is found only through
  // the mark.
  found->file_check = file_check_pzf;
  return 1;
}

const file_kind file_kind_pzf = {"pzf", "GraphPrism 4", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pzf};
