// DjVu documents: the size of the outer FORM chunk gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 djv_magic[8] = {'A', 'T', '&', 'T', 'F', 'O', 'R', 'M'};

void register_djv(kind_stats *stats) { sig_check_register(0, djv_magic, sizeof(djv_magic), header_check_djv, stats); }

int header_check_djv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 12 bytes cover the eight-byte signature and the 32-bit chunk size.
  if (buffer_size < 12) return 0;
  if (memcmp(buffer, djv_magic, sizeof(djv_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_djv.extension;
  // The chunk size counts the bytes after its own field, so 12 is added; it is widened to u64
  // first so that 0xFFFFFFFF + 12 does not wrap. For example, 1000 gives 1012.
  set_size_rule(found, static_cast<u64>(get_be32(buffer + 8)) + 12);
  return 1;
}

// The limit is 209715200 bytes (200 MiB).
const file_kind file_kind_djv = {
    "djv", "DjVu", 0, 209715200ULL, 1, 1, register_djv,
};
