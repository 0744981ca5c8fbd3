// Reading the disk for a carving pass, where a damaged or short disk must
// not stop the pass: single areas, and the sliding window of blocks the main
// pass walks through.
#pragma once

#include "engine/common/types.h"

// A carving run's view of its disk: the bytes it reads, those of its
// partition, and the sectors there that could not be read. The read cache
// below the disk is the record of those (its read-ahead thread's reads
// land there too); a carved file is judged against it when it closes: the
// checks saw zeros there. A disk without a read cache is read through one
// of the view's own for the run, so that what failed is still known.
struct unread_ranges;
// The view of bytes [offset, offset + length) of `disk` (to the disk's end
// when `length` is 0). `disk` outlives it.
unread_ranges *unread_ranges_new(disk_handle *disk, u64 offset, u64 length);
void unread_ranges_free(unread_ranges *ranges);
// The disk the run reads through: `disk`, or the view's own cache over it.
disk_handle *unread_ranges_disk(const unread_ranges *ranges);
// Whether a byte of [start, end] (end inclusive) could not be read; false
// for null ranges.
bool unread_ranges_touch(const unread_ranges *ranges, u64 start, u64 end);

// Fills `count` bytes from `offset`. Bytes past the end of the disk, and
// past the end of the view `unread` (may be null) when given, read as
// zeros; a read that fails gets every readable sector from the read cache's
// retry (disk_read_readable), and what cannot be read is zeros too,
// each such piece logged. False when some sector could not be read.
bool read_disk_area(disk_handle *disk, u8 *buffer, u32 count, u64 offset, const unread_ranges *unread = nullptr);

// Disk bytes that the block-size pass reads, kept so that the disk is read
// once: it reads from the start of the space until it has found enough
// headers, keeps the first `capacity` bytes it reads and notes every sector
// it read that holds only zeros; the main pass starts there again and takes
// the bytes kept from memory and the sectors noted as zeros, reading
// neither again (a nearly empty volume, which the block-size pass reads to
// its end, is so read once). An area with a sector that could not be read
// is kept like any other, zeros there: the read cache knows that sector,
// and the run judges its files against it; its zeros are not noted.
struct held_bytes;
constexpr u64 HELD_BYTES_CAPACITY = u64{16} << 20;
held_bytes *held_bytes_new(u64 capacity);
void held_bytes_free(held_bytes *held);
// A run that looks only for what a 512-byte chunk may start (`may_start`
// true), and whose checks read at most `reach` bytes from a block's start,
// finds nothing in bytes that are not within `reach` of such a chunk: the
// block-size pass notes those, read whole, as it notes zeros, and the main
// pass takes them as zeros without reading them again (a filled volume the
// block-size pass read to its end is so read once).
void held_bytes_pass_over(held_bytes *held, bool (*may_start)(void *context, const u8 *chunk, u32 size),
                          void *context, u32 reach);
// Bytes kept so far, and the room left for more (0 without a store).
u64 held_bytes_size(const held_bytes *held);
u64 held_bytes_room(const held_bytes *held);

// A window of disk bytes for a pass that looks at one block at a time with
// the previous block just before it and a look-up window of `lookahead`
// bytes from its start. The window remembers which disk bytes it holds, so
// that moving to a block it already holds reads nothing again, and it reads
// ahead only as far as the pass gets, not a whole area after every jump.
//
//   block_window w;
//   block_window_init(&w, disk, blocksize, lookahead, capacity);
//   u8 *block = block_window_move(&w, nullptr, offset, true);
//   ... block_window_step(&w, block, offset + blocksize) when not null,
//   else block_window_move(&w, block, offset + blocksize, false) ...
//   block_window_free(&w);
//
// When the pass jumps to bytes the window does not hold, or walks on past
// the end of its area, what it held stays where it is, in one of
// WINDOW_FRAMES areas of the same size, and the window goes on in the area
// used longest ago; a later jump back into what an area holds goes on
// there, so that a pass sent back to an earlier header, or on past a file
// it knows, reads nothing again and copies nothing aside. So also into an
// area that met a sector it could not read: it holds zeros there, which the
// run's view knows unread, and the readable bytes around them.
//
// block_window_start_reader gives the window a thread of its own that reads
// ahead of the pass while the pass works on what it holds; the window then
// holds the same bytes, only sooner. A pass that goes back for a moment to
// bytes another area holds (a header it looks at again) leaves the reader
// reading on in the area it left, as long as the other area needs no reads
// and holds none of the bytes the reader is still to read. All other reads
// of the disk during the pass go through block_window_read, so that one
// read runs at a time.
struct window_reader;

// One area of a block window and the disk bytes it holds.
struct block_frame {
  u8 *buffer;  // buffer[0] holds disk offset `base` (modulo 2^64); null: not made yet
  u64 base;
  u64 low;   // disk bytes [low, high) are in the buffer, unchanged but for
  u64 high;  // the blocks in `altered`
  // Blocks of [low, high) whose place a move gave to a previous block's
  // copy or zeros, by disk offset; a move back before them reads them again.
  u64 altered[16];
  u32 altered_count;
};

enum : u32 { WINDOW_FRAMES = 6 };

// The frame it derives from is the area the pass is in.
struct block_window : block_frame {
  disk_handle *disk;
  u8 *scratch;  // one block
  u32 size;     // bytes in each frame's buffer
  u32 blocksize;
  u32 lookahead;  // bytes readable from a block's start
  // The other areas, the one used last first.
  block_frame others[WINDOW_FRAMES - 1];
  window_reader *reader;  // null: reads in the caller's thread
  held_bytes *held;       // null: none
  unread_ranges *noted;   // the run's view its reads keep to; null: the whole disk
  bool keeping;           // reads go into `held`, rather than come from it
  bool reader_idle;       // the reader stopped, [high, ...) not yet given back to it
  const u8 *reading_in;   // the buffer of the area the running reader fills
  u64 requested;          // the reader was asked to read up to here
  u64 walk_from;          // where the pass last jumped to
};

// `capacity` is each area's room for blocks and their look-up windows; it is
// raised to at least twice the look-up window.
void block_window_init(block_window *w, disk_handle *disk, u32 blocksize, u32 lookahead, u32 capacity);
// Keeps every disk byte the window reads in `held` (block_window_keep), or
// takes the bytes `held` has from there instead of the disk
// (block_window_take, null: none); `held` outlives the window. Called before
// block_window_start_reader.
void block_window_keep(block_window *w, held_bytes *held);
void block_window_take(block_window *w, held_bytes *held);
// Reads through the view `unread` (which outlives the window) and only what
// it holds, so that what the window could not read is known there. Called
// before block_window_start_reader.
void block_window_note_unread(block_window *w, unread_ranges *unread);
// Stops and ends the reader thread when there is one.
void block_window_free(block_window *w);
// Starts the read-ahead thread and makes all the window's areas, their
// pages faulted in ahead of use; false when no thread could be started
// (the window then reads in the caller's thread, as without it).
bool block_window_start_reader(block_window *w);
// read_disk_area for the pass's other reads, one at a time with the reader.
void block_window_read(block_window *w, u8 *buffer, u32 count, u64 offset);
// block_window_read, copied from the window when one of its areas holds all
// of the bytes unchanged. Only for the pass's own thread.
void block_window_fetch(block_window *w, u8 *buffer, u32 count, u64 offset);
// The block at `offset` when it lies just after `current` in the buffer and
// its look-up window fits without moving any bytes (reading more where
// needed), else null: the caller then writes out anything that points into
// the buffer and calls block_window_move.
u8 *block_window_step(block_window *w, const u8 *current, u64 offset);
// The block at `offset`, with the previous block's place holding zeros or a
// copy of `previous` (the caller's current block, or null for zeros). May
// move or overwrite any byte of the buffer.
u8 *block_window_move(block_window *w, const u8 *previous, u64 offset, bool zero_previous);
// The block at `offset`, with the disk's block at `previous` before it.
u8 *block_window_move_after(block_window *w, u64 previous, u64 offset);
// The block at `offset` was changed in place: its bytes are no longer the
// disk's.
void block_window_changed(block_window *w, u64 offset);
