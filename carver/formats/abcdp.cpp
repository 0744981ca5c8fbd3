// Apple binary property lists ("bplist00").
#include "carver/formats/recognisers.h"

static const u8 abcdp_magic[8] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};

void register_abcdp(kind_stats *stats) {
  sig_check_register(0, abcdp_magic, sizeof(abcdp_magic), header_check_abcdp, stats);
}

int header_check_abcdp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Ten bytes are needed so that byte 9 can be read; byte 8 is never checked.
  if (buffer_size < 10) return 0;
  if (memcmp(buffer, abcdp_magic, sizeof(abcdp_magic)) != 0) return 0;
  // Besides the eight-byte magic, byte 9 must be 0x01.
  if (buffer[9] != 0x01) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_abcdp.extension;
  // Only the extension is set; no size rule or final check is given.
  return 1;
}

const file_kind file_kind_abcdp = {
    "abcdp", "Apple binary property list", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_abcdp,
};
