// Multimedia Fusion games: a signature, and an end marker followed by a
// fixed-length trailer.
#include "carver/formats/recognisers.h"

static const u8 mfa_magic[8] = {'M', 'M', 'F', '2', 0x04, 0x00, 0x00, 0x00};

static const u8 mfa_footer[5] = {'!', 'D', 'N', 'E', '!'};

// Installed by header_check_mfa. file_search_footer finds the 5-byte end marker and keeps 132
// bytes after it as the trailer.
void file_check_mfa(file_recovery *rec) { file_search_footer(rec, mfa_footer, sizeof(mfa_footer), 132); }

void register_mfa(kind_stats *stats) {
  sig_check_register(0, mfa_magic, sizeof(mfa_magic), header_check_mfa, stats);
}

// Accepts on the 8-byte signature at offset 0, then leaves the end of the file to file_check_mfa.
int header_check_mfa(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, mfa_magic, sizeof(mfa_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_mfa.extension;
  found->file_check = file_check_mfa;
  return 1;
}

const file_kind file_kind_mfa = {"mfa", "The Games Factory Multimedia Fusion Files", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mfa};
