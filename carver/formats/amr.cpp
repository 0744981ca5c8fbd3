// Adaptive Multi-Rate speech files ("#!AMR" and a line end).
#include "carver/formats/recognisers.h"

static const u8 amr_magic[6] = {'#', '!', 'A', 'M', 'R', '\n'};

void register_amr(kind_stats *stats) { sig_check_register(0, amr_magic, sizeof(amr_magic), header_check_amr, stats); }

int header_check_amr(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Six bytes cover the whole magic, line end included.
  if (buffer_size < 6) return 0;
  if (memcmp(buffer, amr_magic, sizeof(amr_magic)) != 0) return 0;
  file_recovery_reset(found);
  // Only the extension is set; no size rule or final check is given.
  found->extension = file_kind_amr.extension;
  return 1;
}

const file_kind file_kind_amr = {
    "amr", "Adaptive Multi-Rate", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_amr,
};
