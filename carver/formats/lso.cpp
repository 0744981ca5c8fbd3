// Logic Platinum songs: a signature, and an end marker followed by a
// fixed-length trailer.
#include "carver/formats/recognisers.h"

static const u8 lso_magic[14] = {0x13, 'G', 0xC0, 0xAB, 0x17, 0x05, 0x15, 0x00, 0x03, 0x00, '$', 0x00, '$', 0x00};

static const u8 lso_footer[6] = {0xFF, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F};

// Installed as the file check by header_check_lso. The size is taken from the 6-byte end marker
// that file_search_footer finds, and 70 is the count of trailer bytes kept after that marker.
void file_check_lso(file_recovery *rec) { file_search_footer(rec, lso_footer, sizeof(lso_footer), 70); }

void register_lso(kind_stats *stats) {
  sig_check_register(0, lso_magic, sizeof(lso_magic), header_check_lso, stats);
}

// Only the 14-byte signature at offset 0 is tested. The end is found later through file_check_lso.
int header_check_lso(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, lso_magic, sizeof(lso_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_lso.extension;
  found->file_check = file_check_lso;
  return 1;
}

const file_kind file_kind_lso = {"lso", "Logic Platinum File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_lso};
