// XFI fuel-injection tables: a magic and a fixed size.
#include <cstring>

#include "carver/formats/recognisers.h"

static const u8 gct_magic[9] = {'J', 'L', 'G', 'E', 'N', '2', 'X', 'F', 'I'};

// The byte count every gct recovery is given, whatever follows in the data.
enum { GCT_FILE_SIZE = 2416 };

void register_gct(kind_stats *stats) { sig_check_register(0, gct_magic, sizeof(gct_magic), header_check_gct, stats); }

int header_check_gct(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < sizeof(gct_magic) || memcmp(buffer, gct_magic, sizeof(gct_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_gct.extension;
  // calculated_file_size is paired with data_check_calc_size and file_check_calc_size, the same
  // file check gpg uses for the size its data check builds.
  found->calculated_file_size = GCT_FILE_SIZE;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_gct = {
    "gct", "XFI Electronic Fuel Injection Systems", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_gct,
};
