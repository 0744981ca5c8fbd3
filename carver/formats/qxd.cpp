// QuarkXPress documents: "XPR3" at the start, or a byte-order mark and
// "XPR3" for the later project files.
#include "carver/formats/recognisers.h"

static const u8 qxd_magic_qxd[4] = {'X', 'P', 'R', '3'};
static const u8 qxd_magic_intel[6] = {'I', 'I', 'X', 'P', 'R', '3'};
static const u8 qxd_magic_motorola[6] = {'M', 'M', 'X', 'P', 'R', '3'};

// The plain mark is registered at 0 and both byte-order variants at 2, all leading to the one
// header check.
void register_qxd(kind_stats *stats) {
  sig_check_register(0, qxd_magic_qxd, sizeof(qxd_magic_qxd), header_check_qxd, stats);
  sig_check_register(2, qxd_magic_intel, sizeof(qxd_magic_intel), header_check_qxd, stats);
  sig_check_register(2, qxd_magic_motorola, sizeof(qxd_magic_motorola), header_check_qxd, stats);
}

// The plain mark at 0 is tested first and gives qxd; either byte-order mark at 2 gives qxp; no
// match returns 0.
int header_check_qxd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  const char *extension;
  if (magic_at(buffer, buffer_size, 0, qxd_magic_qxd, sizeof(qxd_magic_qxd)))
    extension = file_kind_qxd.extension;
  else if (magic_at(buffer, buffer_size, 2, qxd_magic_intel, sizeof(qxd_magic_intel)) ||
           magic_at(buffer, buffer_size, 2, qxd_magic_motorola, sizeof(qxd_magic_motorola)))
    extension = "qxp";
  else
    return 0;
  // found is reset only after a match, so a rejected buffer leaves it unchanged.
  file_recovery_reset(found);
  found->extension = extension;
  return 1;
}

const file_kind file_kind_qxd = {"qxd", "QuarkXpress Document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_qxd};
