// VectorWorks drawings: the program's name at 14 after two zero bytes.
#include "carver/formats/recognisers.h"

static const u8 mcd_magic[11] = {'V', 'e', 'c', 't', 'o', 'r', 'W', 'o', 'r', 'k', 's'};

void register_mcd(kind_stats *stats) {
  // Registered at offset 14 rather than 0, because the name sits after a 14-byte opening.
  sig_check_register(14, mcd_magic, sizeof(mcd_magic), header_check_mcd, stats);
}

int header_check_mcd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 14, mcd_magic, sizeof(mcd_magic))) return 0;
  // After the name matches, the first two bytes must also be zero, which cuts down false matches
  // of the bare text.
  if (!zeros_at(buffer, buffer_size, 0, 2)) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mcd.extension;
  return 1;
}

const file_kind file_kind_mcd = {"mcd", "VectorWorks", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mcd};
