// Small helpers shared by the recognisers' checks: bounded signature and
// zero tests, the declared-size rules, a byte-string search inside a bounded
// buffer, and the steps of the record walks that data checks do over the
// two-block window (a previous block and a new one, the new one starting at
// file offset file_size and at index buffer_size / 2).
#pragma once

#include <cstdint>
#include <cstring>

#include "carver/carver.h"

// True when the `length` bytes at `offset` lie inside the buffer and equal
// `bytes`.
inline bool magic_at(const u8 *buffer, u32 buffer_size, u32 offset, const void *bytes, u32 length) {
  return offset <= buffer_size && length <= buffer_size - offset && memcmp(buffer + offset, bytes, length) == 0;
}

// True when buffer[from, to) lies inside the buffer and holds only zeros.
inline bool zeros_at(const u8 *buffer, u32 buffer_size, u32 from, u32 to) {
  if (to > buffer_size || from > to) return false;
  for (u32 i = from; i < to; i++)
    if (buffer[i] != 0) return false;
  return true;
}

// Position of the first `needle` inside buffer[0, size), or -1. An empty
// needle matches at the start; a buffer shorter than the needle matches
// nowhere.
inline long find_bytes(const u8 *buffer, u64 size, const void *needle, u64 length) {
  if (length == 0) return 0;
  if (length > size) return -1;
  const u8 *first = static_cast<const u8 *>(needle);
  for (u64 i = 0; i <= size - length; i++) {
    if (buffer[i] == first[0] && memcmp(buffer + i, first, length) == 0) return static_cast<long>(i);
  }
  return -1;
}

// The accepting end of a header check: a fresh record with `extension`.
inline int sig_accept(file_recovery *found, const char *extension) {
  file_recovery_reset(found);
  found->extension = extension;
  return 1;
}

// True when a file of `kind` is in progress.
inline bool carving_kind(const file_recovery *current, const file_kind *kind) {
  return current != nullptr && current->stats != nullptr && current->stats->kind == kind;
}

// The declared-size rule: the file is carved up to `size` bytes and cut to
// it, or rejected when the carving ends short of it.
inline void set_size_rule(file_recovery *rec, u64 size) {
  rec->calculated_file_size = size;
  rec->data_check = data_check_calc_size;
  rec->file_check = file_check_calc_size;
}

// The file check of a size that the carved file may pass by at most
// `slack` bytes: shorter is rejected, longer is cut there.
inline void file_check_size_slack(file_recovery *rec, u64 slack) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  if (rec->calculated_file_size <= UINT64_MAX - slack && rec->file_size > rec->calculated_file_size + slack)
    rec->file_size = rec->calculated_file_size + slack;
}

// --- Record walks over the two-block window ----------------------------------

// True when the record at file offset `at` has not fallen behind the window
// and its first `need` bytes lie inside it; `index` is then where it starts
// in the buffer.
inline bool walk_window_holds(const file_recovery *rec, u32 buffer_size, u64 at, u32 need, u32 *index) {
  const u64 half = buffer_size / 2;
  if (at > UINT64_MAX - half - need || at + half < rec->file_size || at + need >= rec->file_size + half)
    return false;
  *index = static_cast<u32>(at + half - rec->file_size);
  return true;
}

// A record walk never takes its next-record offset beyond this: far past
// any disk, and low enough that offset + window never wraps.
#define RECORD_WALK_LIMIT (1ULL << 62)

// Index in the window of the record at calculated_file_size when its
// `header` bytes lie wholly inside the window; false when the record starts
// before the window or reaches past it (it is judged with the next block).
inline bool record_in_window(const file_recovery *rec, u32 window_size, u32 header, u32 *index) {
  const u64 half = window_size / 2;
  if (rec->calculated_file_size + half < rec->file_size) return false;
  if (rec->calculated_file_size + header >= rec->file_size + half) return false;
  *index = static_cast<u32>(rec->calculated_file_size + half - rec->file_size);
  return true;
}

// Moves the walk past a record of `length` bytes; false when that would
// leave every possible file behind (the record is not valid).
inline bool record_advance(file_recovery *rec, u64 length) {
  if (length > RECORD_WALK_LIMIT - rec->calculated_file_size) return false;
  rec->calculated_file_size += length;
  return true;
}

// One step of a chain walk over the header at `header`: moves
// rec->calculated_file_size on (CHAIN_NEXT), ends the file (CHAIN_STOP), or
// leaves the data check at once with 1 (CHAIN_LEAVE).
enum { CHAIN_NEXT = 0, CHAIN_STOP = 2, CHAIN_LEAVE = 1 };
typedef int (*chain_step_fn)(const u8 *header, file_recovery *rec);

// The frame shared by the chain-walk data checks: while the next block
// header (at file position calculated_file_size, `header_length` bytes)
// lies wholly inside the two blocks of the window, `step` reads it.
inline int chain_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec, u32 header_length, chain_step_fn step) {
  const u64 bs = buffer_size / 2;
  const u64 window = 2 * bs;
  // Every step moves the position on by at least 8 bytes, so the walk ends
  // within the window; the bound is a second stop.
  for (u64 guard = 0; guard <= window; guard++) {
    const u64 pos = rec->calculated_file_size;
    u64 index;
    if (rec->file_size >= bs) {
      if (pos < rec->file_size - bs) break;
      index = pos - (rec->file_size - bs);
    } else {
      if (pos >= window) break;
      index = pos + (bs - rec->file_size);
    }
    if (index >= window || header_length >= window - index) break;
    const int result = step(buffer + index, rec);
    if (result != CHAIN_NEXT) return result;
  }
  return 1;
}
