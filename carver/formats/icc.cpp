// ICC colour profiles: "acsp" at 36, sized by the big-endian profile size
// that opens the header.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 icc_magic[4] = {'a', 'c', 's', 'p'};

// The signature sits 36 bytes into the profile. A profile no larger than its 128-byte header is
// refused.
enum { ICC_MAGIC_OFFSET = 36, ICC_HEADER_SIZE = 128 };

void register_icc(kind_stats *stats) {
  // The signature is registered at offset 36, so a match there places the file's start 36 bytes
  // earlier.
  sig_check_register(ICC_MAGIC_OFFSET, icc_magic, sizeof(icc_magic), header_check_icc, stats);
}

int header_check_icc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < ICC_MAGIC_OFFSET + sizeof(icc_magic))
    return 0;
  if (memcmp(buffer + ICC_MAGIC_OFFSET, icc_magic, sizeof(icc_magic)) != 0)
    return 0;
  const u32 size = get_be32(buffer);
  // Bytes 10 and 11 must both be zero. A size field of 0x00000C48 passes and gives 3144 bytes.
  if (size <= ICC_HEADER_SIZE || buffer[10] != 0 || buffer[11] != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_icc.extension;
  found->calculated_file_size = size;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_icc = {"icc", "Color profiles", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_icc};
