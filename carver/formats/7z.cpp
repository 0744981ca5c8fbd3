// 7-Zip archives: the start header gives where the next header lies and how
// long it is, and the archive ends with it.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 sevenzip_magic[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

enum { SEVENZIP_START_HEADER = 32 };

void register_7z(kind_stats *stats) {
  sig_check_register(0, sevenzip_magic, sizeof(sevenzip_magic), header_check_7z, stats);
}

int header_check_7z(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < SEVENZIP_START_HEADER) return 0;
  if (memcmp(buffer, sevenzip_magic, sizeof(sevenzip_magic)) != 0) return 0;
  const u64 next_offset = get_le64(buffer + 12);
  const u64 next_size = get_le64(buffer + 20);
  // Sizes that overflow cannot belong to an archive.
  if (next_offset > UINT64_MAX - SEVENZIP_START_HEADER || next_size > UINT64_MAX - SEVENZIP_START_HEADER - next_offset)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_7z.extension;
  found->min_filesize = 31;
  set_size_rule(found, next_offset + next_size + SEVENZIP_START_HEADER);
  return 1;
}

// The archive's own header says where it ends, so no fixed cap is needed: a
// cap would only cut larger archives short and lose them.
const file_kind file_kind_7z = {
    "7z", "7zip archive file", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_7z,
};
