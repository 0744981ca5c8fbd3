// Olympus raw pictures: their two byte-order marks.
#include "carver/formats/recognisers.h"

static const u8 orf_magic_rs[4] = {'I', 'I', 'R', 'S'};
static const u8 orf_magic_ro[4] = {'I', 'I', 'R', 'O'};

// Each of the two marks is registered at offset 0, and both lead to the same header check.
void register_orf(kind_stats *stats) {
  sig_check_register(0, orf_magic_rs, sizeof(orf_magic_rs), header_check_orf, stats);
  sig_check_register(0, orf_magic_ro, sizeof(orf_magic_ro), header_check_orf, stats);
}

int header_check_orf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The check accepts either mark, because one function serves both registrations.
  if (!magic_at(buffer, buffer_size, 0, orf_magic_rs, sizeof(orf_magic_rs)) &&
      !magic_at(buffer, buffer_size, 0, orf_magic_ro, sizeof(orf_magic_ro)))
    return 0;
  // After the reset only the extension is set, so no size, data check or file check is given.
  file_recovery_reset(found);
  found->extension = file_kind_orf.extension;
  return 1;
}

const file_kind file_kind_orf = {"orf", "Olympus Raw Format picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_orf};
