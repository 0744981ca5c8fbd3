// Windows registry hives (NT and 9x): their signatures; a hive holds at
// least one 4 KiB block.
#include "carver/formats/recognisers.h"

static const u8 reg_magic_nt[4] = {'r', 'e', 'g', 'f'};
static const u8 reg_magic_9x[4] = {'C', 'R', 'E', 'G'};

// Both hive forms share offset 0 and one check, and both get the same extension.
void register_reg(kind_stats *stats) {
  sig_check_register(0, reg_magic_nt, sizeof(reg_magic_nt), header_check_reg, stats);
  sig_check_register(0, reg_magic_9x, sizeof(reg_magic_9x), header_check_reg, stats);
}

int header_check_reg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The magic is tested again here, and only a miss on both returns 0 before found is touched.
  if (!magic_at(buffer, buffer_size, 0, reg_magic_nt, sizeof(reg_magic_nt)) &&
      !magic_at(buffer, buffer_size, 0, reg_magic_9x, sizeof(reg_magic_9x)))
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_reg.extension;
  // A candidate shorter than one 4096-byte block is not kept as a hive.
  found->min_filesize = 4096;
  return 1;
}

const file_kind file_kind_reg = {"reg", "Windows Registry", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_reg};
