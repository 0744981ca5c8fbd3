// Nokia text messages: UTF-16 vMessage text, from "BEGIN:VMSG" to the last
// "END:VMSG" line.
#include "carver/formats/recognisers.h"

// Twenty UTF-16LE characters, each followed by its zero high byte: "BEGIN:VMSG", a line feed and
// "VERSION:1", which gives 40 bytes.
static const u8 vmg_magic[40] = {
    'B', 0x00, 'E', 0x00, 'G', 0x00, 'I', 0x00, 'N', 0x00, ':', 0x00, 'V', 0x00, 'M', 0x00, 'S', 0x00, 'G',
    0x00, '\n', 0x00, 'V', 0x00, 'E', 0x00, 'R', 0x00, 'S', 0x00, 'I', 0x00, 'O', 0x00, 'N', 0x00, ':', 0x00,
    '1', 0x00
};
// The leading 0x00 is the high byte of the character before the line feed, so the search matches
// "\nEND:VMSG\n" on UTF-16LE character boundaries; the table is 1 + 10 × 2 = 21 bytes.
static const u8 vmg_footer[21] = {
    0x00, '\n', 0x00, 'E', 0x00, 'N', 0x00, 'D', 0x00, ':', 0x00, 'V', 0x00, 'M', 0x00, 'S', 0x00, 'G', 0x00,
    '\n', 0x00
};

void register_vmg(kind_stats *stats) {
  sig_check_register(0, vmg_magic, sizeof(vmg_magic), header_check_vmg, stats);
}

// Installed as the file check, so the file's end comes from the footer search; the header gives no
// size.
void file_check_vmg(file_recovery *rec) { file_search_footer(rec, vmg_footer, sizeof(vmg_footer), 0); }

int header_check_vmg(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, vmg_magic, sizeof(vmg_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_vmg.extension;
  found->file_check = file_check_vmg;
  return 1;
}

const file_kind file_kind_vmg = {
    "vmg", "Nokia Text Message", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_vmg,
};
