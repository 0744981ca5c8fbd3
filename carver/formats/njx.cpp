// NJStar documents: a signature with the program name, and an end mark.
#include "carver/formats/recognisers.h"

static const u8 njx_magic[4] = {0x04, 'N', 'j', 0x0F};

// Passed to file_search_footer as the end mark.
static const u8 njx_footer[4] = {'N', 'J', '*', 0x04};

void file_check_njx(file_recovery *rec) { file_search_footer(rec, njx_footer, sizeof(njx_footer), 0); }

void register_njx(kind_stats *stats) {
  sig_check_register(0, njx_magic, sizeof(njx_magic), header_check_njx, stats);
}

int header_check_njx(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Both the four-byte signature at 0 and the program name at offset 6 must match; bytes 4 and 5
  // are not looked at.
  if (!magic_at(buffer, buffer_size, 0, njx_magic, sizeof(njx_magic))) return 0;
  if (!magic_at(buffer, buffer_size, 6, "NJStar", 6)) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_njx.extension;
  // The end-mark search is the only end rule set.
  found->file_check = file_check_njx;
  return 1;
}

const file_kind file_kind_njx = {"njx", "NJStar Document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_njx};
