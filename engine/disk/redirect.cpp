// Read redirection: the disk record becomes a wrapper around a copy of
// itself whose reads take the bytes of redirected ranges from memory or from
// elsewhere on the disk; removing the last range puts the copy back.
#include "engine/disk/redirect.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"
#include "engine/disk/wrapper.h"

static redir_state *state_of(disk_handle *disk) { return static_cast<redir_state *>(disk->private_data); }

static const char *redir_description(disk_handle *disk) { return wrapper_text(disk, state_of(disk)->inner, false); }

static const char *redir_short_description(disk_handle *disk) {
  return wrapper_text(disk, state_of(disk)->inner, true);
}

// Writes ignore the redirections and go to the original record at the same offset, so redirected
// ranges still read the redirected bytes afterwards.
static int redir_pwrite(disk_handle *disk, const void *buffer, u32 count, u64 offset) {
  disk_handle *inner = state_of(disk)->inner;
  disk->write_used = 1;
  if (inner->pwrite == nullptr)
    return -1;
  return inner->pwrite(inner, buffer, count, offset);
}

static int redir_flush(disk_handle *disk) {
  disk_handle *inner = state_of(disk)->inner;
  return inner->flush != nullptr ? inner->flush(inner) : 0;
}

// The record is copied to the heap as `inner`, and then the caller's record itself becomes the
// wrapper. Every pointer to it therefore sees the redirections, and the copy keeps the original
// operations and data.
static void redir_wrap(disk_handle *disk) {
  redir_state *state = static_cast<redir_state *>(alloc_or_die(sizeof(redir_state)));
  state->inner = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  *state->inner = *disk;
  state->first = nullptr;
  static const wrapper_ops ops = {.description = redir_description,
                                  .short_description = redir_short_description,
                                  .read_fast = redir_read_fast,
                                  .pread = redir_pread,
                                  .pwrite = redir_pwrite,
                                  .flush = redir_flush,
                                  .close = redir_close};
  wrapper_stand_in(disk, state->inner, state, ops);
}

int io_redir_add_redir(disk_handle *disk, u64 org_offset, u32 size, u64 new_offset, const void *memory) {
  // Keeps org_offset + size from overflowing, which the list search below relies on.
  if (size > UINT64_MAX - org_offset) {
    log_message(LVL_CRITICAL, "io_redir_add_redir failed: range beyond the end of the disk\n");
    return 1;
  }
  // Only the first redirection wraps; later ones add to the same state.
  if (disk->pread != redir_pread)
    redir_wrap(disk);
  redir_state *state = state_of(disk);
  redir_entry *prev = nullptr;
  redir_entry *next = state->first;
  // The list is ascending and its ranges do not overlap, so this stops at the first range ending
  // after the new start.
  while (next != nullptr && next->org_offset + next->size <= org_offset) {
    prev = next;
    next = next->next;
  }
  // Refused when the new range starts inside the next one or reaches into it.
  if (next != nullptr && (next->org_offset <= org_offset || next->org_offset - org_offset < size)) {
    log_message(LVL_CRITICAL, "io_redir_add_redir failed: already redirected\n");
    return 1;
  }
  redir_entry *entry = static_cast<redir_entry *>(alloc_or_die(sizeof(redir_entry)));
  entry->org_offset = org_offset;
  entry->new_offset = new_offset;
  entry->size = size;
  entry->memory = memory;
  entry->prev = prev;
  entry->next = next;
  if (prev != nullptr)
    prev->next = entry;
  else
    state->first = entry;
  if (next != nullptr)
    next->prev = entry;
  return 0;
}

int io_redir_del_redir(disk_handle *disk, u64 org_offset) {
  if (disk->pread != redir_pread || disk->private_data == nullptr) {
    log_message(LVL_CRITICAL, "io_redir_del_redir: BUG, no redirection present.\n");
    return 1;
  }
  redir_state *state = state_of(disk);
  redir_entry *entry = state->first;
  // Only a range starting exactly at org_offset matches; an offset inside a range finds nothing.
  while (entry != nullptr && entry->org_offset != org_offset)
    entry = entry->next;
  if (entry == nullptr) {
    log_message(LVL_CRITICAL, "io_redir_del_redir: redirection not found\n");
    return 1;
  }
  if (entry->prev != nullptr)
    entry->prev->next = entry->next;
  else
    state->first = entry->next;
  if (entry->next != nullptr)
    entry->next->prev = entry->prev;
  free(entry);
  // When the last range is removed, the saved copy is written back over the record, restoring its
  // own operations, and the copy and state are freed.
  if (state->first == nullptr) {
    disk_handle *inner = state->inner;
    *disk = *inner;
    free(inner);
    free(state);
  }
  return 0;
}

// Ends a read at a piece that came back with `r` bytes instead of all: the
// bytes before it and the piece's own prefix are data, the rest is zeroed.
static int redir_short(unsigned char *buffer, unsigned char *out, u32 count, int r) {
  // With 300 bytes already written and r = 100, covered is 400 and the rest is zeroed. An error
  // with nothing covered is passed on; otherwise the covered count is returned.
  const u32 covered = static_cast<u32>(out - buffer) + (r > 0 ? static_cast<u32>(r) : 0);
  memset(buffer + covered, 0, count - covered);
  if (covered == 0 && r < 0)
    return r;
  return static_cast<int>(covered);
}

static int inner_read(disk_handle *inner, unsigned char *out, u32 n, u64 offset) {
  int r = inner->pread(inner, out, n, offset);
  // Clamps a reply that claims more bytes than were asked for.
  return r > static_cast<int>(n) ? static_cast<int>(n) : r;
}

int redir_pread(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  // Keeps count within the int return and the end of the request within 64 bits.
  if (count > INT_MAX || offset > UINT64_MAX - count)
    return -1;
  redir_state *state = state_of(disk);
  disk_handle *inner = state->inner;
  unsigned char *start = static_cast<unsigned char *>(buffer);
  unsigned char *out = start;
  u64 pos = offset;
  u32 left = count;
  while (left > 0) {
    const redir_entry *entry = state->first;
    // Each piece searches from the head of the list, skipping empty ranges and ranges that end at
    // or before `pos`.
    while (entry != nullptr && (entry->size == 0 || entry->org_offset + entry->size <= pos))
      entry = entry->next;
    // A range that starts at or beyond the end of what is left does not touch this read, which
    // then goes to the inner disk in one piece.
    if (entry != nullptr && entry->org_offset > pos && entry->org_offset - pos >= left)
      entry = nullptr;
    if (entry == nullptr) {
      const int r = inner_read(inner, out, left, pos);
      if (r != static_cast<int>(left))
        return redir_short(start, out, count, r);
      break;
    }
    if (entry->org_offset > pos) {
      const u32 gap = static_cast<u32>(entry->org_offset - pos);
      const int r = inner_read(inner, out, gap, pos);
      if (r != static_cast<int>(gap))
        return redir_short(start, out, count, r);
      pos += gap;
      out += gap;
      left -= gap;
    }
    // With a range at 1000 of size 512, pos 1100 and left 1000, d is 100 and n is 412; the loop
    // then goes on past the range.
    const u64 d = pos - entry->org_offset;
    const u32 n = entry->size - d < left ? static_cast<u32>(entry->size - d) : left;
    if (entry->memory != nullptr) {
      memcpy(out, static_cast<const unsigned char *>(entry->memory) + d, n);
    } else {
      // A source offset that would overflow fails the piece rather than wrapping around.
      const int r = entry->new_offset <= UINT64_MAX - d ? inner_read(inner, out, n, entry->new_offset + d) : -1;
      if (r != static_cast<int>(n))
        return redir_short(start, out, count, r);
    }
    pos += n;
    out += n;
    left -= n;
  }
  return static_cast<int>(count);
}

// Always fills the caller's buffer, and returns it only on a complete read.
const void *redir_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset) {
  if (redir_pread(disk, buffer, count, offset) == static_cast<int>(count))
    return buffer;
  return nullptr;
}

int redir_close(disk_handle *disk) {
  redir_state *state = state_of(disk);
  // A record already closed has no state left.
  if (state == nullptr)
    return 0;
  disk_handle *inner = state->inner;
  // The copy holds the original disk's operations, so closing it closes the disk; memory blocks
  // given to io_redir_add_redir are not owned and are not freed.
  if (inner->close != nullptr)
    inner->close(inner);
  free(inner);
  for (redir_entry *entry = state->first; entry != nullptr;) {
    redir_entry *next = entry->next;
    free(entry);
    entry = next;
  }
  free(state);
  disk->private_data = nullptr;
  return 0;
}
