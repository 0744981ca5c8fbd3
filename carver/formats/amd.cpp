// AlphaCAM files: machine files (amd, with the 1.19 ones named atd) and tool
// files (amt, with the 1.08 ones named att).
#include "carver/formats/recognisers.h"

static const u8 amd_magic[16] = {'L', 'i', 'c', 'o', 'm', '-', 'A', 'P', 'S', ' ', 'F', 'i', 'l', 'e', ' ', 'V'};
static const u8 amd_tool_magic[20] = {'L', 'i', 'c', 'o', 'm', '-', 'A', 'P', 'S', ' ',
                                      'T', 'o', 'o', 'l', ' ', 'F', 'i', 'l', 'e', ' '};

void register_amd(kind_stats *stats) {
  sig_check_register(0, amd_magic, sizeof(amd_magic), header_check_amd, stats);
  // Machine files and tool files each have their own signature and their own check.
  sig_check_register(0, amd_tool_magic, sizeof(amd_tool_magic), header_check_amd_tool, stats);
}

int header_check_amd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Four bytes after the 16-byte magic are needed to read the version that follows "File V".
  if (buffer_size < sizeof(amd_magic) + 4 || memcmp(buffer, amd_magic, sizeof(amd_magic)) != 0) return 0;
  file_recovery_reset(found);
  // Version text "1.19" directly after the magic gives "atd"; any other version gives "amd".
  found->extension = memcmp(buffer + 16, "1.19", 4) == 0 ? "atd" : file_kind_amd.extension;
  return 1;
}

int header_check_amd_tool(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Twenty-five bytes are needed: the 20-byte magic, one byte at offset 20 that is skipped, then
  // the version at 21 to 24.
  if (buffer_size < 25 || memcmp(buffer, amd_tool_magic, sizeof(amd_tool_magic)) != 0) return 0;
  file_recovery_reset(found);
  // Version "1.08" gives "att"; any other version gives the "amt" literal.
  found->extension = memcmp(buffer + 21, "1.08", 4) == 0 ? "att" : "amt";
  return 1;
}

// Only this row exists, and tool files are found through the second registration in register_amd.
const file_kind file_kind_amd = {
    "amd", "AlphaCAM (amd/amt/atd/att)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_amd,
};
