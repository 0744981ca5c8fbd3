// Compiled HTML help files: the size is in the header section.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The check compares these 16 bytes again, so a registered match is confirmed in full before any
// header field is read.
static const u8 chm_magic[16] = {'I', 'T',  'S',  'F',  0x03, 0x00, 0x00, 0x00,
                                 '`', 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

// The signature is registered at offset 0, so header_check_chm is called only where those 16 bytes
// were seen.
void register_chm(kind_stats *stats) { sig_check_register(0, chm_magic, sizeof(chm_magic), header_check_chm, stats); }

int header_check_chm(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 108 bytes are needed because the size is read from the four bytes at offset 104.
  if (buffer_size < 108) return 0;
  if (memcmp(buffer, chm_magic, sizeof(chm_magic)) != 0) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_chm.extension;
  // The field is read as signed 32 bits and sign-extended before widening, so 0x80000000 becomes
  // 0xFFFFFFFF80000000 rather than 2147483648.
  set_size_rule(found, static_cast<u64>(static_cast<s64>(static_cast<int32_t>(get_le32(buffer + 104)))));
  return 1;
}

const file_kind file_kind_chm = {
    "chm", "MS Windows HtmlHelp Data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_chm,
};
