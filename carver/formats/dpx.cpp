// Cineon/SMPTE DPX images: the magic gives the byte order of the header,
// whose file-size field sizes the image.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The version text starts at byte 8 and the 4-byte file-size field at byte 16, so reading the size
// needs at least 20 bytes.
enum { DPX_VERSION_OFFSET = 8, DPX_SIZE_OFFSET = 16 };

static const u8 dpx_magic_be[] = {'S', 'D', 'P', 'X'};
static const u8 dpx_magic_le[] = {'X', 'P', 'D', 'S'};
// Version 1.0 and the 2.0 of the 2003 revision, each padded with zeros.
static const u8 dpx_version_1[] = {'V', '1', '.', '0', 0, 0, 0, 0};
static const u8 dpx_version_2[] = {'V', '2', '.', '0', 0, 0, 0, 0};

int header_check_dpx(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Which magic matched sets the byte order for the size field: "SDPX" means big-endian and the
  // reversed "XPDS" means little-endian.
  const bool big_endian = magic_at(buffer, buffer_size, 0, dpx_magic_be, sizeof(dpx_magic_be));
  if (!big_endian && !magic_at(buffer, buffer_size, 0, dpx_magic_le, sizeof(dpx_magic_le)))
    return 0;
  if (!magic_at(buffer, buffer_size, DPX_VERSION_OFFSET, dpx_version_1, sizeof(dpx_version_1)) &&
      !magic_at(buffer, buffer_size, DPX_VERSION_OFFSET, dpx_version_2, sizeof(dpx_version_2)))
    return 0;
  // The size field spans bytes 16 to 19, so this length test must come before the read on the next
  // line.
  if (buffer_size < DPX_SIZE_OFFSET + 4)
    return 0;
  // For example, the bytes 00 00 10 00 give 4096 when read big-endian but 1048576 when read
  // little-endian.
  const u32 size = big_endian ? get_be32(buffer + DPX_SIZE_OFFSET) : get_le32(buffer + DPX_SIZE_OFFSET);
  sig_accept(found, file_kind_dpx.extension);
  set_size_rule(found, size);
  return 1;
}

void register_dpx(kind_stats *stats) {
  // Both byte orders register the same check, which works out again from the buffer which magic is
  // present.
  sig_check_register(0, dpx_magic_be, sizeof(dpx_magic_be), header_check_dpx, stats);
  sig_check_register(0, dpx_magic_le, sizeof(dpx_magic_le), header_check_dpx, stats);
}

const file_kind file_kind_dpx = {
    "dpx", "Cineon image file/SMTPE DPX", 0, 10485760ULL, 1, 1, register_dpx,
};
