// PowerTab scores: the "ptab" signature and a known version.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ptb_magic[4] = {'p', 't', 'a', 'b'};

void register_ptb(kind_stats *stats) {
  sig_check_register(0, ptb_magic, sizeof(ptb_magic), header_check_ptb, stats);
}

int header_check_ptb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ptb_magic, sizeof(ptb_magic))) return 0;
  if (buffer_size < 6) return 0;
  const u16 version = get_le16(buffer + 4);
  // Only versions 1 to 4, read little-endian at offset 4, are accepted; a value of 0 or of 5 and
  // above rejects the match.
  if (version < 1 || version > 4) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ptb.extension;
  return 1;
}

// Files of this kind are capped at 10485760 bytes, that is 10 MiB, instead of the default maximum.
const file_kind file_kind_ptb = {"ptb", "PowerTab", 0, 10485760, 1, 1, register_ptb};
