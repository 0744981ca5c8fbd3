// Minolta raw pictures: the size of the header blocks plus the packed
// image data.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 mrw_magic[4] = {0x00, 'M', 'R', 'M'};

void register_mrw(kind_stats *stats) {
  sig_check_register(0, mrw_magic, sizeof(mrw_magic), header_check_mrw, stats);
}

int header_check_mrw(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mrw_magic, sizeof(mrw_magic))) return 0;
  static const u8 prd[4] = {0x00, 'P', 'R', 'D'};
  if (!magic_at(buffer, buffer_size, 8, prd, sizeof(prd)) || buffer_size < 33) return 0;
  // Image data: height x width x bits per sample, rounded up to whole bytes.
  const u64 bits = static_cast<u64>(get_be16(buffer + 24)) * get_be16(buffer + 26) * buffer[32];
  const u64 size = static_cast<u64>(get_be32(buffer + 4)) + 8 + (bits + 7) / 8;
  file_recovery_reset(found);
  found->extension = file_kind_mrw.extension;
  set_size_rule(found, size);
  return 1;
}

const file_kind file_kind_mrw = {"mrw", "Minolta Raw picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mrw};
