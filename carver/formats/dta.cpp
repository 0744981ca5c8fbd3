// SPSS data files, told by their first three bytes.
#include "carver/formats/recognisers.h"

// The two magics differ only in their first byte, 0x71 or 0x72.
static const u8 dta_magic_0[] = {0x71, 0x02, 0x01};
static const u8 dta_magic_1[] = {0x72, 0x02, 0x01};

int header_check_dta(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Either magic is enough: no other field is checked.
  if (!magic_at(buffer, buffer_size, 0, dta_magic_0, sizeof(dta_magic_0)) &&
      !magic_at(buffer, buffer_size, 0, dta_magic_1, sizeof(dta_magic_1)))
    return 0;
  return sig_accept(found, file_kind_dta.extension);
}

void register_dta(kind_stats *stats) {
  sig_check_register(0, dta_magic_0, sizeof(dta_magic_0), header_check_dta, stats);
  sig_check_register(0, dta_magic_1, sizeof(dta_magic_1), header_check_dta, stats);
}

const file_kind file_kind_dta = {
    "dta", "SPSS", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 0, register_dta,
};
