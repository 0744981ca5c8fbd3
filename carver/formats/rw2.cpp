// Panasonic and Leica raw pictures: a TIFF variant with its own "IIU" mark,
// dated and sized like a TIFF.
#include "carver/formats/recognisers.h"
#include "carver/formats/tif.h"

static const u8 rw2_magic[4] = {'I', 'I', 'U', 0x00};

void register_rw2(kind_stats *stats) { sig_check_register(0, rw2_magic, sizeof(rw2_magic), header_check_rw2, stats); }

int header_check_rw2(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  return tif_variant_header(buffer, buffer_size, rw2_magic, file_kind_rw2, found);
}

// The raw holds TIFF-like headers of its own in its first 2048 bytes.
const file_kind file_kind_rw2 = {"rw2", "Panasonic/Leica RAW", 2048, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rw2};
