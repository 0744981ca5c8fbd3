// Windows Media Center recordings: sized from the header; a recording's own
// copies of the header in its first pages do not start a new file.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 wtv_magic[16] = {0xB7, 0xD8, 0x00, 0x20, 0x37, 0x49, 0xDA, 0x11,
                                 0xA6, 0x4E, 0x00, 0x07, 0xE9, 0x5E, 0xAD, 0x8D};

enum { WTV_GUARD_SIZE = 12288 };

void register_wtv(kind_stats *stats) {
  sig_check_register(0, wtv_magic, sizeof(wtv_magic), header_check_wtv, stats);
}

int header_check_wtv(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, wtv_magic, sizeof(wtv_magic)) || buffer_size < 94) return 0;
  if (current->stats != nullptr && current->stats->kind == &file_kind_wtv && current->file_size <= WTV_GUARD_SIZE)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_wtv.extension;
  set_size_rule(found, get_le32(buffer + 90) >> 4);
  return 1;
}

const file_kind file_kind_wtv = {"wtv", "Windows Media Center TV", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_wtv};
