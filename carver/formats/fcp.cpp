// Final Cut Pro projects.
#include "carver/formats/recognisers.h"

// The marker must be at offset 0; nothing else about the file is checked.
static const u8 fcp_magic[] = {0xA2, 'K', 'e', 'y', 'G'};

int header_check_fcp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fcp_magic, sizeof(fcp_magic)))
    return 0;
  // The extension is accepted without a size rule or data check.
  return sig_accept(found, file_kind_fcp.extension);
}

void register_fcp(kind_stats *stats) {
  sig_check_register(0, fcp_magic, sizeof(fcp_magic), header_check_fcp, stats);
}

const file_kind file_kind_fcp = {
    "fcp", "Final Cut Pro", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fcp,
};
