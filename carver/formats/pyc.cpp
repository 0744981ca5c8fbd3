// Compiled Python modules of the versions 1.5 to 3.2: one magic number per
// version, then the source's modification time and the code object.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

enum { PYC_MAGIC = 4, PYC_VERSIONS = 12 };

static const u8 pyc_magic[PYC_VERSIONS][PYC_MAGIC] = {
    {0x99, 0x4E, 0x0D, 0x0A}, {0x87, 0xC6, 0x0D, 0x0A}, {0x2A, 0xEB, 0x0D, 0x0A}, {0x2D, 0xED, 0x0D, 0x0A},
    {0x3B, 0xF2, 0x0D, 0x0A}, {0x6D, 0xF2, 0x0D, 0x0A}, {0xB3, 0xF2, 0x0D, 0x0A}, {0xD1, 0xF2, 0x0D, 0x0A},
    {0x03, 0xF3, 0x0D, 0x0A}, {0x3B, 0x0C, 0x0D, 0x0A}, {0x4F, 0x0C, 0x0D, 0x0A}, {0x6C, 0x0C, 0x0D, 0x0A},
};

void register_pyc(kind_stats *stats) {
  // Every row of the table is registered at offset 0 with the same header check.
  for (const u8 *magic : pyc_magic) sig_check_register(0, magic, PYC_MAGIC, header_check_pyc, stats);
}

int header_check_pyc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Byte 8 must be 'c' and bytes 9 to 11 zero, after the magic at 0 and the 32-bit time at 4.
  if (buffer_size < 12 || buffer[8] != 'c' || !zeros_at(buffer, buffer_size, 9, 12)) return 0;
  bool known = false;
  // The magic is rechecked against all 12 rows, since any of them may have led here; known stays
  // true once one row matches.
  for (const u8 *magic : pyc_magic) known = known || memcmp(buffer, magic, PYC_MAGIC) == 0;
  if (!known) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pyc.extension;
  // The little-endian seconds at offset 4 become the recovered file's time.
  found->time = static_cast<time_t>(get_le32(buffer + 4));
  return 1;
}

const file_kind file_kind_pyc = {"pyc", "Python Compiled Script", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pyc};
