// Dump/Restore archives: the tape header's magic number at offset 24 and
// record type 1 (the tape label) at offset 0.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// Two accepted values at byte 24 that differ only in their first byte. Each one is registered on
// its own.
static const u8 dump_magic_0[] = {0x6B, 0xEA, 0x00, 0x00};
static const u8 dump_magic_1[] = {0x6C, 0xEA, 0x00, 0x00};

int header_check_dump(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 24, dump_magic_0, sizeof(dump_magic_0)) &&
      !magic_at(buffer, buffer_size, 24, dump_magic_1, sizeof(dump_magic_1)))
    return 0;
  // The record type at offset 0 is read little-endian and must be 1. It is read only after the
  // magic at byte 24 has matched.
  if (get_le32(buffer) != 1)
    return 0;
  return sig_accept(found, file_kind_dump.extension);
}

void register_dump(kind_stats *stats) {
  sig_check_register(24, dump_magic_0, sizeof(dump_magic_0), header_check_dump, stats);
  sig_check_register(24, dump_magic_1, sizeof(dump_magic_1), header_check_dump, stats);
}

// The maximum size is 8589934591, which is 2^33 - 1 bytes.
const file_kind file_kind_dump = {
    "dump", "Dump/Restore archive", 0, 8589934591ULL, 1, 1, register_dump,
};
