// Time-zone files: recognised by "TZif" of version 0 or 2 with its reserved
// bytes zero; no size of their own.
#include "carver/formats/recognisers.h"

// Twenty bytes at offset 0: "TZif", a version byte of 0 and fifteen zero bytes, so a match needs
// the reserved bytes to be zero as well as the magic.
static const u8 tz_magic_1[20] = {
    'T', 'Z', 'i', 'f', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00
};
// Same layout with the version byte '2'; a file with any other version byte or a nonzero reserved
// byte matches neither table.
static const u8 tz_magic_2[20] = {
    'T', 'Z', 'i', 'f', '2', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00
};

void register_tz(kind_stats *stats) {
  sig_check_register(0, tz_magic_1, sizeof(tz_magic_1), header_check_tz, stats);
  sig_check_register(0, tz_magic_2, sizeof(tz_magic_2), header_check_tz, stats);
}

// Both magics are tested again because this one check is registered for both signatures; it sets
// no data check, file check or size rule.
int header_check_tz(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, tz_magic_1, sizeof(tz_magic_1)) &&
      !magic_at(buffer, buffer_size, 0, tz_magic_2, sizeof(tz_magic_2)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tz.extension;
  return 1;
}

const file_kind file_kind_tz = {"tz", "Timezone info", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tz};
