// The carving passes' disk reader: clamped to the disk's end, a failed read
// retried sector by sector, unreadable bytes left as zeros; and the block
// window of the main pass over it.
#include "carver/read_area.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"

void read_disk_area(disk_handle *disk, u8 *buffer, u32 count, u64 offset) {
  u32 wanted = 0;
  if (offset < disk->real_size)
    wanted = disk->real_size - offset < count ? static_cast<u32>(disk->real_size - offset) : count;
  memset(buffer + wanted, 0, count - wanted);
  if (wanted == 0)
    return;
  const int got = disk->pread(disk, buffer, wanted, offset);
  if (got >= 0 && static_cast<u32>(got) == wanted)
    return;
  // A disk without a sector size still gets retried in pieces that end.
  const u32 sector = disk->sector_size > 0 ? disk->sector_size : 512;
  for (u32 done = 0; done < wanted;) {
    const u32 piece = wanted - done < sector ? wanted - done : sector;
    const int part = disk->pread(disk, buffer + done, piece, offset + done);
    if (part < 0 || static_cast<u32>(part) != piece) {
      log_message(LVL_ERROR, "read_disk_area: cannot read sector at %llu\n",
                  static_cast<unsigned long long>(offset + done));
      memset(buffer + done, 0, piece);
    }
    done += piece;
  }
}

namespace {

// Reads ahead in steps of this much at least, so that a pass walking on
// after a jump does not read block by block.
enum : u32 { WINDOW_READ_STEP = 131072 };

// Position of disk offset `offset` in the buffer; offsets below `base` wrap
// and come out above the buffer's size.
u64 window_position(const block_window *w, u64 offset) { return offset - w->base; }

// Reads on at the end of what the window holds so that the look-up window
// of the block at `offset` is complete; the caller made sure it fits.
void window_read_ahead(block_window *w, u64 offset) {
  const u64 need = offset + w->lookahead;
  if (w->high >= need)
    return;
  const u64 room_end = w->base + w->size;
  u64 end = w->high + WINDOW_READ_STEP > need ? w->high + WINDOW_READ_STEP : need;
  if (end > room_end)
    end = room_end;
  read_disk_area(w->disk, w->buffer + window_position(w, w->high), static_cast<u32>(end - w->high), w->high);
  w->high = end;
}

bool lookahead_fits(const block_window *w, u64 offset) {
  return window_position(w, offset) <= w->size - w->lookahead;
}

}  // namespace

void block_window_init(block_window *w, disk_handle *disk, u32 blocksize, u32 lookahead, u32 capacity) {
  if (capacity < 2 * lookahead)
    capacity = 2 * lookahead;
  w->disk = disk;
  w->blocksize = blocksize;
  w->lookahead = lookahead;
  w->size = blocksize + capacity;
  w->buffer = static_cast<u8 *>(alloc_or_die(w->size));
  w->scratch = static_cast<u8 *>(alloc_or_die(blocksize));
  w->base = 0;
  w->low = 0;
  w->high = 0;
}

void block_window_free(block_window *w) {
  free(w->buffer);
  free(w->scratch);
  w->buffer = nullptr;
  w->scratch = nullptr;
}

u8 *block_window_step(block_window *w, const u8 *current, u64 offset) {
  const u64 position = window_position(w, offset);
  if (offset < w->low || offset > w->high || position < w->blocksize || !lookahead_fits(w, offset) ||
      current + w->blocksize != w->buffer + position)
    return nullptr;
  window_read_ahead(w, offset);
  return w->buffer + position;
}

u8 *block_window_move(block_window *w, const u8 *previous, u64 offset, bool zero_previous) {
  const u32 blocksize = w->blocksize;
  // The previous block may lie anywhere in the buffer, also where bytes are
  // about to move: it waits aside.
  const bool copy_previous = previous != nullptr && !zero_previous;
  if (copy_previous && previous != w->scratch)
    memcpy(w->scratch, previous, blocksize);
  u64 position = window_position(w, offset);
  if (offset < w->low || offset >= w->high || position < blocksize) {
    // Nothing of the block is held: the window starts again at it.
    w->base = offset - blocksize;
    w->high = offset;
    position = blocksize;
  } else if (!lookahead_fits(w, offset)) {
    // The bytes held from the block on go to the front of the buffer.
    memmove(w->buffer + blocksize, w->buffer + position, static_cast<size_t>(w->high - offset));
    w->base = offset - blocksize;
    position = blocksize;
  }
  w->low = offset;
  u8 *block = w->buffer + position;
  if (copy_previous)
    memcpy(block - blocksize, w->scratch, blocksize);
  else
    memset(block - blocksize, 0, blocksize);
  window_read_ahead(w, offset);
  return block;
}

u8 *block_window_move_after(block_window *w, u64 previous, u64 offset) {
  if (previous >= w->low && previous <= w->high - w->blocksize && w->high >= w->blocksize)
    return block_window_move(w, w->buffer + window_position(w, previous), offset, false);
  read_disk_area(w->disk, w->scratch, w->blocksize, previous);
  return block_window_move(w, w->scratch, offset, false);
}

void block_window_changed(block_window *w, u64 offset) {
  if (offset + w->blocksize > w->low)
    w->low = offset + w->blocksize;
  if (w->high < w->low)
    w->high = w->low;
}
