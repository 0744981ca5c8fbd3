// Acronis True Image backups. The older form has no size rule; the newer one
// is walked in 512-byte blocks up to the block that ends with its trailer,
// and without a trailer the trailing zero blocks are cut away.
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "engine/common/support.h"

// Older backup form: header_check_tib attaches no data or file check to it, so its size is left to
// the carver's defaults.
static const u8 tib_magic_1[4] = {0xB4, 0x6E, 0x68, 0x44};
// Newer form; the closing block ends with these same bytes in reverse order (tib_trailer).
static const u8 tib_magic_2[7] = {0xCE, 0x24, 0xB9, 0xA2, 0x20, 0x00, 0x00};
// The last 7 bytes of the closing block.
static const u8 tib_trailer[7] = {0x00, 0x00, 0x20, 0xA2, 0xB9, 0x24, 0xCE};

// With 512-byte blocks and a 7-byte trailer, TIB_TRAILER_AT is 505, so the trailer fills bytes
// 505..511 of a block.
enum { TIB_BLOCK = 512, TIB_TRAILER_AT = TIB_BLOCK - sizeof(tib_trailer) };

void register_tib(kind_stats *stats) {
  sig_check_register(0, tib_magic_1, sizeof(tib_magic_1), header_check_tib, stats);
  sig_check_register(0, tib_magic_2, sizeof(tib_magic_2), header_check_tib, stats);
}

// The buffer's second half holds the new data, so file offset X sits at buffer + X + half -
// file_size. For example, with half 4096, file_size 8192 and calculated 8192, blocks at
// buffer+4096 up to buffer+7680 are checked. Returns 2 at the trailer block, counting that block;
// otherwise returns 1.
int data_check_tib(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size &&
         rec->calculated_file_size + TIB_BLOCK <= rec->file_size + half) {
    const u8 *block = buffer + (rec->calculated_file_size + half - rec->file_size);
    rec->calculated_file_size += TIB_BLOCK;
    if (memcmp(block + TIB_TRAILER_AT, tib_trailer, sizeof(tib_trailer)) == 0) return 2;
  }
  return 1;
}

static int tib_read_block(FILE *handle, u64 offset, u8 *block) {
  return fseeko(handle, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(block, 1, TIB_BLOCK, handle) == TIB_BLOCK;
}

// When the last block lacks the trailer, walks back block by block and ends the file after the
// last block holding a nonzero byte; a failed read sets the size to 0.
void file_check_tib(file_recovery *rec) {
  rec->file_size = rec->calculated_file_size;
  // A file shorter than one block keeps its size unchecked.
  if (rec->file_size < TIB_BLOCK) return;
  u8 *block = static_cast<u8 *>(alloc_or_die(TIB_BLOCK));
  u64 offset = rec->file_size - TIB_BLOCK;
  if (!tib_read_block(rec->handle, offset, block)) {
    rec->file_size = 0;
  } else if (memcmp(block + TIB_TRAILER_AT, tib_trailer, sizeof(tib_trailer)) != 0) {
    for (; offset > 0; offset -= TIB_BLOCK) {
      if (!tib_read_block(rec->handle, offset, block)) {
        rec->file_size = 0;
        break;
      }
      u8 seen = 0;
      for (u32 i = 0; i < TIB_BLOCK; i++) seen |= block[i];
      if (seen != 0) {
        rec->file_size = offset + TIB_BLOCK;
        break;
      }
    }
  }
  free(block);
}

int header_check_tib(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (magic_at(buffer, buffer_size, 0, tib_magic_1, sizeof(tib_magic_1))) {
    file_recovery_reset(found);
    found->extension = file_kind_tib.extension;
    return 1;
  }
  // Only this second magic gets the block walk and the trailer trimming.
  if (!magic_at(buffer, buffer_size, 0, tib_magic_2, sizeof(tib_magic_2))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_tib.extension;
  found->data_check = data_check_tib;
  found->file_check = file_check_tib;
  return 1;
}

const file_kind file_kind_tib = {"tib", "Acronis True Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_tib};
