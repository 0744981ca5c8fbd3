// PKCS#12 key stores: a DER sequence of version 3 whose first content is
// PKCS#7 data; the outer length gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 pfx_magic[11] = {0x06, 0x09, '*', 0x86, 'H', 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

void register_pfx(kind_stats *stats) {
  // The type is registered at offset 11, past a 4-byte outer sequence header, the 5 version bytes
  // and the 2-byte inner length.
  sig_check_register(11, pfx_magic, sizeof(pfx_magic), header_check_pfx, stats);
}

int header_check_pfx(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 11, pfx_magic, sizeof(pfx_magic))) return 0;
  static const u8 sequence[2] = {0x30, 0x82};
  static const u8 version[5] = {0x02, 0x01, 0x03, 0x30, 0x82};
  // Both sequences must use the two-byte long length form (0x82), so bytes 2 and 3 hold the outer
  // length. Bytes 4 to 6 are the integer 3.
  if (!magic_at(buffer, buffer_size, 0, sequence, sizeof(sequence)) ||
      !magic_at(buffer, buffer_size, 4, version, sizeof(version)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pfx.extension;
  // The size is that length plus the 4 header bytes; for example, bytes 0x0A 0x00 give 2560 + 4 =
  // 2564.
  set_size_rule(found, static_cast<u64>(get_be16(buffer + 2)) + 4);
  return 1;
}

const file_kind file_kind_pfx = {"pfx", "PKCS#12 keys", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pfx};
