// XFI fuel-injection tables: recognised by the maker's text at offset 16; no
// size of their own.
#include "carver/formats/recognisers.h"

// All 32 bytes, the three trailing spaces too, must match at offset 16; the first 16 bytes of the
// file are not checked.
static const u8 xfi_magic[32] = {
    ',', ' ', 'F', 'u', 'e', 'l', ' ', 'A', 'i', 'r', ' ', 'S', 'p', 'a', 'r', 'k', ' ', 'T', 'e', 'c', 'h',
    'n', 'o', 'l', 'o', 'g', 'i', 'e', 's', ' ', ' ', ' '
};

void register_xfi(kind_stats *stats) {
  sig_check_register(16, xfi_magic, sizeof(xfi_magic), header_check_xfi, stats);
}

int header_check_xfi(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 16, xfi_magic, sizeof(xfi_magic))) return 0;
  // Only the extension is set after the reset: no file check or size rule is added.
  file_recovery_reset(found);
  found->extension = file_kind_xfi.extension;
  return 1;
}

const file_kind file_kind_xfi = {
    "xfi", "XFI Electronic Fuel Injection Systems", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_xfi,
};
