// Comic Life documents.
#include "carver/formats/recognisers.h"

static const u8 comicdoc_magic[8] = {'f', 'L', 'm', 'C', '0', '0', '0', '1'};

// The whole eight-byte signature is registered at offset 0.
void register_comicdoc(kind_stats *stats) {
  sig_check_register(0, comicdoc_magic, sizeof(comicdoc_magic), header_check_comicdoc, stats);
}

int header_check_comicdoc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The length is checked first so that comparing the eight signature bytes never reads past a
  // shorter buffer.
  if (buffer_size < 8) return 0;
  if (memcmp(buffer, comicdoc_magic, sizeof(comicdoc_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_comicdoc.extension;
  // Only the extension is set; no size rule or file_check is given.
  return 1;
}

const file_kind file_kind_comicdoc = {
    "comicdoc", "Comic Life", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_comicdoc,
};
