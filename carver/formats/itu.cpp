// iTunes databases: the "mhbd" header gives the file's size.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The four bytes after the text hold 104 as a little-endian value, equal to ITU_MIN_SIZE.
static const u8 itu_magic[8] = {'m', 'h', 'b', 'd', 0x68, 0x00, 0x00, 0x00};

enum { ITU_SIZE_OFFSET = 8, ITU_MIN_SIZE = 104 };

void register_itu(kind_stats *stats) { sig_check_register(0, itu_magic, sizeof(itu_magic), header_check_itu, stats); }

int header_check_itu(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // 12 bytes are needed so the size field at 8 is inside the buffer.
  if (buffer_size < ITU_SIZE_OFFSET + 4 || memcmp(buffer, itu_magic, sizeof(itu_magic)) != 0)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_itu.extension;
  found->min_filesize = ITU_MIN_SIZE;
  // The size is little-endian and taken as is. It is not compared with the 104-byte minimum here.
  found->calculated_file_size = get_le32(buffer + ITU_SIZE_OFFSET);
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_itu = {"itu", "iTunes", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_itu};
