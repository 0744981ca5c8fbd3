// Finale scores: a text opening and an end mark.
#include "carver/formats/recognisers.h"

// Matched in full at offset 0 by header_check_mus; its 18 bytes are also the min_filesize set
// there.
static const u8 mus_magic[18] = {'E', 'N', 'I', 'G', 'M', 'A', ' ', 'B', 'I', 'N', 'A', 'R', 'Y', ' ', 'F', 'I', 'L', 'E'};

static const u8 mus_footer[5] = {'-', '^', 'e', 'n', 'd'};

// The end is left to file_search_footer, given the five-byte end mark.
void file_check_mus(file_recovery *rec) { file_search_footer(rec, mus_footer, sizeof(mus_footer), 0); }

void register_mus(kind_stats *stats) {
  sig_check_register(0, mus_magic, sizeof(mus_magic), header_check_mus, stats);
}

int header_check_mus(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mus_magic, sizeof(mus_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mus.extension;
  found->min_filesize = 18;
  // The end-mark search is the only end rule set here; no size rule or data check is given.
  found->file_check = file_check_mus;
  return 1;
}

const file_kind file_kind_mus = {"mus", "Finale Music Score", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mus};
