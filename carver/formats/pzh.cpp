// Presto documents: a mark at 2500; the file is renamed from the title that
// follows it.
#include "carver/formats/recognisers.h"

static const u8 pzh_magic[10] = {0x00, 0x00, 0x01, 0x38, 0x2E, 0x30, 0x00, 0x02, 0x05, 0x03};

// The title is read from 2510, just past the 10-byte mark at 2500, for up to 512 bytes.
enum { PZH_TITLE_AT = 2510, PZH_TITLE = 512 };

void register_pzh(kind_stats *stats) {
  sig_check_register(2500, pzh_magic, sizeof(pzh_magic), header_check_pzh, stats);
}

int header_check_pzh(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 2500, pzh_magic, sizeof(pzh_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pzh.extension;
  // The title is read later from the saved file by rename_pzh.
  found->rename = rename_pzh;
  return 1;
}

void rename_pzh(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 title[PZH_TITLE];
  size_t got = 0;
  // A failed seek leaves got at 0, a file ending before 2510 plus 512 bytes gives a shorter title,
  // and nothing is renamed when no byte was read.
  if (fseeko(file, PZH_TITLE_AT, SEEK_SET) == 0) got = fread(title, 1, sizeof(title), file);
  fclose(file);
  if (got > 0) rename_from_content(path, title, static_cast<int>(got), 0, "pzh", 0);
}

const file_kind file_kind_pzh = {"pzh", "Presto", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pzh};
