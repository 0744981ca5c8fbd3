// APA Style Helper documents.
#include "carver/formats/recognisers.h"

static const u8 apa_magic[16] = {'c', 'o', 'm', '.', 'a', 'p', 'a', '.', 'D', 'o', 'c', 'u', 'm', 'e', 'n', 't'};

// The class name is matched at offset 8; the first eight bytes are not checked.
void register_apa(kind_stats *stats) { sig_check_register(8, apa_magic, sizeof(apa_magic), header_check_apa, stats); }

int header_check_apa(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Twenty-four bytes, 8 plus the 16-byte name, are needed before comparing.
  if (buffer_size < 24) return 0;
  if (memcmp(buffer + 8, apa_magic, sizeof(apa_magic)) != 0) return 0;
  file_recovery_reset(found);
  // Only the extension is set, so the carver gets no size rule and no final check.
  found->extension = file_kind_apa.extension;
  return 1;
}

const file_kind file_kind_apa = {
    "apa", "APA Style Helper", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_apa,
};
