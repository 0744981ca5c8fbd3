// Files that start with the bytes 19 01 00 08 02 20.
#include "carver/formats/recognisers.h"

static const u8 db_magic[6] = {0x19, 0x01, 0x00, 0x08, 0x02, ' '};

// Registered at offset 0 with the six signature bytes.
void register_db(kind_stats *stats) { sig_check_register(0, db_magic, sizeof(db_magic), header_check_db, stats); }

int header_check_db(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Six bytes is exactly the signature; no other field is checked, so any data that starts with
  // these bytes is accepted.
  if (buffer_size < 6) return 0;
  if (memcmp(buffer, db_magic, sizeof(db_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_db.extension;
  return 1;
}

const file_kind file_kind_db = {
    "DB", "", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_db,
};
