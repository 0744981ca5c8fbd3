// A partition table written in pieces: the check of every sector before any
// changes, the unreadable sectors first, then the pieces in order, each
// flushed before the next, and a failed piece read back to tell whether any
// of it reached the disk.
#include "engine/partition/table_write.h"

#include <cstring>
#include <map>

#include "engine/common/support.h"
#include "engine/disk/read_at.h"

namespace {

// One disk sector that a piece covers.
struct covered_sector {
  size_t piece;                     // the first piece covering it
  bool readable = true;             // its old bytes could be read (and were written back)
  std::vector<unsigned char> old;   // those bytes
};

using sector_map = std::map<u64, covered_sector>;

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

// The new bytes of the sector at `at`: those of the pieces covering it,
// zeros where none does (a 512-byte MBR in a sector of 4096); the parts
// (table_part bits) of those pieces in *parts.
std::vector<unsigned char> new_sector(const table_plan &plan, u64 at, u32 unit, u32 *parts) {
  std::vector<unsigned char> bytes(unit, 0);
  *parts = 0;
  for (const table_piece &piece : plan) {
    const u64 piece_end = piece.offset + piece.bytes.size();
    const u64 from = piece.offset > at ? piece.offset : at;
    const u64 to = piece_end < at + unit ? piece_end : at + unit;
    if (from >= to)
      continue;
    memcpy(bytes.data() + (from - at), piece.bytes.data() + (from - piece.offset), to - from);
    *parts |= piece.part;
  }
  return bytes;
}

// A block device opened through the system's cache takes every write at
// once and meets a sector it cannot store only when the cache is written
// out: a write counts as done only once the flush after it succeeded.
bool flushed(disk_handle *disk) { return disk->flush == nullptr || disk->flush(disk) == 0; }

// Whether the sector at `at` may hold other bytes than before the write:
// one that could be read then and now reads otherwise or not at all, or
// one that could not be read then and reads now.
bool sector_changed(disk_handle *disk, u64 at, const covered_sector &sector, u32 unit) {
  std::vector<unsigned char> now(unit);
  const bool reads = disk_read_at(disk, now.data(), unit, at) == read_status::ok;
  if (!sector.readable)
    return reads;
  return !reads || memcmp(now.data(), sector.old.data(), unit) != 0;
}

// Whether a piece whose write or flush failed changed the disk: neither
// tells how much of it reached the disk, so its sectors are read again (a
// failed flush leaves nothing in the system's cache that the disk did not
// take) and compared with what they held.
bool piece_changed(disk_handle *disk, const table_piece &piece, const sector_map &sectors, u32 unit) {
  u64 first = 0, end = 0;
  if (!piece_sectors(piece, unit, &first, &end))
    return true;
  for (u64 at = first; at < end; at += unit) {
    const auto found = sectors.find(at);
    if (found == sectors.end() || sector_changed(disk, at, found->second, unit))
      return true;
  }
  return false;
}

// Whether every sector of `piece` was unreadable: its new bytes were
// written with those sectors already.
bool in_unreadable_sectors(const table_piece &piece, const sector_map &sectors, u32 unit) {
  u64 first = 0, end = 0;
  if (!piece_sectors(piece, unit, &first, &end))
    return false;
  for (u64 at = first; at < end; at += unit) {
    const auto found = sectors.find(at);
    if (found == sectors.end() || found->second.readable)
      return false;
  }
  return true;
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
  sector_map sectors;
  for (size_t i = 0; i < plan.size(); i++) {
    u64 first = 0, end = 0;
    if (!piece_sectors(plan[i], unit, &first, &end)) {
      log_message(LVL_ERROR, "table_plan_write: piece at %llu out of bounds, table not written\n",
                  static_cast<unsigned long long>(plan[i].offset));
      return 1;
    }
    for (u64 at = first; at < end; at += unit)
      sectors.emplace(at, covered_sector{i, true, {}});
  }

  // Piece by piece, every sector is read and written back as it was, and
  // the disk flushed: a disk that refuses one, at the write or at the
  // flush, refuses it while nothing has changed.
  for (size_t i = 0; i < plan.size(); i++) {
    u64 first = 0, end = 0;
    piece_sectors(plan[i], unit, &first, &end);
    bool wrote_back = false;
    for (u64 at = first; at < end; at += unit) {
      covered_sector &sector = sectors[at];
      if (sector.piece != i)
        continue;
      sector.old.resize(unit);
      sector.readable = disk_read_at(disk, sector.old.data(), unit, at) == read_status::ok;
      if (!sector.readable) {
        r->unreadable |= plan[i].part;
        continue;
      }
      if (read_only)
        continue;
      wrote_back = true;
      if (!disk_write_at(disk, sector.old.data(), unit, at)) {
        log_message(LVL_ERROR, "table_plan_write: sector at %llu cannot be written, disk unchanged\n",
                    static_cast<unsigned long long>(at));
        r->failed = plan[i].part;
        return 1;
      }
    }
    if (wrote_back && !flushed(disk)) {
      log_message(LVL_ERROR, "table_plan_write: flush after the sectors at %llu failed, disk unchanged\n",
                  static_cast<unsigned long long>(first));
      r->failed = plan[i].part;
      return 1;
    }
  }
  if (read_only)
    return 0;

  // An unreadable sector has no old bytes to keep: its new ones go first,
  // before any sector that could be read changes. Each run of unreadable
  // sectors goes in one write: a bad physical sector of 4096 bytes is
  // eight unreadable ones, and the system's cache can take a write over
  // part of it only after reading the rest.
  for (auto run = sectors.begin(); run != sectors.end();) {
    if (run->second.readable) {
      ++run;
      continue;
    }
    std::vector<unsigned char> bytes;
    u32 parts = 0;
    auto stop = run;
    for (u64 next = run->first; stop != sectors.end() && !stop->second.readable && stop->first == next;
         ++stop, next += unit) {
      u32 part = 0;
      const std::vector<unsigned char> sector = new_sector(plan, stop->first, unit, &part);
      bytes.insert(bytes.end(), sector.begin(), sector.end());
      parts |= part;
    }
    if (disk_write_at(disk, bytes.data(), bytes.size(), run->first) && flushed(disk)) {
      r->written |= parts;
      run = stop;
      continue;
    }
    log_message(LVL_ERROR, "table_plan_write: unreadable sectors at %llu not written\n",
                static_cast<unsigned long long>(run->first));
    r->failed = parts;
    for (; run != stop; ++run)
      if (sector_changed(disk, run->first, run->second, unit)) {
        r->written |= parts;
        break;
      }
    return 1;
  }

  for (const table_piece &piece : plan) {
    if (in_unreadable_sectors(piece, sectors, unit) ||
        (disk_write_at(disk, piece.bytes.data(), piece.bytes.size(), piece.offset) && flushed(disk))) {
      r->written |= piece.part;
      continue;
    }
    log_message(LVL_ERROR, "table_plan_write: write at %llu failed\n", static_cast<unsigned long long>(piece.offset));
    r->failed = piece.part;
    if (piece_changed(disk, piece, sectors, unit))
      r->written |= piece.part;
    return 1;
  }
  return 0;
}
