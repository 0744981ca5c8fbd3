// JPEG XR pictures: TIFF-structured, dated and sized like a TIFF.
#include "carver/formats/recognisers.h"
#include "carver/formats/tif.h"

// "II" marks little-endian byte order, and 0xBC 0x01 stands where a TIFF has its version number.
static const u8 wdp_magic[4] = {'I', 'I', 0xBC, 0x01};

void register_wdp(kind_stats *stats) { sig_check_register(0, wdp_magic, sizeof(wdp_magic), header_check_wdp, stats); }

int header_check_wdp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Matching, sizing and dating are all done by tif_variant_header, given this magic and
  // file_kind_wdp for the extension.
  return tif_variant_header(buffer, buffer_size, wdp_magic, file_kind_wdp, found);
}

const file_kind file_kind_wdp = {"wdp", "JPEG XR", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wdp};
