// Mind Your Own Business files: a mark at 2510 and the size at the start.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 myo_magic[6] = {'F', 'C', '!', 'D', 'E', 'F'};

void register_myo(kind_stats *stats) {
  // The signature lies 2510 bytes into the file, so it is registered at that offset and checked
  // there again.
  sig_check_register(2510, myo_magic, sizeof(myo_magic), header_check_myo, stats);
}

int header_check_myo(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 2510, myo_magic, sizeof(myo_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_myo.extension;
  // The size is the little-endian 32-bit value at offset 0 plus one; 0x1000 there gives 4097
  // bytes.
  set_size_rule(found, static_cast<u64>(get_le32(buffer)) + 1);
  return 1;
}

const file_kind file_kind_myo = {"myo", "Mind Your Own Business", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_myo};
