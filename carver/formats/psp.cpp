// Paint Shop Pro images: the text signature and version; from version 4 on
// the file is a chain of "~BK" blocks that the data check follows.
#include <cstdint>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 psp_magic[32] = {'P', 'a', 'i', 'n', 't', ' ', 'S', 'h', 'o', 'p', ' ', 'P', 'r', 'o', ' ', 'I',
                                 'm', 'a', 'g', 'e', ' ', 'F', 'i', 'l', 'e', 0x0A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x00};
static const u8 psp_block[4] = {'~', 'B', 'K', 0x00};

enum { PSP_HEADER = 36, PSP_BLOCK_HEADER = 10 };

void register_psp(kind_stats *stats) {
  sig_check_register(0, psp_magic, sizeof(psp_magic), header_check_psp, stats);
}

int header_check_psp(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, psp_magic, sizeof(psp_magic)) || buffer_size < 34) return 0;
  const u16 major = get_le16(buffer + 32);
  file_recovery_reset(found);
  found->extension = file_kind_psp.extension;
  if (major > 3) {
    found->calculated_file_size = PSP_HEADER;
    found->data_check = data_check_psp;
    found->file_check = file_check_calc_size;
  }
  return 1;
}

int data_check_psp(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  u32 i;
  while (record_in_window(rec, buffer_size, PSP_BLOCK_HEADER, &i)) {
    const u8 *block = buffer + i;
    if (memcmp(block, psp_block, sizeof(psp_block)) != 0) return 2;
    // The length is signed: a negative one would step backwards forever.
    const int32_t length = static_cast<int32_t>(get_le32(block + 6));
    if (length < 0 || !record_advance(rec, static_cast<u64>(length) + PSP_BLOCK_HEADER)) return 2;
  }
  return 1;
}

const file_kind file_kind_psp = {"psp", "Paint Shop Pro Image File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_psp};
