// KeePassX password databases: an 8-byte signature.
#include "carver/formats/recognisers.h"

static const u8 kdb_magic[8] = {0x03, 0xD9, 0xA2, 0x9A, 'e', 0xFB, 'K', 0xB5};

void register_kdb(kind_stats *stats) {
  sig_check_register(0, kdb_magic, sizeof(kdb_magic), header_check_kdb, stats);
}

// Accepts only when the 8-byte signature starts the buffer. It then resets `found`, takes this
// kind's extension and requires at least 124 bytes. It sets no size rule or end check.
int header_check_kdb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, kdb_magic, sizeof(kdb_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_kdb.extension;
  found->min_filesize = 124;
  return 1;
}

// The kind record whose registration function, register_kdb, ties the signature to
// header_check_kdb.
const file_kind file_kind_kdb = {"kdb", "KeePassX", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_kdb};
