// RAR archives: the marker block; an archive whose block headers are in
// the clear ends with its end-of-archive block.
#include "carver/formats/recognisers.h"

static const u8 rar_magic[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
static const u8 rar_footer[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// Bit 7 of the archive flags' low byte: the block headers are encrypted,
// so the end block cannot be seen.
enum { RAR_FLAGS_AT = 10, RAR_ENCRYPTED_HEADERS = 0x80 };

void register_rar(kind_stats *stats) {
  sig_check_register(0, rar_magic, sizeof(rar_magic), header_check_rar, stats);
}

int header_check_rar(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, rar_magic, sizeof(rar_magic)) || buffer_size <= RAR_FLAGS_AT) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_rar.extension;
  found->min_filesize = 70;
  if ((buffer[RAR_FLAGS_AT] & RAR_ENCRYPTED_HEADERS) == 0) found->file_check = file_check_rar;
  return 1;
}

void file_check_rar(file_recovery *rec) { file_search_footer(rec, rar_footer, sizeof(rar_footer), 0); }

const file_kind file_kind_rar = {"rar", "Rar archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_rar};
