// Blender files: a 12-byte file header, then a chain of blocks up to the
// "ENDB" block. The header tells the pointer size (block headers of 20 or 24
// bytes) and the byte order of the block lengths.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 blend_magic[7] = {'B', 'L', 'E', 'N', 'D', 'E', 'R'};

// The file header is 12 bytes. Block headers are 20 bytes with 4-byte pointers and 24 with 8-byte
// ones, and the length is always a 32-bit value at +4.
enum { BLEND_FILE_HEADER = 12, BLEND_HEADER_32 = 20, BLEND_HEADER_64 = 24 };

void register_blend(kind_stats *stats) {
  sig_check_register(0, blend_magic, sizeof(blend_magic), header_check_blend, stats);
}

int header_check_blend(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < BLEND_FILE_HEADER || memcmp(buffer, blend_magic, sizeof(blend_magic)) != 0) return 0;
  // Byte 7 gives the pointer size: '-' means 64-bit and '_' means 32-bit; any other byte is
  // rejected on the next line.
  const bool pointers64 = buffer[7] == '-';
  if (buffer[7] != '_' && !pointers64) return 0;
  // A 'v' at byte 8 means little-endian lengths; any other byte is read as big-endian.
  const bool little = buffer[8] == 'v';
  file_recovery_reset(found);
  found->extension = file_kind_blend.extension;
  // The walk begins right after the 12-byte file header, at the first block header.
  found->calculated_file_size = BLEND_FILE_HEADER;
  // Choosing one of four walks here spares each step from testing the byte order or pointer size
  // again.
  if (little)
    found->data_check = pointers64 ? data_check_blend_le64 : data_check_blend_le32;
  else
    found->data_check = pointers64 ? data_check_blend_be64 : data_check_blend_be32;
  found->file_check = file_check_calc_size;
  return 1;
}

// header_length is 20 or 24, and length is the block's data size read from +4.
static int blend_block(const u8 *header, file_recovery *rec, u32 header_length, u32 length) {
  if (memcmp(header, "ENDB", 4) == 0) {
    // The ENDB block counts only its header; its length field is not added.
    rec->calculated_file_size += header_length;
    return CHAIN_STOP;
  }
  // The sum is done in 64 bits. A block of length 1000 with a 24-byte header moves
  // calculated_file_size on by 1024.
  rec->calculated_file_size += static_cast<u64>(length) + header_length;
  return CHAIN_NEXT;
}

static int blend_le32(const u8 *header, file_recovery *rec) {
  // The four wrappers only fix the header size and the byte order of the length read; all share
  // blend_block.
  return blend_block(header, rec, BLEND_HEADER_32, get_le32(header + 4));
}
static int blend_le64(const u8 *header, file_recovery *rec) {
  return blend_block(header, rec, BLEND_HEADER_64, get_le32(header + 4));
}
static int blend_be32(const u8 *header, file_recovery *rec) {
  return blend_block(header, rec, BLEND_HEADER_32, get_be32(header + 4));
}
static int blend_be64(const u8 *header, file_recovery *rec) {
  return blend_block(header, rec, BLEND_HEADER_64, get_be32(header + 4));
}

int data_check_blend_le32(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, BLEND_HEADER_32, blend_le32);
}
int data_check_blend_le64(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, BLEND_HEADER_64, blend_le64);
}
int data_check_blend_be32(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, BLEND_HEADER_32, blend_be32);
}
int data_check_blend_be64(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  return chain_walk(buffer, buffer_size, rec, BLEND_HEADER_64, blend_be64);
}

const file_kind file_kind_blend = {
    "blend", "blender", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_blend,
};
