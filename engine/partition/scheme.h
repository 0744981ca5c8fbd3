// Partition schemes: the seven descriptors, the choice of a disk's scheme,
// the disk's display unit, the operations the single-level schemes share,
// and what every check_part does when its file-system test fails.
#pragma once

#include "engine/common/types.h"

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
