// Print Shop documents: a mark at 12 and the data size at 28 after a
// 272-byte header.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 psf_magic[8] = {'P', 'S', 'D', '5', 'R', 'D', 'O', 'C'};

void register_psf(kind_stats *stats) {
  sig_check_register(12, psf_magic, sizeof(psf_magic), header_check_psf, stats);
}

int header_check_psf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 12, psf_magic, sizeof(psf_magic))) return 0;
  // The size field spans offsets 28 to 31, so at least 32 bytes must be present before it is read.
  if (buffer_size < 32) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_psf.extension;
  // The total is the big-endian count at 28 plus the 272-byte header, widened to 64 bits first so
  // a count near 4 GiB cannot wrap; e.g. a count of 1000 gives 1272 bytes.
  set_size_rule(found, static_cast<u64>(get_be32(buffer + 28)) + 272);
  return 1;
}

const file_kind file_kind_psf = {"psf", "Print Shop", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_psf};
