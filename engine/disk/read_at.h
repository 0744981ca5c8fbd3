// The one door to disk bytes for code that reads or writes a known number of
// bytes at a known place: the request is checked (64-bit arithmetic, the size
// a disk read can return, the partition's end) before the disk is asked, and
// a read's answer tells a refused request, a short read and a read error
// apart.
//
//   u8 sector[512];
//   switch (partition_read_at(disk, partition, sector, sizeof(sector), 0)) {
//     case read_status::ok: ...                      // all 512 bytes
//     case read_status::error: log the read error    // the disk failed
//     default: ...                                   // refused or short
//   }
#pragma once

#include <vector>

#include "engine/common/types.h"

enum class read_status {
  ok,          // every byte asked for was read
  refused,     // the request lies outside what may be read; the disk was not asked
  short_read,  // the disk delivered fewer bytes (the end of the disk)
  error,       // the disk reported a read error
};

// Largest count one read may ask for: a disk read returns the count as an int.
constexpr u64 READ_AT_MAX = 0x7FFFFFFF;

// `count` bytes at byte `offset` of the disk.
read_status disk_read_at(disk_handle *disk, void *buffer, u64 count, u64 offset);

// The same, also telling in `*delivered` how many of the first bytes were
// read (all on ok, fewer on a short read, 0 otherwise), for a reader that
// still uses what a read cut short by the end of the disk gave.
read_status disk_read_at(disk_handle *disk, void *buffer, u64 count, u64 offset, u64 *delivered);

// Disk bytes [offset, offset + length) that a read could not deliver.
struct unread_piece {
  u64 offset;
  u32 length;
};

// Reads `count` bytes at byte `offset` for a reader that goes on past bad
// sectors: the bytes of every readable sector, zeros for each one that
// could not be read, those pieces (within the request, ascending, touching
// ones merged) added to `unread`. Bytes past the end of the disk read as
// zeros and are no unread piece: they are the disk's end. When the read
// fails, the read cache below `disk` has retried it: it knows which sectors
// failed and keeps what it read, and the rest is read around them from
// there, so that the disk is asked again neither for a bad sector nor for
// one it delivered (a disk without a cache is read through one of its own
// for the call). The bytes of the request before the end of the disk; 0
// for a request refused as disk_read_at refuses it.
u32 disk_read_readable(disk_handle *disk, void *buffer, u32 count, u64 offset, std::vector<unread_piece> *unread);

// `count` bytes at byte `offset` of the partition. A partition with a size
// refuses what passes its end; one without (still being searched for) only
// the arithmetic.
read_status partition_read_at(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count, u64 offset);

// `count` sectors (of the disk's sector size) from sector `sector` of the
// partition, under the same checks.
read_status partition_read_sectors(disk_handle *disk, const partition_rec *partition, void *buffer, u64 count,
                                   u64 sector);

// Writes `count` bytes at byte `offset` of the disk; true when every byte was
// written. Only a partition table or a boot sector the user confirmed is
// ever written.
bool disk_write_at(disk_handle *disk, const void *buffer, u64 count, u64 offset);

// Writes `count` bytes at byte `offset` of the partition, under the same
// checks as partition_read_at.
bool partition_write_at(disk_handle *disk, const partition_rec *partition, const void *buffer, u64 count, u64 offset);

// partition_write_at, then a flush and a read back into `scratch` (room for
// `count` bytes): true only when the disk now holds the bytes written.
bool partition_write_checked(disk_handle *disk, const partition_rec *partition, const void *buffer, u64 count,
                             u64 offset, void *scratch);
