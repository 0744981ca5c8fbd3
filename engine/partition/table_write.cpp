// A partition table written in pieces: the check of every sector before any
// changes, the unreadable sectors first, then the pieces in order.
#include "engine/partition/table_write.h"

#include <map>

#include "engine/common/support.h"
#include "engine/disk/read_at.h"

namespace {

// One disk sector that a piece covers.
struct covered_sector {
  size_t piece;          // the first piece covering it
  bool readable = true;  // its old bytes could be read (and were written back)
};

u32 unit_of(const disk_handle *disk) { return disk->sector_size >= 512 ? disk->sector_size : 512; }

// The sectors [*first, *end) that piece `piece` covers; false when its
// bounds overflow.
bool piece_sectors(const table_piece &piece, u32 unit, u64 *first, u64 *end) {
  const u64 length = piece.bytes.size();
  if (length == 0 || piece.offset > ~0ULL - length)
    return false;
  u64 stop = piece.offset + length;
  if (stop % unit != 0) {
    if (stop > ~0ULL - unit)
      return false;
    stop += unit - stop % unit;
  }
  *first = piece.offset - piece.offset % unit;
  *end = stop;
  return true;
}

// Writes the bytes of `piece` that fall in the sector at `at`.
bool write_within(disk_handle *disk, const table_piece &piece, u64 at, u32 unit) {
  const u64 from = piece.offset > at ? piece.offset : at;
  const u64 piece_end = piece.offset + piece.bytes.size();
  const u64 to = piece_end < at + unit ? piece_end : at + unit;
  if (from >= to)
    return true;
  return disk_write_at(disk, piece.bytes.data() + (from - piece.offset), to - from, from);
}

}  // namespace

int table_plan_write(disk_handle *disk, const table_plan &plan, int read_only, table_write_report *report) {
  table_write_report own;
  table_write_report *r = report != nullptr ? report : &own;
  for (const table_piece &piece : plan)
    r->planned |= piece.part;
  if (read_only && report == nullptr)
    return 0;
  if (disk == nullptr || disk->pread == nullptr)
    return 1;
  const u32 unit = unit_of(disk);
  std::map<u64, covered_sector> sectors;
  for (size_t i = 0; i < plan.size(); i++) {
    u64 first = 0, end = 0;
    if (!piece_sectors(plan[i], unit, &first, &end)) {
      log_message(LVL_ERROR, "table_plan_write: piece at %llu out of bounds, table not written\n",
                  static_cast<unsigned long long>(plan[i].offset));
      return 1;
    }
    for (u64 at = first; at < end; at += unit)
      sectors.emplace(at, covered_sector{i});
  }

  // Every sector is read and written back as it was: a disk that refuses
  // one refuses it while nothing has changed.
  std::vector<unsigned char> old(unit);
  for (auto &[at, sector] : sectors) {
    sector.readable = disk_read_at(disk, old.data(), unit, at) == read_status::ok;
    const u32 part = plan[sector.piece].part;
    if (!sector.readable) {
      r->unreadable |= part;
      continue;
    }
    if (!read_only && !disk_write_at(disk, old.data(), unit, at)) {
      log_message(LVL_ERROR, "table_plan_write: sector at %llu cannot be written, disk unchanged\n",
                  static_cast<unsigned long long>(at));
      r->failed = part;
      return 1;
    }
  }
  if (read_only)
    return 0;

  // An unreadable sector has no old bytes to keep: its new ones go first,
  // before any sector that could be read changes.
  int result = 0;
  for (const auto &[at, sector] : sectors) {
    if (sector.readable)
      continue;
    for (const table_piece &piece : plan) {
      if (piece.offset >= at + unit || piece.offset + piece.bytes.size() <= at)
        continue;
      if (!write_within(disk, piece, at, unit)) {
        r->failed = piece.part;
        result = 1;
        break;
      }
      r->written |= piece.part;
    }
    if (result != 0)
      break;
  }

  for (size_t i = 0; result == 0 && i < plan.size(); i++) {
    const table_piece &piece = plan[i];
    if (!disk_write_at(disk, piece.bytes.data(), piece.bytes.size(), piece.offset)) {
      log_message(LVL_ERROR, "table_plan_write: write at %llu failed\n", static_cast<unsigned long long>(piece.offset));
      r->failed = piece.part;
      result = 1;
    } else {
      r->written |= piece.part;
    }
  }
  if (r->written != 0 && disk->flush != nullptr && disk->flush(disk) != 0) {
    if (result == 0)
      r->flush_failed = true;
    result = 1;
  }
  return result;
}
