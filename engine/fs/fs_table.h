// The file-system recognisers as one ordered table, the one place where a
// file system is registered. Every recogniser source ends in its constant
// descriptors; fs_list.h names them all, in the order in which a partition
// of unknown contents tries them. The None scheme checks a whole-disk volume
// with the descriptor of its kind; the other schemes try ordered lists of
// these descriptors per partition type.
#pragma once

#include "engine/common/types.h"

// Where a family keeps a backup of its boot record, counted from its
// partition's start in the volume's own sectors (512 to 4096 bytes, which
// need not be the disk's), and the search probe that reads the backup
// there.
struct fs_backup {
  enum place_kind { none, sectors_in, last_sector };
  place_kind place = none;
  u32 sectors = 0;  // sectors_in: this many of the volume's own sectors past the start
  // The probe at the scratch partition's part_offset: 1 when a backup there
  // was accepted (part_offset then at the volume's start), 0 when none was,
  // -1 when its read failed.
  int (*search)(u8 *buffer, disk_handle *disk, partition_rec *partition, int verbose) = nullptr;
};

struct fs_descriptor {
  const char *name;  // family name for logs and tests
  u32 kinds[8];      // fs_kind codes the check can set, ended by UP_UNK
  // Reads the family's structure at the partition's start and tests it;
  // 0 accepts (upart_type, info_text and volume_name are then filled).
  int (*check)(disk_handle *disk, partition_rec *partition, int verbose);
  // Shown on the message screen when the check of a whole-disk volume
  // refuses; null for none.
  const char *whole_disk_failure = nullptr;
  // A whole-disk volume of this family is listed as found without running
  // the check again.
  bool whole_disk_unchecked = false;
  fs_backup backup = {};
};

#define FS_DESCRIPTOR(key) extern const fs_descriptor fs_desc_##key;
#include "engine/fs/fs_list.h"
#undef FS_DESCRIPTOR

// The Linux check chain (check_linux) as one entry of a scheme's list; it
// belongs to no kind and is not in fs_table.
extern const fs_descriptor fs_desc_linux;

// Null-terminated, in fs_list.h order.
extern const fs_descriptor *const fs_table[];

// The descriptor whose check sets `kind`, or null.
const fs_descriptor *fs_descriptor_for_kind(u32 kind);

// Runs the checks of `tests` (at most `count`, ended early by a null) in
// order until one accepts: 0 then, else the result of the last refusal (0
// for an empty list).
int fs_check_first(const fs_descriptor *const *tests, size_t count, disk_handle *disk, partition_rec *partition,
                   int verbose);
