// Pro/ENGINEER drawings: text that ends a line after "#END_OF_UGC".
#include "carver/formats/recognisers.h"

// The array has exactly 14 bytes and no terminator, so sizeof gives the length of the text alone.
static const u8 drw_magic[14] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'D', 'R', 'A', 'W', 'I', 'N', 'G'};
static const u8 drw_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

void register_drw(kind_stats *stats) { sig_check_register(0, drw_magic, sizeof(drw_magic), header_check_drw, stats); }

int header_check_drw(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The length is tested before memcmp, so a short buffer is rejected without being read past its
  // end.
  if (buffer_size < sizeof(drw_magic) || memcmp(buffer, drw_magic, sizeof(drw_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_drw.extension;
  // No end is set here: the carve is cut later by file_check_drw.
  found->file_check = file_check_drw;
  return 1;
}

// The end is placed at the "#END_OF_UGC" footer through file_search_footer.
void file_check_drw(file_recovery *rec) { file_search_footer(rec, drw_footer, sizeof(drw_footer), 1); }

const file_kind file_kind_drw = {
    "drw", "Pro/ENGINEER Drawing", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_drw,
};
