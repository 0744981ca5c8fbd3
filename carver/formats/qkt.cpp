// Apple QuickTake 100 pictures: the "qktk" signature.
#include "carver/formats/recognisers.h"

static const u8 qkt_magic[8] = {'q', 'k', 't', 'k', 0x00, 0x00, 0x00, 0x08};

void register_qkt(kind_stats *stats) {
  sig_check_register(0, qkt_magic, sizeof(qkt_magic), header_check_qkt, stats);
}

// Accepts on the 8-byte signature at 0 alone, with no size rule or further check.
int header_check_qkt(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, qkt_magic, sizeof(qkt_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_qkt.extension;
  return 1;
}

// Files of this kind are capped at 1073741824 bytes, that is 1 GiB, not the default maximum.
const file_kind file_kind_qkt = {"qkt", "Apple QuickTake 100", 0, 1073741824, 1, 1, register_qkt};
