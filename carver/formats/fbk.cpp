// Microsoft Dynamics NAV backups.
#include "carver/formats/recognisers.h"

// The ten-byte marker, including its trailing space, is the only test.
static const u8 fbk_magic[] = {'T', 'a', 'b', 'l', 'e', 'D', 'a', 't', 'a', ' '};

int header_check_fbk(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, fbk_magic, sizeof(fbk_magic)))
    return 0;
  // No size rule or data check is set, so the file's end is not worked out from its content.
  return sig_accept(found, file_kind_fbk.extension);
}

void register_fbk(kind_stats *stats) {
  sig_check_register(0, fbk_magic, sizeof(fbk_magic), header_check_fbk, stats);
}

const file_kind file_kind_fbk = {
    "fbk", "Microsoft Dynamics NAV (MS Navision)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fbk,
};
