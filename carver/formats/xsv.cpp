// GTA San Andreas saves of the XBOX: a fixed size.
#include "carver/formats/recognisers.h"

static const u8 xsv_magic[9] = {'B', 'L', 'O', 'C', 'K', 'L', 0xDC, 0x1D, 0x64};

// The signature starts 20 bytes into the file, and every match is given the same length,
// XSV_FILE_SIZE.
enum { XSV_MAGIC_AT = 20, XSV_FILE_SIZE = 202772 };

void register_xsv(kind_stats *stats) {
  // Registration and header check share XSV_MAGIC_AT, so both compare the 9 bytes at offset 20.
  sig_check_register(XSV_MAGIC_AT, xsv_magic, sizeof(xsv_magic), header_check_xsv, stats);
}

int header_check_xsv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, XSV_MAGIC_AT, xsv_magic, sizeof(xsv_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_xsv.extension;
  set_size_rule(found, XSV_FILE_SIZE);
  return 1;
}

const file_kind file_kind_xsv = {
    "xsv", "XBOX GTA San Andreas Save File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_xsv,
};
