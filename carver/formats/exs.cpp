// Apple Logic sampler instruments: renamed from the name stored at offset
// 20 of the header.
#include <cstdio>

#include "carver/formats/recognisers.h"

// The name starts 20 bytes in, and at most 512 bytes are read for it.
enum { EXS_NAME_OFFSET = 20, EXS_RENAME_READ = 512 };

static const u8 exs_magic[] = {0x01, 0x01, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00};

void rename_exs(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    return;
  u8 head[EXS_RENAME_READ];
  // A shorter file passes only the bytes it actually has, so the name lookup stays within got.
  const size_t got = fread(head, 1, sizeof(head), file);
  fclose(file);
  rename_from_content(path, head, static_cast<int>(got), EXS_NAME_OFFSET, "exs", 0);
}

int header_check_exs(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, exs_magic, sizeof(exs_magic)))
    return 0;
  // No size rule or data check is set, so the file's end is not computed here.
  sig_accept(found, file_kind_exs.extension);
  found->rename = rename_exs;
  return 1;
}

void register_exs(kind_stats *stats) {
  sig_check_register(0, exs_magic, sizeof(exs_magic), header_check_exs, stats);
}

const file_kind file_kind_exs = {
    "exs", "Apple Logic", 0, 1048576ULL, 1, 1, register_exs,
};
