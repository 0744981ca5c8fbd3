// Java class files: CA FE BA BE and a class-file major version from 45 to 100.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 class_magic[4] = {0xCA, 0xFE, 0xBA, 0xBE};

void register_class(kind_stats *stats) {
  sig_check_register(0, class_magic, sizeof(class_magic), header_check_class, stats);
}

int header_check_class(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 10) return 0;
  if (memcmp(buffer, class_magic, sizeof(class_magic)) != 0) return 0;
  const u32 major = get_be16(buffer + 6);
  // Mach-O universal binaries share the magic; their architecture count is
  // far below 45.
  if (major < 45 || major > 100 || get_le16(buffer + 8) == 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_class.extension;
  return 1;
}

const file_kind file_kind_class = {
    "class", "Java Class", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_class,
};
