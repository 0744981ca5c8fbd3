// Macintosh PICT version 2 pictures: after the 512-byte file header, the
// picture's size, frame and header opcode; the size field holds only the
// low 16 bits of the size, which the file check uses to place the end.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 pct_magic[6] = {0x00, 0x11, 0x02, 0xFF, 0x0C, 0x00};

enum { PCT_AT = 512, PCT_HEADER_END = 548, PCT_SMALLEST = 527 };

void register_pct(kind_stats *stats) {
  sig_check_register(522, pct_magic, sizeof(pct_magic), header_check_pct, stats);
}

int header_check_pct(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 522, pct_magic, sizeof(pct_magic)) || buffer_size < PCT_HEADER_END) return 0;
  const u8 *p = buffer + PCT_AT;
  const u16 top = get_be16(p + 2), left = get_be16(p + 4), bottom = get_be16(p + 6), right = get_be16(p + 8);
  const u16 src_top = get_be16(p + 28), src_left = get_be16(p + 30), src_bottom = get_be16(p + 32),
            src_right = get_be16(p + 34);
  if (bottom < top || right < left) return 0;
  if (!((src_top <= src_bottom && src_left <= src_right) || (src_right <= src_bottom && src_left <= src_top))) return 0;
  if (top != 0 || left != 0 || src_left != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pct.extension;
  found->min_filesize = get_be16(p);
  found->file_check = file_check_pct;
  return 1;
}

void file_check_pct(file_recovery *rec) {
  if (rec->file_size <= PCT_SMALLEST || rec->file_size < rec->min_filesize) {
    rec->file_size = 0;
    return;
  }
  // The largest size not above the carved one whose low 16 bits are the
  // header's size field.
  rec->file_size -= (rec->file_size - rec->min_filesize) % 65536;
}

const file_kind file_kind_pct = {"pct", "Macintosh Picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pct};
