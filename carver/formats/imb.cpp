// Incredimail files: a magic one byte into the file; no size of their own.
#include <cstring>

#include "carver/formats/recognisers.h"

// Three zero bytes lead the text, so bytes 1–3 of the file must be zero.
static const u8 imb_magic[15] = {0, 0, 0, 'I', 'n', 'c', 'r', 'e', 'd', 'i', 'm', 'a', 'i', 'l', ' '};

enum { IMB_MAGIC_OFFSET = 1, IMB_MIN_SIZE = 16 };

// Registered at offset 1, so the file's first byte may hold any value.
void register_imb(kind_stats *stats) {
  sig_check_register(IMB_MAGIC_OFFSET, imb_magic, sizeof(imb_magic), header_check_imb, stats);
}

int header_check_imb(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 1 + 15 = 16 bytes must be present, the same span that sets the minimum size.
  if (buffer_size < IMB_MAGIC_OFFSET + sizeof(imb_magic))
    return 0;
  if (memcmp(buffer + IMB_MAGIC_OFFSET, imb_magic, sizeof(imb_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_imb.extension;
  found->min_filesize = IMB_MIN_SIZE;
  return 1;
}

const file_kind file_kind_imb = {"imb", "Incredimail", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_imb};
