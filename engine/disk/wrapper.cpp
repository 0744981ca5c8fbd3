// Pieces shared by the disk wrappers (read cache, read redirection, read
// tally).
#include "engine/disk/wrapper.h"

#include <cstring>

// Lets a wrapper record stand in for a disk. wrapper_stand_in copies the wrapped record, clears
// its written flag and bounce buffers so the two records never hold the same buffers, and installs
// the wrapper's state and operations. wrapper_text forwards description calls to the wrapped disk
// and keeps a copy of the text in the wrapper's own field.
void wrapper_stand_in(disk_handle *wrapper, const disk_handle *inner, void *state, const wrapper_ops &ops) {
  if (wrapper != inner)
    *wrapper = *inner;
  wrapper->write_used = 0;
  wrapper->read_bounce = nullptr;
  wrapper->write_bounce = nullptr;
  wrapper->read_bounce_size = 0;
  wrapper->write_bounce_size = 0;
  wrapper->private_data = state;
  wrapper->description = ops.description;
  wrapper->short_description = ops.short_description;
  wrapper->read_fast = ops.read_fast;
  wrapper->pread = ops.pread;
  wrapper->pwrite = ops.pwrite;
  wrapper->flush = ops.flush;
  wrapper->close = ops.close;
}

const char *wrapper_text(disk_handle *wrapper, disk_handle *inner, bool shorter) {
  const char *(*describe)(disk_handle *) = shorter ? inner->short_description : inner->description;
  char *own = shorter ? wrapper->short_description_text : wrapper->description_text;
  if (describe == nullptr)
    return own;
  const char *text = describe(inner);
  if (text != nullptr && text != own) {
    strncpy(own, text, sizeof(wrapper->description_text) - 1);
    own[sizeof(wrapper->description_text) - 1] = '\0';
  }
  return text;
}
