// FontLab sources: recognised by their magic, and ended by their closing
// record.
#include "carver/formats/recognisers.h"

static const u8 vfb_magic[8] = {0x1A, 'W', 'L', 'F', '1', '0', 0x03, 0x00};
// Nine-byte closing record that file_check_vfb looks for to find where the file ends.
static const u8 vfb_footer[9] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

void register_vfb(kind_stats *stats) {
  sig_check_register(0, vfb_magic, sizeof(vfb_magic), header_check_vfb, stats);
}

// Installed as the file check by header_check_vfb; because the header gives no size, the end of
// the file comes only from this footer search.
void file_check_vfb(file_recovery *rec) { file_search_footer(rec, vfb_footer, sizeof(vfb_footer), 0); }

int header_check_vfb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The eight magic bytes at offset 0 are the only test.
  if (!magic_at(buffer, buffer_size, 0, vfb_magic, sizeof(vfb_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_vfb.extension;
  found->file_check = file_check_vfb;
  return 1;
}

const file_kind file_kind_vfb = {"vfb", "FontLab", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_vfb};
