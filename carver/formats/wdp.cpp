// JPEG XR pictures: TIFF-structured, dated and sized like a TIFF.
#include "carver/formats/recognisers.h"
#include "carver/formats/tif.h"

static const u8 wdp_magic[4] = {'I', 'I', 0xBC, 0x01};

void register_wdp(kind_stats *stats) {
  sig_check_register(0, wdp_magic, sizeof(wdp_magic), header_check_wdp, stats);
}

int header_check_wdp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wdp_magic, sizeof(wdp_magic))) return 0;
  const time_t date = tif_date(buffer, buffer_size);
  file_recovery_reset(found);
  found->extension = file_kind_wdp.extension;
  found->time = date;
  found->file_check = file_check_tif;
  return 1;
}

const file_kind file_kind_wdp = {"wdp", "JPEG XR", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wdp};
