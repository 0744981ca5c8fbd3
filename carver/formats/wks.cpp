// Lotus 1-2-3 worksheets: the beginning-of-file record of the wks format or
// of the wk4 format; no size of their own.
#include "carver/formats/recognisers.h"

// Ten opening bytes of a wks worksheet, matched only at offset 0.
static const u8 wks_magic[10] = {0x00, 0x00, 0x02, 0x00, 0x04, 0x04, 0x06, 0x00, 0x08, 0x00};
// Eight opening bytes of the wk4 format.
static const u8 wks_magic_wk4[8] = {0x00, 0x00, 0x1A, 0x00, 0x02, 0x10, 0x04, 0x00};

void register_wks(kind_stats *stats) {
  sig_check_register(0, wks_magic, sizeof(wks_magic), header_check_wks, stats);
  // Each magic has its own check so that the extension can differ; the two tables differ at index
  // 2 (0x02 against 0x1A), so neither check accepts the other's bytes.
  sig_check_register(0, wks_magic_wk4, sizeof(wks_magic_wk4), header_check_wks_wk4, stats);
}

int header_check_wks(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wks_magic, sizeof(wks_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wks.extension;
  return 1;
}

int header_check_wks_wk4(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wks_magic_wk4, sizeof(wks_magic_wk4))) return 0;
  file_recovery_reset(found);
  // A literal extension in place of file_kind_wks.extension, so these files are named "wk4" while
  // registered under the same stats as wks.
  found->extension = "wk4";
  return 1;
}

const file_kind file_kind_wks = {"wks", "Lotus 1-2-3", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wks};
