// Outlook stores: Personal Folders files (ANSI and Unicode, sized by their
// header), Outlook Express mail folders (sized by their header) and
// Windows address books (no size).
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 pst_magic_pst[4] = {'!', 'B', 'D', 'N'};
static const u8 pst_magic_dbx[4] = {0xCF, 0xAD, 0x12, 0xFE};
static const u8 pst_magic_wab[16] = {0x9C, 0xCB, 0xCB, 0x8D, 0x13, 0x75, 0xD2, 0x11,
                                     0x91, 0x58, 0x00, 0xC0, 0x4F, 0x79, 0x56, 0xA4};

enum { PST_ANSI = 14, PST_UNICODE = 23 };

void register_pst(kind_stats *stats) {
  sig_check_register(0, pst_magic_pst, sizeof(pst_magic_pst), header_check_pst, stats);
  sig_check_register(0, pst_magic_dbx, sizeof(pst_magic_dbx), header_check_pst, stats);
  sig_check_register(0, pst_magic_wab, sizeof(pst_magic_wab), header_check_pst, stats);
}

// Signatures are tried in the order address book, mail folder, Personal Folders; found is reset
// only after a branch has passed its length checks, so a short buffer returns 0 and leaves found
// untouched.
int header_check_pst(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (magic_at(buffer, buffer_size, 0, pst_magic_wab, sizeof(pst_magic_wab))) {
    file_recovery_reset(found);
    found->extension = "wab";
    return 1;
  }
  if (magic_at(buffer, buffer_size, 0, pst_magic_dbx, sizeof(pst_magic_dbx))) {
    // The little-endian size at 124 needs bytes 124 to 127.
    if (buffer_size < 128) return 0;
    file_recovery_reset(found);
    found->extension = "dbx";
    set_size_rule(found, get_le32(buffer + 124));
    return 1;
  }
  // Byte 10 selects the layout, so at least 11 bytes are needed before it is read.
  if (!magic_at(buffer, buffer_size, 0, pst_magic_pst, sizeof(pst_magic_pst)) || buffer_size < 11) return 0;
  u64 size;
  // The ANSI layout keeps a 32-bit size at 168 and the Unicode one a 64-bit size at 184; any other
  // value at byte 10, or a buffer too short for its size field, is rejected.
  if (buffer[10] == PST_ANSI && buffer_size >= 172)
    size = get_le32(buffer + 168);
  else if (buffer[10] == PST_UNICODE && buffer_size >= 192)
    size = get_le64(buffer + 184);
  else
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_pst.extension;
  set_size_rule(found, size);
  return 1;
}

const file_kind file_kind_pst = {"pst", "Outlook (pst/wab/dbx)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_pst};
