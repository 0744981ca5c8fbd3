// AIFF and AIFF-C sound files: the FORM chunk size gives the size.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 aif_magic[4] = {'F', 'O', 'R', 'M'};

void register_aif(kind_stats *stats) { sig_check_register(0, aif_magic, sizeof(aif_magic), header_check_aif, stats); }

int header_check_aif(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 12) return 0;
  if (memcmp(buffer, aif_magic, sizeof(aif_magic)) != 0) return 0;
  // The form type at offset 8 must be "AIFF" or "AIFC".
  if (memcmp(buffer + 8, "AIF", 3) != 0 || (buffer[11] != 'F' && buffer[11] != 'C')) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_aif.extension;
  // The FORM size does not count the 8 bytes of "FORM" and the size field; it is widened before
  // adding so 0xFFFFFFFF cannot wrap; for example, a size of 1000 gives 1008 bytes.
  set_size_rule(found, static_cast<u64>(get_be32(buffer + 4)) + 8);
  return 1;
}

const file_kind file_kind_aif = {
    "aif", "Audio Interchange File Format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_aif,
};
