// Microsoft Dynamics NAV databases: the magic at offset 5.
#include "carver/formats/recognisers.h"

static const u8 fdb_magic[] = {0x00, 0x00, 0x00, 0x5C, 0xA0, 0x83, 0x02};

int header_check_fdb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 5, fdb_magic, sizeof(fdb_magic)))
    return 0;
  // The magic repeats inside a database: it does not start a second one.
  if (carving_kind(current, &file_kind_fdb))
    return 0;
  return sig_accept(found, file_kind_fdb.extension);
}

void register_fdb(kind_stats *stats) {
  sig_check_register(5, fdb_magic, sizeof(fdb_magic), header_check_fdb, stats);
}

const file_kind file_kind_fdb = {
    "fdb", "Microsoft Dynamics NAV (MS Navision)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_fdb,
};
