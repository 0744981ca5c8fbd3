// Diablo II saved games: the size is in the header, and the character name
// stored from offset 20 joins the file name.
#include <cstdio>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 d2s_magic[8] = {0x55, 0xAA, 0x55, 0xAA, 0x60, 0x00, 0x00, 0x00};

// 512 bytes read back from the written file are enough to reach the name at offset 20.
enum { D2S_NAME_OFFSET = 20, D2S_HEAD_READ = 512 };

void register_d2s(kind_stats *stats) { sig_check_register(0, d2s_magic, sizeof(d2s_magic), header_check_d2s, stats); }

int header_check_d2s(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 12 bytes cover the eight-byte signature and the 32-bit size at offset 8.
  if (buffer_size < 12 || memcmp(buffer, d2s_magic, sizeof(d2s_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_d2s.extension;
  // As for chm, the size is sign-extended from 32 bits, so a field with the top bit set turns into
  // a huge 64-bit value.
  set_size_rule(found, static_cast<u64>(static_cast<s64>(static_cast<int32_t>(get_le32(buffer + 8)))));
  // The rename works on the written file's path, after carving, not on the carve buffer.
  found->rename = rename_d2s;
  return 1;
}

void rename_d2s(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 head[D2S_HEAD_READ];
  // A short file yields fewer bytes, and only the count actually read is passed on, so
  // rename_from_content never sees unread bytes.
  const size_t got = fread(head, 1, sizeof(head), file);
  fclose(file);
  rename_from_content(path, head, static_cast<int>(got), D2S_NAME_OFFSET, nullptr, 1);
}

const file_kind file_kind_d2s = {
    "d2s", "Diablo II", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_d2s,
};
