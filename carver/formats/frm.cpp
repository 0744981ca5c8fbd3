// Pro/ENGINEER drawing forms: text files that end with "#END_OF_UGC".
#include "carver/formats/recognisers.h"

// Compared at offset 0 only.
static const u8 frm_magic[] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'D', 'W', 'G', 'F', 'O', 'R', 'M'};
static const u8 frm_footer[] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

// file_search_footer looks for frm_footer, so the recovered text stops at its closing marker
// instead of running on.
void file_check_frm(file_recovery *rec) {
  file_search_footer(rec, frm_footer, sizeof(frm_footer), 1);
}

int header_check_frm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, frm_magic, sizeof(frm_magic)))
    return 0;
  sig_accept(found, file_kind_frm.extension);
  // Without this file check, nothing would look for frm_footer and the file would end only at the
  // next header or the size limit.
  found->file_check = file_check_frm;
  return 1;
}

void register_frm(kind_stats *stats) {
  sig_check_register(0, frm_magic, sizeof(frm_magic), header_check_frm, stats);
}

const file_kind file_kind_frm = {
    "frm", "Pro/ENGINEER Drawing Form", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_frm,
};
