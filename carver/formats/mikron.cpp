// Mikron thermal images: recognised by their opening text; no size of
// their own.
#include "carver/formats/recognisers.h"

static const u8 mikron_magic[14] = {'7', '1', '0', '0', ' ', '3', '.', '3', 'D', ' ', '7', '1', '0', '0'};

void register_mikron(kind_stats *stats) {
  sig_check_register(0, mikron_magic, sizeof(mikron_magic), header_check_mikron, stats);
}

// The 14 characters at offset 0 are the only test. The extension is the kind record's "SIT" as
// written, in capitals.
int header_check_mikron(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mikron_magic, sizeof(mikron_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mikron.extension;
  return 1;
}

// The extension field is "SIT" in upper case, while the registration function is register_mikron.
const file_kind file_kind_mikron = {
    "SIT", "Mikron image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mikron,
};
