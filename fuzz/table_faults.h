// Shared by the fuzz targets that write a partition table: the disk they
// write to (the test doubles' memory disk behind their fault wrapper), the
// read and write faults a four-byte fault frame of the input puts on the
// table's sectors, and the check of a write against its report. The target
// builds tests/support/disk_doubles.cpp in before this header.
//
// The fault frame, over the table's regions (each a run of whole sectors,
// in the order the target lists them) and its sectors (those of the
// regions one after the other, counted from 0):
//   reads: bits 0-5 the first sector of region 0 to 5 cannot be read; bits
//     6-7 the length of one more unreadable run (none, 1 sector, the 8
//     sectors of the 4096-byte physical sector holding it, 33 sectors);
//   run: the table sector that run starts at (modulo their count);
//   writes: bits 0-1 what fails (nothing; every write touching the chosen
//     sector; a write that would change its bytes; the chosen sector's
//     number, modulo 16, counts the write requests let through before one
//     fails), bit 2 writes land in a cache and fail at the flush, bits 3-4
//     the first bytes a failing write still puts (0, 100, 512, 4096), bit 5
//     the chosen sector cannot be read either;
//   sector: the chosen table sector (modulo their count).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/common/support.h"
#include "engine/common/types.h"
#include "engine/disk/disk.h"
#include "engine/partition/table_write.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/disk_doubles.h"

// Where a part of the table lies: whole sectors.
struct table_region {
  u32 part;  // a table_part bit
  u64 offset;
  u64 length;
};

struct table_fault_frame {
  u32 reads = 0;
  u32 run = 0;
  u32 writes = 0;
  u32 sector = 0;
  void take(fuzz_input &in) {
    reads = in.byte();
    run = in.byte();
    writes = in.byte();
    sector = in.byte();
  }
};

// A writable disk of `size` bytes in sectors of `sector_size` behind the
// fault wrapper; `*inner` is the memory disk under it, whose bytes
// mem_disk_peek reads past the faults. Geometry and scheme as given.
inline disk_handle *table_disk_new(u64 size, u32 sector_size, u32 heads, u32 sectors_per_head,
                                   const scheme_desc *scheme, disk_handle **inner) {
  *inner = mem_disk_new(size, sector_size);
  (*inner)->geom.heads_per_cylinder = heads;
  (*inner)->geom.sectors_per_head = sectors_per_head;
  (*inner)->scheme = scheme;
  disk_fix_geometry(*inner);
  return fault_disk_wrap(*inner);
}

// The region's byte range widened to whole sectors of `unit`.
inline table_region whole_sectors(table_region r, u32 unit) {
  const u64 end = r.offset + r.length;
  r.offset -= r.offset % unit;
  r.length = (end % unit == 0 ? end : end + (unit - end % unit)) - r.offset;
  return r;
}

// The table parts holding a sector of [offset, offset + length).
inline u32 parts_touching(const std::vector<table_region> &regions, u64 offset, u64 length) {
  u32 parts = 0;
  for (const table_region &r : regions)
    if (offset < r.offset + r.length && r.offset < offset + length)
      parts |= r.part;
  return parts;
}

// Puts the frame's faults on the wrapper of `disk` (`inner` its memory
// disk); the table's regions are in whole sectors of the disk. Returns the
// parts holding a sector that cannot be read.
inline u32 plan_table_faults(disk_handle *disk, disk_handle *inner, const std::vector<table_region> &regions,
                             const table_fault_frame &frame) {
  const u32 unit = disk->sector_size;
  std::vector<u64> sectors;
  for (const table_region &r : regions)
    for (u64 at = r.offset; at < r.offset + r.length && sectors.size() < 4096; at += unit)
      sectors.push_back(at);
  fault_plan &faults = disk_double_faults(disk);
  faults.clear();
  faults.write_fails = nullptr;
  faults.cut_prefix = 0;
  faults.cached_writes = false;
  if (sectors.empty())
    return 0;
  u32 unreadable = 0;
  auto fail_reads = [&](u64 offset, u64 length) {
    faults.fail_reads(offset, length);
    unreadable |= parts_touching(regions, offset, length);
  };
  for (size_t i = 0; i < regions.size() && i < 6; i++)
    if (frame.reads & (1u << i))
      fail_reads(regions[i].offset, unit);
  static const u64 run_sectors[4] = {0, 1, 8, 33};
  if (const u64 length = run_sectors[frame.reads >> 6]; length != 0) {
    u64 start = sectors[frame.run % sectors.size()];
    if (length == 8)
      start -= start % (8ULL * unit);
    fail_reads(start, length * unit);
  }
  const u64 chosen = sectors[frame.sector % sectors.size()];
  static const u32 cuts[4] = {0, 100, 512, 4096};
  faults.cut_prefix = cuts[(frame.writes >> 3) & 3];
  faults.cached_writes = (frame.writes & 4) != 0;
  if (frame.writes & 0x20)
    fail_reads(chosen, unit);
  switch (frame.writes & 3) {
    case 1:
      faults.fail_writes(chosen, unit);
      break;
    case 2:
      faults.write_fails = [inner, chosen](u64 offset, u32 count, const u8 *bytes) {
        if (offset > chosen || chosen - offset >= count)
          return false;
        return mem_disk_peek(inner, offset, count) != std::vector<u8>(bytes, bytes + count);
      };
      break;
    case 3: {
      u32 left = frame.sector % 16;
      faults.write_fails = [left](u64, u32, const u8 *) mutable { return left-- == 0; };
      break;
    }
  }
  return unreadable;
}

// The bytes of the table's regions on the memory disk `inner`, past the
// faults, one after the other.
inline std::vector<u8> table_bytes(disk_handle *inner, const std::vector<table_region> &regions) {
  std::vector<u8> bytes;
  for (const table_region &r : regions) {
    const std::vector<u8> part = mem_disk_peek(inner, r.offset, r.length);
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

// Checks a write's answer and report against the table's bytes before it
// (`before`, from table_bytes) and now: every write request (the wrapper
// `disk` logged them since its log was cleared) went to the table's
// sectors, so nothing else changed; a sector that changed, and can be
// read, belongs to a part the report names as written (a sector may hold
// two parts: an extended partition's first EBR can share the MBR's); a
// write refused before it began changed nothing; a write that succeeded
// wrote every part and met exactly the unreadable parts the faults made.
inline void check_table_write(disk_handle *disk, disk_handle *inner, int result, const table_write_report &report,
                              const std::vector<table_region> &regions, u32 unreadable,
                              const std::vector<u8> &before) {
  // Checked in pieces of 512 bytes: every sector size is made of them.
  for (const io_call &call : disk_double_io(disk).writes)
    for (u64 at = call.offset - call.offset % 512; at < call.offset + call.count; at += 512)
      FUZZ_CHECK(parts_touching(regions, at, 512) != 0);
  const std::vector<u8> after = table_bytes(inner, regions);
  FUZZ_CHECK(before.size() == after.size());
  u32 planned = 0;
  for (const table_region &r : regions)
    planned |= r.part;
  if (result == 0) {
    FUZZ_CHECK(report.failed == 0);
    FUZZ_CHECK(report.planned == planned);
    FUZZ_CHECK(report.written == planned);
    FUZZ_CHECK(report.unreadable == unreadable);
  }
  if (result != 0 && report.failed == 0)
    FUZZ_CHECK(report.written == 0);
  // A sector that still cannot be read cannot show the writer whether a
  // failed write changed it (a drive whose write fails midway may have put
  // part of it): only the others are held to the report.
  const std::vector<fault_range> &still = disk_double_faults(disk).reads;
  u64 at = 0;
  for (const table_region &r : regions)
    for (u64 in = 0; in + 512 <= r.length; in += 512, at += 512)
      if (memcmp(before.data() + at, after.data() + at, 512) != 0 && fault_limit(still, r.offset + in, 512) == 512)
        FUZZ_CHECK((parts_touching(regions, r.offset + in, 512) & report.written) != 0);
}
