// AutoCAD drawings: a version text "AC10nn" and five zero bytes.
#include "carver/formats/recognisers.h"

// Each magic is six version characters followed by five zero bytes, 11 bytes in all.
enum { DWG_MAGIC_SIZE = 11 };

// There are eight versions, AC1012 to AC1024. Fixed-size rows let each row be passed as a plain
// pointer with DWG_MAGIC_SIZE.
static const u8 dwg_magics[][DWG_MAGIC_SIZE] = {
    {'A', 'C', '1', '0', '1', '2', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '1', '3', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '1', '4', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '1', '5', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '1', '8', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '2', '1', 0, 0, 0, 0, 0},
    {'A', 'C', '1', '0', '2', '3', 0, 0, 0, 0, 0}, {'A', 'C', '1', '0', '2', '4', 0, 0, 0, 0, 0},
};

int header_check_dwg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Each row decays to a pointer to its first byte. The first match accepts, and the order does
  // not matter because no two rows are the same.
  for (const u8 *magic : dwg_magics) {
    if (magic_at(buffer, buffer_size, 0, magic, DWG_MAGIC_SIZE))
      return sig_accept(found, file_kind_dwg.extension);
  }
  return 0;
}

void register_dwg(kind_stats *stats) {
  // Every version is registered to the same check, which matches the buffer again.
  for (const u8 *magic : dwg_magics)
    sig_check_register(0, magic, DWG_MAGIC_SIZE, header_check_dwg, stats);
}

// The maximum size is 10485760 bytes, which is 10 MiB.
const file_kind file_kind_dwg = {
    "dwg", "AutoCAD", 0, 10485760ULL, 1, 1, register_dwg,
};
