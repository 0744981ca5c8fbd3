// Access databases: Jet (mdb) and ACE (accdb) files, told apart by the
// engine name in their first page. The "mdb" row registers here too.
#include "carver/formats/recognisers.h"

static const u8 jet_magic[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                 'r',  'd',  ' ',  'J',  'e', 't', ' ', 'D', 'B', 0x00};
static const u8 ace_magic[20] = {0x00, 0x01, 0x00, 0x00, 'S', 't', 'a', 'n', 'd', 'a',
                                 'r',  'd',  ' ',  'A',  'C', 'E', ' ', 'D', 'B', 0x00};

// The Jet signature is registered by the mdb row, but the check it calls is shared, so the bytes
// choose the extension, not the registering row.
void register_mdb(kind_stats *stats) { sig_check_register(0, jet_magic, sizeof(jet_magic), header_check_accdb, stats); }

void register_accdb(kind_stats *stats) {
  sig_check_register(0, ace_magic, sizeof(ace_magic), header_check_accdb, stats);
}

int header_check_accdb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Both signatures are 20 bytes long, so one length test covers both comparisons.
  if (buffer_size < sizeof(jet_magic)) return 0;
  const char *ext;
  // The engine name in bytes 4 to 19, "Jet" or "ACE", picks "mdb" or "accdb"; any other bytes
  // reject the match.
  if (memcmp(buffer, jet_magic, sizeof(jet_magic)) == 0)
    ext = "mdb";
  else if (memcmp(buffer, ace_magic, sizeof(ace_magic)) == 0)
    ext = "accdb";
  else
    return 0;
  file_recovery_reset(found);
  // ext points at a string literal, which lasts for the whole run of the program.
  found->extension = ext;
  return 1;
}

const file_kind file_kind_accdb = {
    "accdb", "Access Data Base", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_accdb,
};

// This row exists only to register the Jet signature through register_mdb.
const file_kind file_kind_mdb = {
    "mdb", "Access Data Base", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mdb,
};
