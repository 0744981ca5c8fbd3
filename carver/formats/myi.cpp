// MySQL table files: MyISAM indexes ("MYI") and table definitions ("frm").
#include "carver/formats/recognisers.h"

static const u8 myi_magic_index[4] = {0xFE, 0xFE, 0x07, 0x01};
static const u8 myi_magic_frm[2] = {0xFE, 0x01};

// Both signatures lead to the same check, which tells them apart by matching them again.
void register_myi(kind_stats *stats) {
  sig_check_register(0, myi_magic_index, sizeof(myi_magic_index), header_check_myi, stats);
  sig_check_register(0, myi_magic_frm, sizeof(myi_magic_frm), header_check_myi, stats);
}

int header_check_myi(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  const char *extension;
  // The index signature is tried first and alone gives MYI. The two-byte frm signature also needs
  // byte 2 in 7 to 10, byte 3 equal to 0x09 and byte 5 zero, and buffer_size >= 6 is tested before
  // those bytes are read.
  if (magic_at(buffer, buffer_size, 0, myi_magic_index, sizeof(myi_magic_index)))
    extension = file_kind_myi.extension;
  else if (magic_at(buffer, buffer_size, 0, myi_magic_frm, sizeof(myi_magic_frm)) && buffer_size >= 6 &&
           buffer[2] >= 7 && buffer[2] <= 10 && buffer[3] == 0x09 && buffer[5] == 0)
    extension = "frm";
  else
    return 0;
  file_recovery_reset(found);
  // No size rule is set for either kind.
  found->extension = extension;
  return 1;
}

const file_kind file_kind_myi = {"MYI", "MySQL (myi/frm)", 0, 0ULL, 1, 1, register_myi};
