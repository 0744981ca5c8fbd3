// Windows metafiles: recognised by the placeable-metafile key, the EMF
// marker or the plain metafile header; no size of their own.
#include "carver/formats/recognisers.h"

// The first four bytes are the placeable-metafile key; the two zero bytes after it must match too.
static const u8 wmf_magic_1[6] = {0xD7, 0xCD, 0xC6, 0x9A, 0x00, 0x00};
static const u8 wmf_magic_2[6] = {' ', 'E', 'M', 'F', 0x00, 0x00};
static const u8 wmf_magic_3[6] = {0x01, 0x00, 0x09, 0x00, 0x00, 0x03};

void register_wmf(kind_stats *stats) {
  sig_check_register(0, wmf_magic_1, sizeof(wmf_magic_1), header_check_wmf, stats);
  sig_check_register(0, wmf_magic_2, sizeof(wmf_magic_2), header_check_wmf, stats);
  // All three signatures lead to one check, which accepts a buffer that opens with any of them.
  sig_check_register(0, wmf_magic_3, sizeof(wmf_magic_3), header_check_wmf, stats);
}

int header_check_wmf(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // All three magics are tested again because the check cannot tell which signature triggered it.
  if (!magic_at(buffer, buffer_size, 0, wmf_magic_1, sizeof(wmf_magic_1)) &&
      !magic_at(buffer, buffer_size, 0, wmf_magic_2, sizeof(wmf_magic_2)) &&
      !magic_at(buffer, buffer_size, 0, wmf_magic_3, sizeof(wmf_magic_3)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wmf.extension;
  return 1;
}

// 52428800 bytes (50 MiB) stands where the other kinds put FILE_KIND_DEFAULT_MAX_SIZE.
const file_kind file_kind_wmf = {"wmf", "Microsoft Windows Metafile", 0, 52428800ULL, 1, 1, register_wmf};
