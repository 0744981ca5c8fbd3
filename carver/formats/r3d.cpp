// RED camera clips: the header atom's signature; the file is renamed from
// the clip name in the header.
#include "carver/formats/recognisers.h"

static const u8 r3d_magic[16] = {0x00, 0x00, 0x01, 0x44, 'R', 'E', 'D', '1',
                                 0x04, 0x03, 'R', '1', 0x00, 0x00, 0xBB, 0x80};

// The clip name starts at 67 within the first 512 bytes; files shorter than 10 bytes are not
// renamed.
enum { R3D_NAME_AT = 67, R3D_HEADER = 512, R3D_SHORTEST = 10 };

void register_r3d(kind_stats *stats) {
  sig_check_register(0, r3d_magic, sizeof(r3d_magic), header_check_r3d, stats);
}

// The name is taken later from the saved file by rename_r3d.
int header_check_r3d(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, r3d_magic, sizeof(r3d_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_r3d.extension;
  found->rename = rename_r3d;
  return 1;
}

// Only ASCII letters, digits and underscore may appear in the name.
static bool r3d_name_char(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void rename_r3d(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 header[R3D_HEADER];
  const size_t got = fread(header, 1, sizeof(header), file);
  fclose(file);
  if (got < R3D_SHORTEST) return;
  // The name runs from 67 to the first zero byte, dot or end of the bytes read, and any other
  // character cancels the rename; e.g. "A001_C002.R3D" gives A001_C002.
  size_t end = R3D_NAME_AT;
  for (; end < got && header[end] != 0 && header[end] != '.'; end++)
    if (!r3d_name_char(header[end])) return;
  rename_from_content(path, header, static_cast<int>(end), R3D_NAME_AT, nullptr, 1);
}

const file_kind file_kind_r3d = {"r3d", "RED r3d camera", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_r3d};
