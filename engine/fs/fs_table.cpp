// The ordered table of file-system recognisers.
#include "engine/fs/fs_table.h"

const fs_descriptor *const fs_table[] = {
#define FS_DESCRIPTOR(key) &fs_desc_##key,
#include "engine/fs/fs_list.h"
#undef FS_DESCRIPTOR
    nullptr,
};

const fs_descriptor *fs_descriptor_for_kind(u32 kind) {
  if (kind == UP_UNK) return nullptr;
  for (const fs_descriptor *const *d = fs_table; *d != nullptr; d++) {
    for (u32 k : (*d)->kinds) {
      if (k == UP_UNK) break;
      if (k == kind) return *d;
    }
  }
  return nullptr;
}
