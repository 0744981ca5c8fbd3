// Concept Draw files: "CONCEPT" at 12, the first byte telling cdl, cdd or cdt.
#include "carver/formats/recognisers.h"

static const u8 cdt_magic[7] = {'C', 'O', 'N', 'C', 'E', 'P', 'T'};

// The signature is registered at offset 12, so it does not fix the first byte, which is read
// below.
void register_cdt(kind_stats *stats) { sig_check_register(12, cdt_magic, sizeof(cdt_magic), header_check_cdt, stats); }

int header_check_cdt(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Nineteen bytes reach the end of the magic at bytes 12 to 18.
  if (buffer_size < 19) return 0;
  if (memcmp(buffer + 12, cdt_magic, sizeof(cdt_magic)) != 0) return 0;
  // A first byte of 0xEE gives cdl and 0xEF gives cdd; any other first byte keeps the kind's own
  // cdt.
  const char *ext = buffer[0] == 0xEE ? "cdl" : buffer[0] == 0xEF ? "cdd" : file_kind_cdt.extension;
  file_recovery_reset(found);
  found->extension = ext;
  return 1;
}

const file_kind file_kind_cdt = {
    "cdt", "cdl/cdt/cdd Concept Draw", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_cdt,
};
