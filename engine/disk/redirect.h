// Read redirection: chosen byte ranges of a disk are read from a block of
// memory or from another place on the same disk. The disk record itself is
// turned into the wrapper, so every holder of the disk sees the redirected
// bytes until the last redirection is removed.
#pragma once

#include "engine/common/types.h"

struct redir_entry {
  u64 org_offset;  // disk offset of the range's first byte
  u64 new_offset;  // where its bytes come from when memory is null
  u32 size;
  const void *memory;  // replacement bytes, not owned
  redir_entry *prev;
  redir_entry *next;
};

struct redir_state {
  disk_handle *inner;  // the record as it was before the first redirection, owned
  redir_entry *first;  // ascending by org_offset
};

// 0 on success, 1 when the range overlaps an existing redirection.
int io_redir_add_redir(disk_handle *disk, u64 org_offset, u32 size, u64 new_offset, const void *memory);
// 0 on success, 1 when the disk is not redirected or no range starts at
// org_offset. Removing the last range restores the plain disk record.
int io_redir_del_redir(disk_handle *disk, u64 org_offset);

const void *redir_read_fast(disk_handle *disk, void *buffer, u32 count, u64 offset);
int redir_pread(disk_handle *disk, void *buffer, u32 count, u64 offset);
int redir_close(disk_handle *disk);
