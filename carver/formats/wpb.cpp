// OpenCanvas pictures: recognised by their magic; no size of their own.
#include "carver/formats/recognisers.h"

// "WPB2" followed by four zero bytes; the zeros make the match stricter than the four letters
// alone.
static const u8 wpb_magic[8] = {'W', 'P', 'B', '2', 0x00, 0x00, 0x00, 0x00};

void register_wpb(kind_stats *stats) {
  sig_check_register(0, wpb_magic, sizeof(wpb_magic), header_check_wpb, stats);
}

// The found record is reset and given only the extension; no data check, file check or size rule
// is set.
int header_check_wpb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wpb_magic, sizeof(wpb_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wpb.extension;
  return 1;
}

const file_kind file_kind_wpb = {"wpb", "OpenCanvas", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wpb};
