// Monkey's Audio files: "MAC " and a plausible version number.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ape_magic[4] = {'M', 'A', 'C', ' '};

void register_ape(kind_stats *stats) { sig_check_register(0, ape_magic, sizeof(ape_magic), header_check_ape, stats); }

int header_check_ape(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Six bytes cover the four-byte magic and the 16-bit version read at offset 4.
  if (buffer_size < 6) return 0;
  if (memcmp(buffer, ape_magic, sizeof(ape_magic)) != 0) return 0;
  const u32 version = get_le16(buffer + 4);
  // Both ends are excluded, so 3000 and 6000 are rejected and 3001 to 5999 accepted; the bytes A0
  // 0F, for example, give 4000 and pass.
  if (version <= 3000 || version >= 6000) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ape.extension;
  return 1;
}

const file_kind file_kind_ape = {
    "ape", "Monkey's Audio compressed format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ape,
};
