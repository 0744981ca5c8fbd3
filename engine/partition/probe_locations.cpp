// The probe-location table and the sorted offset lists of the partition
// search.
#include "engine/partition/probe_locations.h"

#include <cstring>
#include <initializer_list>

#include "engine/fs/fs_table.h"
#include "engine/fs/recogniser.h"
#include "engine/partition/probes.h"
#include "engine/partition/scheme.h"

probe_location probe_table[PROBE_TABLE_SIZE];
u32 probe_table_count = 0;

namespace {

constexpr u64 MIB = 1048576;
constexpr u64 ALL_ONES = ~0ULL;

bool divides(u64 small, u64 big) {
  return small != 0 && big % small == 0;
}

// Commits one grid whose location is all ones (an offset that did not fit)
// nowhere.
void add_grid(u64 location, u64 step) {
  if (location != ALL_ONES)
    add_probe_location(location, step);
}

u64 plus(u64 a, u64 b) {
  u64 sum;
  return add_u64(a, b, &sum) ? sum : ALL_ONES;
}

}  // namespace

u64 ext2_copy_offset(u64 block_size, u64 group) {
  // A group holds 8 * B blocks (one bitmap block of bits); block 0 holds the
  // boot block and the superblock when blocks are 1 KiB, so groups start one
  // block later.
  return group * 8 * block_size * block_size + (block_size == 1024 ? 1024 : 0);
}

u64 probe_chs_offset(u32 cylinder, u32 head, int sector, const disk_handle *disk) {
  u64 track;
  u64 sectors;
  if (!mul_u64(cylinder, disk->geom.heads_per_cylinder, &track) || !add_u64(track, head, &track) ||
      !mul_u64(track, disk->geom.sectors_per_head, &sectors))
    return ALL_ONES;
  const s64 within = sector > 0 ? sector - 1 : sector;
  if (within < 0) {
    const u64 back = static_cast<u64>(-within);
    if (sectors < back)
      return 0;
    sectors -= back;
  } else if (!add_u64(sectors, static_cast<u64>(within), &sectors)) {
    return ALL_ONES;
  }
  u64 offset;
  return mul_u64(sectors, disk->sector_size, &offset) ? offset : ALL_ONES;
}

void add_probe_location(u64 location, u64 step) {
  if (step == 0 || probe_table_count >= PROBE_TABLE_SIZE)
    return;
  for (u32 i = 0; i < probe_table_count; i++) {
    probe_location *e = &probe_table[i];
    if (e->location == location && e->step >= step && divides(step, e->step)) {
      e->step = step;
      return;
    }
    if (e->location == location && step >= e->step && divides(e->step, step))
      return;
    if (e->step == step && e->location >= location && (e->location - location) % step == 0) {
      e->location = location;
      return;
    }
    if (e->step == step && location >= e->location && (location - e->location) % step == 0)
      return;
  }
  probe_table[probe_table_count].location = location;
  probe_table[probe_table_count].step = step;
  probe_table_count++;
}

void build_probe_locations(const disk_handle *disk, u64 min_step, int search_depth, int probe_1mib) {
  probe_table_count = 0;
  const bool intel = disk->scheme == &scheme_i386;
  const u64 ss = disk->sector_size;
  const u64 head1 = probe_chs_offset(0, 1, 1, disk);
  const u64 head2 = probe_chs_offset(0, 2, 1, disk);
  const u64 cylinder = probe_chs_offset(1, 0, 1, disk);
  const u64 cylinder_end = probe_chs_offset(1, 0, -1, disk);
  const u64 starts[3] = {0, head1, head2};

  if (intel && search_depth >= 2) {
    add_grid(0, head1);
  } else if (intel) {
    for (u64 start : starts)
      add_grid(start, cylinder);
  } else {
    add_grid(0, min_step);
  }
  if (intel && probe_1mib)
    add_grid(0, MIB);
  if (search_depth < 1)
    return;
  // A place `distance` bytes into every partition: from each track start of
  // a cylinder (Intel) or each step, and from each 1 MiB mark.
  const auto into_partitions = [&](u64 distance) {
    if (intel) {
      for (u64 start : starts)
        add_grid(plus(start, distance), cylinder);
    } else {
      add_grid(distance, min_step);
    }
    if (probe_1mib)
      add_grid(distance, MIB);
  };
  // The FAT32 backup boot sector six sectors in, the exFAT backup boot
  // region twelve sectors in, counted in each sector size the volume may
  // have: a volume of 4096-byte sectors on a disk read in 512-byte ones
  // keeps them 24 and 48 KiB in.
  u32 sizes[VOLUME_SECTOR_SIZES];
  const u32 count = volume_sector_sizes(disk, sizes);
  for (const fs_descriptor *family : {&fs_desc_fat, &fs_desc_exfat})
    for (u32 i = 0; i < count; i++)
      into_partitions(static_cast<u64>(family->backup.sectors) * sizes[i]);
  // The NTFS backup boot sector is the last sector of its partition, of
  // whatever size the disk's sectors are.
  if (intel)
    add_grid(cylinder_end, cylinder);
  else if (min_step >= ss)
    add_grid(min_step - ss, min_step);
  if (probe_1mib && ss <= MIB)
    add_grid(MIB - ss, MIB);
  for (u64 block = 1024; block <= 4096; block *= 2)
    for (u64 group : {1, 3})
      into_partitions(ext2_copy_offset(block, group));
}

u64 next_probe_location(u64 position) {
  u64 smallest = ALL_ONES;
  for (u32 i = 0; i < probe_table_count; i++) {
    probe_location *e = &probe_table[i];
    if (e->location <= position && e->location != ALL_ONES) {
      // Jump in one step over every grid point at or below the position.
      const u64 steps = (position - e->location) / e->step + 1;
      u64 advance;
      if (!mul_u64(steps, e->step, &advance) || !add_u64(e->location, advance, &e->location))
        e->location = ALL_ONES;
    }
    if (e->location < smallest)
      smallest = e->location;
  }
  return smallest;
}

u32 insert_sorted_offset(u64 *list, u64 value, u32 count) {
  if (count >= OFFSET_LIST_LIMIT)
    return count;
  u32 at = 0;
  while (at < count && list[at] < value)
    at++;
  if (at < count && list[at] == value)
    return count;
  memmove(list + at + 1, list + at, (count - at) * sizeof(u64));
  list[at] = value;
  return count + 1;
}
