// The ordered table of file-system recognisers, the look-up by kind and the
// run of a list of checks.
#include "engine/fs/fs_table.h"

#include "engine/fs/linux_check.h"

// Each FS_DESCRIPTOR line of fs_list.h expands to its descriptor's address, so the table keeps the
// list's order, and the trailing null ends every walk over it.
const fs_descriptor *const fs_table[] = {
#define FS_DESCRIPTOR(key) &fs_desc_##key,
#include "engine/fs/fs_list.h"
#undef FS_DESCRIPTOR
    nullptr,
};

const fs_descriptor fs_desc_linux = {
    "Linux",
    {UP_UNK},
    check_linux,
};

const fs_descriptor *fs_descriptor_for_kind(u32 kind) {
  // UP_UNK ends a kinds list, so looking it up would otherwise match the end marker of the first
  // short list.
  if (kind == UP_UNK)
    return nullptr;
  for (const fs_descriptor *const *d = fs_table; *d != nullptr; d++) {
    for (u32 k : (*d)->kinds) {
      if (k == UP_UNK)
        break;
      if (k == kind)
        return *d;
    }
  }
  return nullptr;
}

int fs_check_first(const fs_descriptor *const *tests, size_t count, disk_handle *disk, partition_rec *partition,
                   int verbose) {
  int result = 0;
  for (const fs_descriptor *const *d = tests; d < tests + count && *d != nullptr; d++) {
    result = (*d)->check(disk, partition, verbose);
    if (result == 0)
      break;
  }
  return result;
}
