// Partition schemes: the seven descriptors, the choice of a disk's scheme,
// the disk's display unit, the operations the single-level schemes share,
// and the file-system checks of the schemes that key them by a type code.
#pragma once

#include <cstddef>

#include "engine/common/types.h"
#include "engine/fs/fs_table.h"

// One constant descriptor per scheme; code tells schemes apart by identity.
extern const scheme_desc scheme_none;
extern const scheme_desc scheme_i386;
extern const scheme_desc scheme_sun;
extern const scheme_desc scheme_mac;
extern const scheme_desc scheme_gpt;
extern const scheme_desc scheme_xbox;
extern const scheme_desc scheme_humax;

// None, Intel, Sun, Mac, EFI GPT, XBox, Humax; null-terminated.
extern const scheme_desc *const scheme_table[];

// Tries None (kept only when it recognises a file system on the whole
// disk), then XBox, EFI GPT, Humax, Intel, Sun and Mac, and stores the first
// scheme that reads a non-empty table in the disk's `scheme`; an Intel table
// holding a protective (0xEE) entry gives EFI GPT. Without a match the disk
// keeps the scheme it had. The log is silenced meanwhile.
void scheme_autodetect(disk_handle *disk);

// Whether tables of `scheme` can be written to a disk: its descriptor says
// so and holds a writer. Only Intel and EFI GPT; the other schemes are read
// but never written, and a page must not offer to write them.
bool scheme_writes_table(const scheme_desc *scheme);

// UNIT_SECTOR for Mac, EFI GPT and Humax disks and for a geometry of one
// head and one sector per head, else UNIT_CHS.
void set_disk_unit(disk_handle *disk);

// Operations shared by the single-level schemes (statuses 0 and 1 only).
// Both status steps toggle between deleted and primary.
void single_level_status_toggle(const disk_handle *disk, partition_rec *partition);
// 1 when two partitions that are not deleted overlap, else 0.
int single_level_test_structure(const partition_node *list);
// Makes every partition that overlaps no other one primary (or all of them
// deleted when the disk's scheme rejects that table); overlapping ones keep
// their status.
void single_level_init_structure(const disk_handle *disk, partition_node *list, int verbose);

// The common end of a check_part whose test failed, after the scheme has
// logged its own failure line: the partition's line goes to the message
// screen. Returns `result`.
int check_part_failed(const disk_handle *disk, const partition_rec *partition, int result);

// One row of a scheme's file-system checks: the type codes it covers (ended
// by 0), the recognisers tried in order until one accepts (none: the type
// needs no test) and the screen line shown when all refuse (null for none).
struct fs_check_row {
  u32 types[16];
  const fs_descriptor *tests[5];
  const char *failure_line;
};

// A scheme's check_part keyed by a type code: its name, which heads its log
// lines, its rows, and the level of its "no test" line (logged when verbose
// > 0 and no row lists the type).
struct fs_check_plan {
  const char *name;
  const fs_check_row *rows;
  size_t row_count;
  int no_test_level;
};

// Runs the tests of the row that lists `type`: 0 when one accepts, when the
// row has none, or (after the "no test" line) when no row lists the type.
// When all refuse: the row's screen line, the failure log line and
// check_part_failed.
int check_part_by_type(disk_handle *disk, int verbose, partition_rec *partition, u32 type, const fs_check_plan &plan);
