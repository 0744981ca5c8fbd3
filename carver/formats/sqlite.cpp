// SQLite databases: recognised by their header text. A database whose
// header marks its page count as valid (the count was written with the
// change counter it stands beside) ends after that many pages.
#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"

static const u8 sqlite_magic[15] = {
    'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3'
};

enum : u32 {
  SQLITE_HEADER = 100,
  SQLITE_PAGE_SIZE = 16,       // 16-bit; 1 stands for 65536
  SQLITE_CHANGE_COUNTER = 24,
  SQLITE_PAGE_COUNT = 28,
  SQLITE_VALID_FOR = 92,       // change counter the page count was written with
};

void register_sqlite(kind_stats *stats) {
  sig_check_register(0, sqlite_magic, sizeof(sqlite_magic), header_check_sqlite, stats);
}

// The database's size from its header, or 0 when the header does not give it.
static u64 sqlite_size(const u8 *header, u32 size) {
  if (size < SQLITE_HEADER) return 0;
  const u32 field = get_be16(header + SQLITE_PAGE_SIZE);
  const u32 page_size = field == 1 ? 65536 : field;
  // A page size is a power of two from 512 to 65536.
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return 0;
  const u32 pages = get_be32(header + SQLITE_PAGE_COUNT);
  if (pages == 0 || get_be32(header + SQLITE_VALID_FOR) != get_be32(header + SQLITE_CHANGE_COUNTER)) return 0;
  return static_cast<u64>(page_size) * pages;
}

int header_check_sqlite(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, sqlite_magic, sizeof(sqlite_magic))) return 0;
  const u64 size = sqlite_size(buffer, buffer_size);
  file_recovery_reset(found);
  found->extension = file_kind_sqlite.extension;
  if (size != 0) {
    found->calculated_file_size = size;
    found->data_check = data_check_calc_size;
    // A database cut short by the next header keeps what was carved.
    found->file_check = file_check_cap_size;
  }
  return 1;
}

const file_kind file_kind_sqlite = {"sqlite", "SQLite", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_sqlite};
