// Exchange (ESE) databases: the database signature and format version at
// offset 4.
#include "carver/formats/recognisers.h"

// These 8 bytes are matched at offset 4: the database signature EF CD AB 89 and then four bytes of
// format version.
static const u8 edb_magic[] = {0xEF, 0xCD, 0xAB, 0x89, 0x20, 0x06, 0x00, 0x00};

int header_check_edb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Bytes 0 to 3 are not examined.
  if (!magic_at(buffer, buffer_size, 4, edb_magic, sizeof(edb_magic)))
    return 0;
  // No size or end check is set, so the carve's extent is left to what sig_accept sets.
  return sig_accept(found, file_kind_edb.extension);
}

void register_edb(kind_stats *stats) {
  sig_check_register(4, edb_magic, sizeof(edb_magic), header_check_edb, stats);
}

const file_kind file_kind_edb = {
    "edb", "Exchange Database", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_edb,
};
