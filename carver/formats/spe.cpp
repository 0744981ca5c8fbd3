// WinSpec spectroscopy images: a 4100-byte header followed by the frames,
// whose dimensions and data type give the size.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 spe_magic[4] = {0x67, 0x45, 0x23, 0x01};

enum { SPE_MAGIC_AT = 2996, SPE_HEADER_SIZE = 4100 };

void register_spe(kind_stats *stats) {
  // The magic sits 2996 bytes into the header, so it is registered there rather than at offset 0.
  sig_check_register(SPE_MAGIC_AT, spe_magic, sizeof(spe_magic), header_check_spe, stats);
}

int header_check_spe(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, SPE_MAGIC_AT, spe_magic, sizeof(spe_magic))) return 0;
  // The whole 4100-byte header must be in the buffer before fields out to byte 4099 are read, and
  // its last 16-bit word must be 0x5555.
  if (buffer_size < SPE_HEADER_SIZE || get_le16(buffer + 4098) != 0x5555) return 0;
  const u64 x = get_le16(buffer + 42);
  const u64 y = get_le16(buffer + 656);
  const int32_t frames = static_cast<int32_t>(get_le32(buffer + 1446));
  const u32 datatype = get_le16(buffer + 108);
  // A negative frame count or a product past 64 bits declares no real size.
  if (frames < 0) return 0;
  u64 size;
  // Both dimensions are 16-bit, so x * y fits; the rest is checked step by step. For 512 × 512
  // pixels, 10 frames and datatype 3 (2 bytes each): 2621440 × 2 + 4100 = 5246980.
  if (__builtin_mul_overflow(x * y, static_cast<u64>(frames), &size) ||
      __builtin_mul_overflow(size, static_cast<u64>(datatype > 1 ? 2 : 4), &size) ||
      __builtin_add_overflow(size, static_cast<u64>(SPE_HEADER_SIZE), &size))
    return 0;
  log_message(LVL_DEBUG, "spe xdim=%u ydim=%u NumFrames=%u datatype=%u size=%llu\n", static_cast<unsigned>(x),
              static_cast<unsigned>(y), static_cast<unsigned>(frames), datatype, static_cast<unsigned long long>(size));
  file_recovery_reset(found);
  found->extension = file_kind_spe.extension;
  // A candidate is not kept unless it holds at least the header.
  found->min_filesize = SPE_HEADER_SIZE;
  set_size_rule(found, size);
  return 1;
}

const file_kind file_kind_spe = {"spe", "WinSpec bitmap image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_spe};
