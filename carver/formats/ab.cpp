// Mac OS X Address Book files: a chain of "LJ" blocks, each giving its own
// length; the file ends after the last good block.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 ab_magic[2] = {'L', 'J'};

enum { AB_BLOCK_HEADER = 8 };

void register_ab(kind_stats *stats) { sig_check_register(0, ab_magic, sizeof(ab_magic), header_check_ab, stats); }

int header_check_ab(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < AB_BLOCK_HEADER) return 0;
  // Besides "LJ", the third byte must be 0x1A or 0x0A and the fourth byte must be zero.
  if (memcmp(buffer, ab_magic, sizeof(ab_magic)) != 0 || (buffer[2] != 0x1A && buffer[2] != 0x0A) || buffer[3] != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_ab.extension;
  // The starting size is the first block's length, read big-endian as a signed 32-bit value and
  // widened to 64 bits.
  found->calculated_file_size = static_cast<u64>(static_cast<s64>(static_cast<int32_t>(get_be32(buffer + 4))));
  found->data_check = data_check_ab;
  found->file_check = file_check_calc_size;
  return 1;
}

static int ab_block(const u8 *header, file_recovery *rec) {
  const u32 length = get_be32(header + 4);
  // A header ends the chain unless it has "LJ", a zero fourth byte and a length of at least 8, the
  // block header's own size.
  if (memcmp(header, ab_magic, sizeof(ab_magic)) != 0 || header[3] != 0 || length <= 7) return CHAIN_STOP;
  // Each accepted block adds its whole length to the running size.
  rec->calculated_file_size += length;
  return CHAIN_NEXT;
}

int data_check_ab(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  // ab_block is the step for each block, and AB_BLOCK_HEADER is the number of header bytes it
  // reads.
  return chain_walk(buffer, buffer_size, rec, AB_BLOCK_HEADER, ab_block);
}

const file_kind file_kind_ab = {
    "ab", "MAC Address Book", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ab,
};
