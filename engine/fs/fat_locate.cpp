// FAT table location vote: each sector of a FAT votes for its position in
// its FAT; the votes of a partition's first sectors give the FAT starts.
#include "engine/fs/fat_locate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat_table.h"

namespace {

// Tally of candidate FAT positions, each with its entry width and vote count; fat_entry_statistics
// gives it one slot per sector byte.
struct vote_table {
  fat_start_vote *entries;
  u32 count;
  u32 capacity;
};

// Adds one vote to a matching position and width, or else opens a slot with one vote; when the
// table is full, a new position is dropped.
void add_vote(vote_table *table, u32 position, u32 width) {
  for (u32 i = 0; i < table->count; i++) {
    if (table->entries[i].start == position && table->entries[i].width == width) {
      table->entries[i].nbr++;
      return;
    }
  }
  if (table->count < table->capacity)
    table->entries[table->count++] = {position, 1, width};
}

// Votes for value / d when value is a multiple of d.
void vote_quotient(vote_table *table, u32 value, u32 d, u32 width) {
  if (d != 0 && value % d == 0)
    add_vote(table, value / d, width);
}

// Tests for the media byte and all-ones fill that open a FAT's entry 0, so a hit votes for
// position 0.
bool fat12_signature(const u8 *s, u32 count) { return count >= 2 && (s[0] == 0xF0 || s[0] >= 0xF8) && s[1] == 0xFF; }

bool fat16_signature(const u8 *s, u32 count) {
  return count >= 4 && fat12_signature(s, count) && s[2] == 0xFF && (s[3] & 0xF7) == 0xF7;
}

bool fat32_signature(const u8 *s, u32 count) {
  return count >= 7 && fat12_signature(s, count) && s[2] == 0xFF && s[4] == 0xFF && s[5] == 0xFF && s[6] == 0xFF &&
         (s[3] == 0x0F || s[3] == 0xFF);
}

// One FAT12 phase: entries read from byte `b`, starting with an even or an
// odd entry, local index from `k`; `bias` is 3, 2 or 1 by phase.
void fat12_phase(vote_table *table, const u8 *sector, u32 count, u32 b, bool even, u32 k, u32 bias) {
  // Two FAT12 entries share three bytes: the even one is the low 12 bits of the word at b, the odd
  // one the high 12 bits of the word at b+1.
  while (count >= 1 && b < count - 1) {
    const u16 word = get_le16(sector + b);
    const u32 v = even ? (word & 0x0FFFu) : (word >> 4);
    // A pointer to the next entry gives 2*position*count = 3*(v-k) - bias; e.g. count 512, bias 3,
    // k=0 holding 1025 gives 3072 / 1024 = position 3, where entry 1024 begins.
    if (v != 0 && (v & 0xFF8u) != 0xFF8u)
      vote_quotient(table, 3 * (v - k) - bias, 2 * count, 12);
    b += even ? 1 : 2;
    even = !even;
    k++;
  }
}

// A pointer value that occurs twice: two clusters cannot share a successor.
bool has_repeated_pointer(u32 *values, u32 n) {
  std::sort(values, values + n);
  for (u32 i = 1; i < n; i++)
    if (values[i] == values[i - 1])
      return true;
  return false;
}

// Entries of one width (16 or 32): refused when an entry holds 1 or a
// pointer repeats; otherwise each pointer votes for its sector's position.
void wide_entries(vote_table *table, const u8 *sector, u32 count, u32 width) {
  const u32 bytes = width / 8;
  const u32 n = count / bytes;
  if (n == 0)
    return;
  u32 *values = static_cast<u32 *>(alloc_or_die(n * sizeof(u32)));
  u32 pointers = 0;
  bool refused = false;
  for (u32 k = 0; k < n; k++) {
    const u32 v = width == 16 ? get_le16(sector + k * 2) : (get_le32(sector + k * 4) & 0x0FFFFFFFu);
    // No FAT entry holds 1, so one such value stops this width's votes for the sector.
    if (v == 1) {
      refused = true;
      break;
    }
    const bool pointer = width == 16 ? (v != 0 && v < 0xFFF8u) : (v != 0 && (v & 0x0FFFFFF8u) != 0x0FFFFFF8u);
    if (pointer)
      values[pointers++] = v;
  }
  // has_repeated_pointer sorted values, so the entries are reread from the sector to pair each
  // with its index k.
  if (!refused && !has_repeated_pointer(values, pointers)) {
    for (u32 k = 0; k < n; k++) {
      // Entry k of a sector at position p is entry p*n + k, so p = (v-k-1)/n; e.g. FAT16, n=256,
      // k=5 holding 518 votes for position 2.
      const u32 v = width == 16 ? get_le16(sector + k * 2) : (get_le32(sector + k * 4) & 0x0FFFFFFFu);
      const bool pointer = width == 16 ? (v != 0 && v < 0xFFF8u) : (v != 0 && (v & 0x0FFFFFF8u) != 0x0FFFFFF8u);
      if (pointer)
        vote_quotient(table, v - k - 1, n, width);
    }
  }
  free(values);
}

}  // namespace

u32 fat_entry_statistics(const u8 *sector, int p_fat12, int p_fat16, int p_fat32, u32 *position, u32 count) {
  if (count == 0)
    return 0;
  vote_table table = {static_cast<fat_start_vote *>(alloc_or_die(count * sizeof(fat_start_vote))), 0, count};
  bool signature = false;
  if (p_fat12) {
    // A sector can start at any of the three bytes of an entry pair, so each call tries one
    // alignment.
    fat12_phase(&table, sector, count, 0, true, 0, 3);
    fat12_phase(&table, sector, count, 1, true, 1, 2);
    fat12_phase(&table, sector, count, 0, false, 1, 1);
    if (fat12_signature(sector, count)) {
      add_vote(&table, 0, 12);
      signature = true;
    }
  }
  if (p_fat16) {
    wide_entries(&table, sector, count, 16);
    if (fat16_signature(sector, count)) {
      add_vote(&table, 0, 16);
      signature = true;
    }
  }
  if (p_fat32) {
    wide_entries(&table, sector, count, 32);
    if (fat32_signature(sector, count)) {
      add_vote(&table, 0, 32);
      signature = true;
    }
  }
  u32 result = 0;
  if (table.count > 0) {
    u32 best = 0;
    for (u32 i = 1; i < table.count; i++)
      if (table.entries[i].nbr > table.entries[best].nbr)
        best = i;
    // Ties go to the earliest slot; the winner counts with over 10 votes, or when any signature
    // was seen, even another width's.
    if (table.entries[best].nbr > 10 || signature) {
      *position = table.entries[best].start;
      result = table.entries[best].width;
    }
  }
  free(table.entries);
  return result;
}

// Adds one vote per sector that yields a width, for FAT start s - position, into the caller's
// table of *count entries; *count must be set first. Always returns 0.
int fat_find_type(disk_handle *disk, const partition_rec *partition, u64 max_offset, int p_fat12, int p_fat16,
                  int p_fat32, int verbose, int dump_ind, int ask_write, unsigned int *count, fat_start_vote *table,
                  unsigned int capacity) {
  (void)ask_write;
  const u32 ss = disk->sector_size;
  if (verbose > 0)
    log_message(LVL_TRACE, "fat_find_type(max_offset=%lu, p_fat12=%d, p_fat16=%d, p_fat32=%d, debug=%d, dump_ind=%d)\n",
                static_cast<unsigned long>(max_offset / ss), p_fat12, p_fat16, p_fat32, verbose, dump_ind);
  if (ss == 0 || capacity == 0)
    return 0;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(ss));
  // Sectors beyond the partition belong to something else.
  const u64 limit = std::min(max_offset, partition->part_size);
  // Sector 0, the boot sector, is skipped; a partial last sector below limit is read, and
  // unreadable sectors are skipped.
  for (u64 s = 1; s < limit / ss + (limit % ss != 0 ? 1 : 0); s++) {
    if (disk_read_at(disk, buffer, ss, partition->part_offset + s * ss) != read_status::ok)
      continue;
    u32 position = 0;
    const u32 width = fat_entry_statistics(buffer, p_fat12, p_fat16, p_fat32, &position, ss);
    // A position beyond s would put the start before the partition.
    if (width == 0 || position > s)
      continue;
    const u32 start = static_cast<u32>(s - position);
    if (verbose > 1)
      log_message(LVL_INFO, "fat_find_fat_start FAT%u at %lu:%lu\n", width, static_cast<unsigned long>(start),
                  static_cast<unsigned long>(s));
    unsigned int i;
    for (i = 0; i < *count; i++)
      if (table[i].start == start && table[i].width == width)
        break;
    if (i < *count) {
      table[i].nbr++;
    } else if (*count < capacity) {
      table[(*count)++] = {start, 1, width};
    } else {
      // A full table replaces its least-voted entry, the last among ties.
      unsigned int weakest = 0;
      for (i = 1; i < *count; i++)
        if (table[i].nbr <= table[weakest].nbr)
          weakest = i;
      table[weakest] = {start, 1, width};
    }
  }
  free(buffer);
  return 0;
}

// Derives the FAT kind, reserved sector count and FAT length from start votes; with no vote it
// returns 0, sets *fat_length to 0 and leaves *reserved unchanged.
u32 fat_find_info(disk_handle *disk, u32 *reserved, u32 *fat_length, const partition_rec *partition, u64 max_offset,
                  int p_fat12, int p_fat16, int p_fat32, int verbose, int dump_ind, int ask_write) {
  enum { CAPACITY = 1024 };
  fat_start_vote *table = static_cast<fat_start_vote *>(alloc_or_die(CAPACITY * sizeof(fat_start_vote)));
  unsigned int count = 0;
  fat_find_type(disk, partition, max_offset, p_fat12, p_fat16, p_fat32, verbose, dump_ind, ask_write, &count, table,
                CAPACITY);
  for (unsigned int i = 0; i < count; i++) {
    chs_position chs;
    offset_to_chs(disk, partition->part_offset + static_cast<u64>(table[i].start) * disk->sector_size, &chs);
    log_message(LVL_INFO, "FAT%u at %lu(%u/%u/%u), nbr=%u\n", table[i].width,
                static_cast<unsigned long>(table[i].start), chs.cylinder, chs.head, chs.sector, table[i].nbr);
  }
  if (count == 0) {
    *fat_length = 0;
    free(table);
    return 0;
  }
  unsigned int best = 0;
  // Only the first three candidates or starts within 33 sectors can win, though entry 0 stays the
  // default.
  for (unsigned int i = 1; i < count; i++)
    if ((i < 3 || table[i].start <= 33) && table[i].nbr > table[best].nbr)
      best = i;
  const u32 width = table[best].width;
  const u32 kind = width == 12 ? UP_FAT12 : width == 16 ? UP_FAT16 : UP_FAT32;
  int first = -1;
  int second = -1;
  // first is the earliest entry of that width with half the best's votes, always found because
  // best qualifies; second is the next with half of first's. E.g. best 20 needs 10; first 14 needs
  // 7.
  for (unsigned int i = 0; i < count; i++) {
    if (table[i].width != width)
      continue;
    if (first < 0) {
      if (table[i].nbr >= (table[best].nbr + 1) / 2)
        first = static_cast<int>(i);
    } else if (table[i].nbr >= (table[first].nbr + 1) / 2) {
      second = static_cast<int>(i);
      break;
    }
  }
  // Failing that, the next entry of the width becomes second whatever its votes.
  if (first >= 0 && second < 0) {
    for (unsigned int i = static_cast<unsigned int>(first) + 1; i < count; i++) {
      if (table[i].width == width) {
        second = static_cast<int>(i);
        break;
      }
    }
  }
  const u32 first_fat = first >= 0 ? table[first].start : 0;
  const u32 second_fat = second >= 0 ? table[second].start : 0;
  if (second < 0) {
    // E.g. first_fat 10 gives reserved 1 and length 9, the sectors from 1 up to it.
    if (kind != UP_FAT32) {
      // The one FAT found is taken for the second copy.
      *reserved = 1;
      *fat_length = first_fat > 1 ? first_fat - 1 : 0;
    } else {
      // Only 32 or 33 is taken as reserved; otherwise *reserved keeps its value.
      if (first_fat == 32 || first_fat == 33)
        *reserved = first_fat;
      *fat_length = 0;
    }
  } else {
    *reserved = first_fat;
    // A second copy found before the first gives no length.
    *fat_length = second_fat > first_fat ? second_fat - first_fat : 0;
    // For a FAT32 pair starting elsewhere than 32 or 33, a nonzero comp_FAT result on this length
    // and start clears both.
    if (kind == UP_FAT32 && first_fat != 32 && first_fat != 33 &&
        comp_FAT(disk, partition, *fat_length, *reserved, disk->sector_size) != 0) {
      *reserved = 0;
      *fat_length = 0;
    }
  }
  if (verbose > 0)
    log_message(LVL_INFO, "first_fat %lu, second_fat %lu\n", static_cast<unsigned long>(first_fat),
                static_cast<unsigned long>(second_fat));
  free(table);
  return kind;
}
