// Opera preference files: UTF-8 text after a byte-order mark; the file ends
// where the text stops.
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "carver/formats/txt.h"
#include "engine/common/support.h"

// UTF-8 byte-order mark, then "Opera Preferences version 2."; the bytes after the final '.' are
// not checked.
static const u8 win_magic[31] = {0xEF, 0xBB, 0xBF, 'O', 'p', 'e', 'r', 'a', ' ', 'P', 'r', 'e', 'f', 'e', 'r', 'e',
                                 'n',  'c',  'e',  's', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n', ' ', '2', '.'};

void register_win(kind_stats *stats) {
  sig_check_register(0, win_magic, sizeof(win_magic), header_check_win, stats);
}

// The new block is the window's second half, and rec->file_size is the file offset of
// buffer[half]; only that half is converted.
int data_check_win(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  // The first call steps over the byte-order mark.
  const u32 skip = rec->calculated_file_size == 0 ? 3 : 0;
  // If the new half is shorter than the mark to skip, the call returns 2 without setting a size.
  if (half < skip) return 2;
  // The length + 16 size meets txt_utf8_to_latin's rule for dst; the converted text is discarded,
  // and only the count of consumed bytes is used.
  u8 *text = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(buffer_size) + 16));
  const u32 consumed = txt_utf8_to_latin(text, buffer + half + skip, half - skip);
  free(text);
  // A count short of the half means the text stopped inside this block. A run of 9 bytes or fewer
  // leaves the size unchanged. Otherwise, with file_size 4096, skip 0 and consumed 200, the size
  // becomes 4296.
  if (consumed < half - skip) {
    if (consumed > 9) rec->calculated_file_size = rec->file_size + skip + consumed;
    return 2;
  }
  // The whole half is text, so the size grows by half and the call returns 1 to read on.
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

int header_check_win(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, win_magic, sizeof(win_magic))) return 0;
  file_recovery_reset(found);
  found->extension = file_kind_win.extension;
  found->data_check = data_check_win;
  found->file_check = file_check_calc_size;
  return 1;
}

const file_kind file_kind_win = {"win", "Opera preferences", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_win};
