// ARJ archives: a main header of type 2; a secured archive gives its size,
// any other ends at the end-of-archive header 60 EA 00 00.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 arj_magic[2] = {0x60, 0xEA};
static const u8 arj_footer[4] = {0x60, 0xEA, 0x00, 0x00};

enum { ARJ_MAX_BASIC_HEADER = 2600, ARJ_GARBLED = 0x01, ARJ_SECURED = 0x40, ARJ_MAIN_HEADER = 2 };

void register_arj(kind_stats *stats) { sig_check_register(0, arj_magic, sizeof(arj_magic), header_check_arj, stats); }

int header_check_arj(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // Twenty-four bytes cover every field read below, the last being the 32-bit size at offset 20.
  if (buffer_size < 24 || memcmp(buffer, arj_magic, sizeof(arj_magic)) != 0) return 0;
  const u32 basic_size = get_le16(buffer + 2);
  const u8 version = buffer[5];
  const u8 min_version = buffer[6];
  const u8 flags = buffer[8];
  // Any one of these rejects the candidate: a basic_size of 0 or above 2600, a minimum version
  // above the version, a version above 12, the garbled flag, or a header type other than 2 at
  // offset 10.
  if (basic_size == 0 || basic_size > ARJ_MAX_BASIC_HEADER || min_version > version || version > 12 ||
      (flags & ARJ_GARBLED) != 0 || buffer[10] != ARJ_MAIN_HEADER)
    return 0;
  file_recovery_reset(found);
  found->extension = file_kind_arj.extension;
  // Flag 0x40 picks the ending. set_size_rule also installs both calc-size checks, so
  // file_check_arj is not used for a secured archive.
  if ((flags & ARJ_SECURED) != 0)
    set_size_rule(found, get_le32(buffer + 20));
  else
    found->file_check = file_check_arj;
  return 1;
}

void file_check_arj(file_recovery *rec) { file_search_footer(rec, arj_footer, sizeof(arj_footer), 0); }

const file_kind file_kind_arj = {
    "arj", "ARJ archive", 0, 2147483647ULL, 1, 1, register_arj,
};
