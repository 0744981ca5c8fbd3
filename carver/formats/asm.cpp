// Pro/ENGINEER assemblies: text that ends a line after "#END_OF_UGC".
#include "carver/formats/recognisers.h"

static const u8 asm_magic[16] = {'#', 'U', 'G', 'C', ':', '2', ' ', 'A', 'S', 'S', 'E', 'M', 'B', 'L', 'Y', ' '};
static const u8 asm_footer[11] = {'#', 'E', 'N', 'D', '_', 'O', 'F', '_', 'U', 'G', 'C'};

void register_asm(kind_stats *stats) { sig_check_register(0, asm_magic, sizeof(asm_magic), header_check_asm, stats); }

int header_check_asm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The sixteen bytes include the space after ASSEMBLY, so the version text must be exactly "2".
  if (buffer_size < sizeof(asm_magic) || memcmp(buffer, asm_magic, sizeof(asm_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_asm.extension;
  // The header gives no size, so the end is found only by file_check_asm's footer search.
  found->file_check = file_check_asm;
  return 1;
}

void file_check_asm(file_recovery *rec) { file_search_footer(rec, asm_footer, sizeof(asm_footer), 1); }

const file_kind file_kind_asm = {
    "asm", "Pro/ENGINEER Assembly", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_asm,
};
