// Assassin's Creed II saves: recognised by the UTF-16 "ACII" at offset 8;
// no size of their own.
#include "carver/formats/recognisers.h"

static const u8 save_magic[8] = {'A', 0x00, 'C', 0x00, 'I', 0x00, 'I', 0x00};

void register_save(kind_stats *stats) {
  sig_check_register(8, save_magic, sizeof(save_magic), header_check_save, stats);
}

int header_check_save(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 8, save_magic, sizeof(save_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_save.extension;
  return 1;
}

const file_kind file_kind_save = {
    "save", "Assassin's Creed II", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_save,
};
