// InDesign documents: the header gives the number of 4 KiB pages; a file
// may carry up to 40 KiB more than that.
#include <cstring>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 indd_magic[24] = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7,
                                  0xFE, 0x74, 0xB7, 0x1D, 'D',  'O',  'C',  'U',  'M',  'E',  'N',  'T'};

// The page count sits at 280. Pages are 4096 bytes, and up to 40960 bytes may follow them.
enum { INDD_PAGES_OFFSET = 280, INDD_PAGE_SIZE = 4096, INDD_TAIL = 40960 };

void register_indd(kind_stats *stats) {
  sig_check_register(0, indd_magic, sizeof(indd_magic), header_check_indd, stats);
}

// A carve shorter than the page total is refused with size 0. A longer one is trimmed to at most
// 40960 bytes past the total. With 3 pages the total is 16384, so 30000 bytes stay as they are and
// 60000 are cut to 57344.
void file_check_indd(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  if (rec->file_size > rec->calculated_file_size + INDD_TAIL)
    rec->file_size = rec->calculated_file_size + INDD_TAIL;
}

int header_check_indd(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < INDD_PAGES_OFFSET + 4 || memcmp(buffer, indd_magic, sizeof(indd_magic)) != 0)
    return 0;
  // The count is little-endian. It is widened to 64 bits so that adding one page cannot wrap.
  const u64 pages = get_le32(buffer + INDD_PAGES_OFFSET);
  file_recovery_reset(found);
  found->extension = file_kind_indd.extension;
  // The size is one page more than the count gives.
  found->calculated_file_size = (pages + 1) * INDD_PAGE_SIZE;
  found->file_check = file_check_indd;
  return 1;
}

const file_kind file_kind_indd = {"indd", "InDesign File", 8192, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_indd};
