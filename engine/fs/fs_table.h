// The file-system recognisers as one ordered table. Every recogniser source
// ends in one constant descriptor; fs_list.h names them all, in the order in
// which a partition of unknown contents tries them.
#pragma once

#include "engine/common/types.h"

struct fs_descriptor {
  const char *name;  // family name for logs and tests
  u32 kinds[8];      // fs_kind codes the family can set, ended by UP_UNK
  // Reads the family's structure at the partition's start and tests it;
  // 0 accepts (upart_type, info_text and volume_name are then filled).
  int (*check)(disk_handle *disk, partition_rec *partition, int verbose);
};

#define FS_DESCRIPTOR(key) extern const fs_descriptor fs_desc_##key;
#include "engine/fs/fs_list.h"
#undef FS_DESCRIPTOR

// Null-terminated, in fs_list.h order.
extern const fs_descriptor *const fs_table[];

// The descriptor whose family sets `kind`, or null.
const fs_descriptor *fs_descriptor_for_kind(u32 kind);
