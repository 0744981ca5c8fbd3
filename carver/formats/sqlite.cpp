// SQLite databases: recognised by their header text; no size of their own.
#include "carver/formats/checks_rm_xv.h"

static const u8 sqlite_magic[15] = {
    'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3'
};

void register_sqlite(kind_stats *stats) {
  sig_check_register(0, sqlite_magic, sizeof(sqlite_magic), header_check_sqlite, stats);
}

int header_check_sqlite(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sqlite_magic, sizeof(sqlite_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_sqlite.extension;
  return 1;
}

const file_kind file_kind_sqlite = {"sqlite", "SQLite", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sqlite};
