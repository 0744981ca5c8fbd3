// Digital Speech Standard version 2 recordings: the dss header with the
// recording date as text.
#include "carver/formats/recognisers.h"

enum { DS2_MIN_SIZE = 512 };

static const u8 ds2_magic[] = {0x03, 'd', 's', '2'};

int header_check_ds2(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  return dss_header_accept(buffer, buffer_size, ds2_magic, &file_kind_ds2, DS2_MIN_SIZE, found);
}

void register_ds2(kind_stats *stats) {
  sig_check_register(0, ds2_magic, sizeof(ds2_magic), header_check_ds2, stats);
}

const file_kind file_kind_ds2 = {
    "ds2", "Digital Speech Standard v2", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ds2,
};
