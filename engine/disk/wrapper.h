// Pieces shared by the disk wrappers that stand in for a disk by copying its
// record and replacing operations (read cache, read redirection, read tally).
#pragma once

#include "engine/common/types.h"

// The operations a wrapper puts in place of those of the disk it wraps.
struct wrapper_ops {
  const char *(*description)(disk_handle *disk);
  const char *(*short_description)(disk_handle *disk);
  const void *(*read_fast)(disk_handle *disk, void *buffer, u32 count, u64 offset);
  int (*pread)(disk_handle *disk, void *buffer, u32 count, u64 offset);
  int (*pwrite)(disk_handle *disk, const void *buffer, u32 count, u64 offset);
  int (*flush)(disk_handle *disk);
  int (*close)(disk_handle *disk);
};

// Makes `wrapper` stand in for the disk record `inner`: a copy of it with
// nothing written through it yet and no bounce buffers (they stay with the
// wrapped disk), `state` as its private data and `ops` as its operations.
// `wrapper` may be the very record `inner` was copied from.
void wrapper_stand_in(disk_handle *wrapper, const disk_handle *inner, void *state, const wrapper_ops &ops);

// The `description` (or `short_description`) of a wrapper: the wrapped
// disk's text, also kept in the wrapper's own text field.
const char *wrapper_text(disk_handle *wrapper, disk_handle *inner, bool shorter);
