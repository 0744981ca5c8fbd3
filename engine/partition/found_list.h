// Operations on the list of found partitions: alignment to the disk's
// geometry after the search, the validity test, sorting with the rebuilt
// extended partition, and writing the table followed by the boot-sector
// checks of partitions found through a backup copy.
#pragma once

#include "engine/common/types.h"
#include "engine/partition/table_write.h"

// Rounds every partition's end up to the scheme's alignment unit and gives
// the list the statuses of a writable table (the scheme's init_structure;
// on an Intel disk whose table has a sector that cannot be read, those the
// readable sectors show, init_structure_unreadable_i386). A disk whose own
// table holds exactly the partitions found gives them its statuses instead
// (not a GPT read from its backup; an MBR its types too). *mode becomes 2,
// or 0 on an Intel disk whose partitions mix 1 MiB-aligned and other ones.
// Returns -1 for an empty list (mode untouched), else the heads per
// cylinder the list suggests (Intel and Sun) or 0.
int align_found_partitions(disk_handle *disk, partition_node *list, int *mode);

// The disk's own table as its scheme reads it (the caller frees it; null
// when none reads), without log lines. *whole is true when it reads whole:
// not a GPT read from its backup, not an MBR whose extended chain breaks
// off (an EBR that cannot be read or has no table mark, a link that cannot
// be followed).
partition_node *read_disk_table(disk_handle *disk, bool *whole);
// Whether the disk's own table reads whole and holds the list as it stands:
// the same partitions carrying data, at the same places, with the same
// statuses (primary, bootable, logical), none more. Extended partitions are
// containers, not compared.
bool disk_holds_part_list(disk_handle *disk, const partition_node *list);

// 0 when the list forms a valid table for the disk's scheme; -1 when the
// disk or the list is missing. With a report, the dry run also reads the
// sectors the write would change and names in it the parts that cannot be
// read.
int test_part_list(const disk_handle *disk, const partition_node *list, table_write_report *report = nullptr);

// Frees the deleted partitions and the old extended partitions, sorts the
// rest, builds a new extended partition around the logical ones and numbers
// the entries. The caller replaces its list with the result (null when the
// disk or the list is missing).
partition_node *sort_current_plist(disk_handle *disk, partition_node *list);
// Replaces the list's extended partition by one around its logical
// partitions: spread between the neighbours when `wide` is set or the table
// has four entries, else fitted tightly.
partition_node *rebuild_extended(const disk_handle *disk, partition_node *list, int wide);

// write_part_list's answer when the disk's own table already holds the list
// as it stands (disk_holds_part_list): that table is left byte for byte and
// nothing is written.
enum { PART_LIST_KEPT = 1 };

// Writes the table through the disk's scheme, then checks the boot sector
// of every partition with a non-zero boot_offset against its backup (status
// only). A table the disk already holds as listed is not written again.
// `mode` is not used by any writer. 0 written; PART_LIST_KEPT nothing
// written, the disk's table holds the list; -1 disk or list missing; -2
// Mac, Sun or XBox (refused); -4 no writer (None); -3 the writer failed.
// `report` (may be null) receives what the writer found and changed: after
// -3 the disk is as it was only when its `written` is empty.
int write_part_list(disk_handle *disk, partition_node *list, int mode, table_write_report *report = nullptr);

// One partition that restore_found_boot_sectors looked at.
struct boot_restore_item {
  u64 part_offset;
  u64 part_size;
  u32 upart_type;
  int result;  // restore_boot_sector's answer (BOOT_RESTORED, ...)
  // ext2/ext3/ext4: the superblock copy a checker can start from while the
  // primary superblock is not restored; 0 for the other kinds.
  u64 backup_block;
  u32 block_size;
};
// After write_part_list: every FAT32, NTFS, exFAT or ext2/ext3/ext4
// partition of the list that the search found through its backup boot
// sector or superblock copy (non-zero boot_offset) gets its boot area or
// primary superblock restored from that backup (restore_boot_sector).
// Describes up to `room` of them in `items` and returns how many were looked
// at; *failed (may be null) counts those whose boot area or superblock could
// not be restored.
int restore_found_boot_sectors(disk_handle *disk, partition_node *list, boot_restore_item *items, int room,
                               int *failed);

// A partition type code and its name in the partition's scheme.
struct part_type_item {
  u32 code;
  const char *name;
};
enum { PART_TYPE_CODES = 256 };

// When `partition` is primary bootable, every other bootable partition of
// the list becomes primary.
void keep_single_bootable(partition_node *list, const partition_rec *partition);
// Sets the partition's type to the code of item `type_index` (from 1) of
// `items` (holding `item_count`) through the scheme's set_type; its result,
// or -1 for a missing argument or an index outside the items.
int set_part_type(partition_rec *partition, const part_type_item *items, unsigned int item_count,
                  unsigned int type_index);
// Option 0 steps the partition's status forward, 1 back, through the
// scheme; only on a partition of the disk's scheme (or none). 0 done,
// 1 another scheme's partition, -1 unknown option or missing argument.
int cycle_part_status(const disk_handle *disk, partition_rec *partition, int option);
// The partition at `index` (from 1) in *item: 0, -2 past the end, -1 without
// a place for the result.
int get_list_item(partition_node *list, unsigned int index, partition_rec **item);
// Fills `items` (room for PART_TYPE_CODES) with every code 0 to 255 that the
// partition's scheme accepts and names; returns the count, -1 for a missing
// argument.
int get_available_types(const partition_rec *partition, part_type_item *items);
