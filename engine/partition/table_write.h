// Writing a partition table in pieces (the MBR and its extended boot
// records, or a GPT's headers and entry arrays and its protective MBR), so
// that a disk that cannot take the write is left as it was, and a write that
// fails midway says which parts of the table it changed.
//
// Before anything changes, every sector a piece covers is read and written
// back as it is, and the disk is flushed after each piece's sectors: a
// sector that cannot be written fails there, while the disk still holds
// its old table. (A block device opened through the system's cache takes
// every write and refuses a sector only when the cache is written out,
// at the flush.) A sector that cannot be read has no bytes to write back;
// what it held is lost already, so it gets its new bytes next, before the
// other sectors change (a run of such sectors in one write, zeros where no
// piece covers it). Then the pieces are written whole, in the writer's
// order, each flushed before the next. A piece whose write or flush fails
// is read back: it counts as written, in part, when any of its sectors
// no longer holds its old bytes.
//
//   table_plan plan;
//   plan.push_back({0, TABLE_MBR, mbr_sector});
//   table_write_report report;
//   if (table_plan_write(disk, plan, 0, &report) != 0 && report.written != 0)
//     ...  // the disk changed: report.written holds the parts now new
#pragma once

#include <vector>

#include "engine/common/types.h"

// The parts of a partition table, one bit each.
enum table_part : u32 {
  TABLE_MBR = 1u << 0,                 // the MBR's sector with its four entries
  TABLE_EBRS = 1u << 1,                // the extended boot records of the logical partitions
  TABLE_GPT_MBR = 1u << 2,             // a GPT disk's protective (or hybrid) MBR
  TABLE_GPT_HEADER = 1u << 3,          // the GPT header at LBA 1
  TABLE_GPT_ENTRIES = 1u << 4,         // the entry array that follows it
  TABLE_GPT_BACKUP_ENTRIES = 1u << 5,  // the copy of the array before the disk's last sector
  TABLE_GPT_BACKUP_HEADER = 1u << 6,   // the backup header in the disk's last sector
};

// One piece of a table: its bytes and where they go.
struct table_piece {
  u64 offset;
  u32 part;  // a table_part bit
  std::vector<unsigned char> bytes;
};

// The pieces in the order they are written.
using table_plan = std::vector<table_piece>;

// What a write (or a dry run) found and did, as table_part bits.
struct table_write_report {
  u32 planned = 0;      // the parts the table is made of
  u32 unreadable = 0;   // parts holding a sector that could not be read before the write
  u32 written = 0;      // parts whose new bytes reached the disk, whole or in part
  u32 failed = 0;       // the part whose write failed; 0 when none did (also in
                        // `written` when the disk holds some of its new bytes)
};

// Writes `plan` to `disk` as the head comment says: 0 when every piece was
// written and flushed, else 1 (with a report: `failed` set and `written`
// empty when the disk is as it was). With `read_only` nothing is
// written: a report, when given, gets the parts whose sectors cannot be
// read. The report, when given, is added to, not cleared.
int table_plan_write(disk_handle *disk, const table_plan &plan, int read_only, table_write_report *report);
