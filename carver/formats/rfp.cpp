// RoboForm passcards: their text signature.
#include "carver/formats/recognisers.h"

static const u8 rfp_magic[10] = {'U', 'R', 'L', '3', ':', 'v', 'e', 'r', '3', ':'};

void register_rfp(kind_stats *stats) {
  sig_check_register(0, rfp_magic, sizeof(rfp_magic), header_check_rfp, stats);
}

int header_check_rfp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // A miss returns before the reset, leaving found untouched.
  if (!magic_at(buffer, buffer_size, 0, rfp_magic, sizeof(rfp_magic))) return 0;
  file_recovery_reset(found);
  // No size is set, so the passcard ends at the next header, its size limit or the end of the
  // space.
  found->extension = file_kind_rfp.extension;
  return 1;
}

const file_kind file_kind_rfp = {"rfp", "RoboForm", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rfp};
