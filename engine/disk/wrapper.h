// Pieces shared by the disk wrappers that stand in for a disk by copying its
// record and replacing operations (read cache, read redirection).
#pragma once

#include "engine/common/types.h"

// Turns a copy of a disk record into a wrapper record: nothing written
// through it yet, and no bounce buffers (they stay with the wrapped disk).
void wrapper_detach(disk_handle *wrapper);

// The `description` (or `short_description`) of a wrapper: the wrapped
// disk's text, also kept in the wrapper's own text field.
const char *wrapper_text(disk_handle *wrapper, disk_handle *inner, bool shorter);
