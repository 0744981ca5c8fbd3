// Sisporto CTG exchange files: a dated header and a table of 31 blocks whose
// furthest end gives the size.
#include <ctime>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

// The two magics differ only in their second byte; both lead to the same check.
static const u8 sp3_magic_1[8] = {0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
static const u8 sp3_magic_2[8] = {0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

enum {
  SP3_MIN_SIZE = 10240,
  SP3_BLOCKS_AT = 700,
  SP3_BLOCK_STEP = 20,
  SP3_BLOCK_COUNT = 31,
  // The header up to the last block's length field.
  SP3_HEADER_SIZE = SP3_BLOCKS_AT + (SP3_BLOCK_COUNT - 1) * SP3_BLOCK_STEP + 8,
};

void register_sp3(kind_stats *stats) {
  sig_check_register(0, sp3_magic_1, sizeof(sp3_magic_1), header_check_sp3, stats);
  sig_check_register(0, sp3_magic_2, sizeof(sp3_magic_2), header_check_sp3, stats);
}

int header_check_sp3(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sp3_magic_1, sizeof(sp3_magic_1)) &&
      !magic_at(buffer, buffer_size, 0, sp3_magic_2, sizeof(sp3_magic_2)))
    return 0;
  // The block table's last length field ends at byte 1308 (700 + 30 × 20 + 8), so a shorter buffer
  // is refused before the loop reads it.
  if (buffer_size < SP3_HEADER_SIZE) return 0;
  const u32 year = get_le16(buffer + 8);
  const u32 month = buffer[10];
  const u32 day = buffer[11];
  // Implausible dates reject the block; the time fields at bytes 12 to 14 are not range checked
  // and go to mktime as they are.
  if (year < 1961 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return 0;
  u64 size = SP3_MIN_SIZE;
  for (u32 k = 0; k < SP3_BLOCK_COUNT; k++) {
    const u8 *block = buffer + SP3_BLOCKS_AT + SP3_BLOCK_STEP * k;
    const u64 offset = get_le32(block);
    const u64 length = get_le32(block + 4);
    // An all-zero entry counts as empty and leaves size alone; otherwise, for example, offset
    // 20000 and length 500 give 20499, which replaces the 10240 floor.
    const u64 end = offset != 0 || length != 0 ? offset + length - 1 : 0;
    if (end > size) size = end;
  }
  struct tm date = {};
  date.tm_sec = buffer[14];
  date.tm_min = buffer[13];
  date.tm_hour = buffer[12];
  date.tm_mday = static_cast<int>(day);
  date.tm_mon = static_cast<int>(month) - 1;
  date.tm_year = static_cast<int>(year) - 1900;
  // A DST flag of -1 lets mktime decide from the local zone whether summer time applied.
  date.tm_isdst = -1;
  const time_t when = mktime(&date);
  file_recovery_reset(found);
  found->extension = file_kind_sp3.extension;
  found->min_filesize = SP3_MIN_SIZE;
  found->time = when;
  set_size_rule(found, size);
  return 1;
}

const file_kind file_kind_sp3 = {"sp3", "Sisporto SP3/SPM", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sp3};
