// The EFI GPT scheme: reading and checking the GUID partition table (the
// primary, or its backup when the primary is unusable), writing a fresh
// table with its backup copy and a protective or hybrid MBR, type names by
// type GUID, and the per-partition operations.
#pragma once

#include "engine/common/types.h"
#include "engine/partition/table_write.h"

enum {
  GPT_ENTRY_COUNT = 128,
  GPT_ENTRY_SIZE = 128,
  GPT_ARRAY_BYTES = GPT_ENTRY_COUNT * GPT_ENTRY_SIZE,
  GPT_HEADER_SIZE = 92,
  GPT_NAME_UNITS = 36,
};

struct gpt_type_row {
  const char *guid;  // text form; stored mixed-endian
  const char *name;
};
// Type GUIDs and their names, ended by a row with a null name.
extern const gpt_type_row gpt_type_name[];

// Converts the text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" to the 16
// on-disk bytes (first three fields little-endian); 0, or 1 when malformed.
int guid_from_text(const char *text, u8 *guid);

partition_node *read_table_gpt(disk_handle *disk, int verbose);
// Whether the primary header and the entry array it describes read and
// check: false when the table read_table_gpt lists comes from the backup.
bool gpt_primary_table_usable(disk_handle *disk);
// 0 written (with `read_only`: would be written). 1 when refused before
// anything was written (an entry outside the usable range or beyond the
// entries, a disk too small), or when a write or a flush failed; the backup
// copy counts like the primary. The primary array and header, the backup
// array and header and the protective MBR are written through
// table_plan_write, which `report` (may be null) follows; a dry run with a
// report reads the sectors to be written. A partition found where an entry
// of a whole entry array on the disk has it, first and last sector alike,
// keeps that entry's type, unique GUID, attributes and name; the disk keeps
// the GUID of the header (primary, else backup) that vouches for that array,
// and gets a new one where none does.
int write_table_gpt(disk_handle *disk, const partition_node *list, int read_only, int verbose,
                    table_write_report *report = nullptr);
partition_node *init_order_gpt(const disk_handle *disk, partition_node *list);
int check_part_gpt(disk_handle *disk, int verbose, partition_rec *partition);
const char *type_name_gpt(const partition_rec *partition);
int type_is_known_gpt(const partition_rec *partition);
// Encodes one 128-byte entry; a partition without a unique GUID gets a new one.
void gpt_entry_from_partition(unsigned char *entry, const partition_rec *partition, const disk_handle *disk);
