// PalmOS applications: the database type "appl" after an empty creator
// block; the creation date is a raw count of seconds.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 prc_magic[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', 'p', 'p', 'l'};

void register_prc(kind_stats *stats) {
  sig_check_register(48, prc_magic, sizeof(prc_magic), header_check_prc, stats);
}

int header_check_prc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 48, prc_magic, sizeof(prc_magic))) return 0;
  if (!zeros_at(buffer, buffer_size, 68, 72)) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_prc.extension;
  found->time = static_cast<time_t>(get_be32(buffer + 38));
  return 1;
}

const file_kind file_kind_prc = {"prc", "PalmOS application", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_prc};
