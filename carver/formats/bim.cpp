// Broadcast Interface Modules: 00 1F 01 34 and the professional-disc schema name.
#include "carver/formats/recognisers.h"

// The magic is four binary bytes followed by the start of a schema URN, and all 32 bytes must be
// in the buffer.
static const u8 bim_magic[32] = {0x00, 0x1F, 0x01, 0x34, 'u', 'r', 'n', ':', 's', 'c', 'h', 'e', 'm', 'a', 's', '-',
                                 'p',  'r',  'o',  'f', 'e', 's', 's', 'i', 'o', 'n', 'a', 'l', 'D', 'i', 's', 'c'};

void register_bim(kind_stats *stats) { sig_check_register(0, bim_magic, sizeof(bim_magic), header_check_bim, stats); }

int header_check_bim(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 32) return 0;
  // Nothing past byte 32 is read, and no size or checks are set, so the record keeps its reset
  // state apart from the extension.
  if (memcmp(buffer, bim_magic, sizeof(bim_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_bim.extension;
  return 1;
}

const file_kind file_kind_bim = {
    "bim", "Broadcast Interface Module", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_bim,
};
