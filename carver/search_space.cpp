// The carver's search space: building, cutting and marking the range list,
// cursor moves, the block-size guess and the per-pass counts and log lines.
#include "carver/search_space.h"

#include <cstdlib>

#include "carver/main_pass.h"
#include "engine/common/support.h"

namespace {

// The link is left unset: every caller links the new range itself, either by list_add_tail or by
// setting prev and next by hand.
search_range *new_range(u64 start, u64 end, kind_stats *stats, u32 data) {
  search_range *range = static_cast<search_range *>(alloc_or_die(sizeof(search_range)));
  range->start = start;
  range->end = end;
  range->stats = stats;
  range->data = data;
  return range;
}

// Unlinks before freeing so the neighbours stay joined. This is only for a range that is in a
// list.
void free_range(search_range *range) {
  list_unlink(&range->list);
  free(range);
}

search_range *first_range(search_range *head) { return search_range_next(head); }

u64 range_length(const search_range *range) { return range->end - range->start + 1; }

// A null cursor (how search_space_delete passes none) and a cursor parked at the head both count
// as outside every range.
bool cursor_in(const space_cursor *cursor, const search_range *head, u64 first, u64 last) {
  return cursor != nullptr && cursor->range != head && cursor->offset >= first && cursor->offset <= last;
}

// When `range` is the last one, the cursor lands on the head and reads head->start, which
// search_space_reset keeps at 0.
void cursor_to_next(space_cursor *cursor, search_range *range) {
  cursor->range = search_range_next(range);
  cursor->offset = cursor->range->start;
}

// Kinds without an extension log as an empty string, so the format always gets a string.
const char *kind_extension(const kind_stats *stats) {
  return stats->kind->extension != nullptr ? stats->kind->extension : "";
}

}  // namespace

search_range *search_range_split(search_range *range, u64 offset, kind_stats *stats, u32 data) {
  search_range *back = new_range(offset, range->end, stats, data);
  list_link *next = range->list.next;
  back->list.prev = &range->list;
  back->list.next = next;
  next->prev = &back->list;
  range->list.next = &back->list;
  range->end = offset - 1;
  return back;
}

void search_space_reset(search_range *head) {
  list_init(&head->list);
  head->start = 0;
  head->end = 0;
  head->stats = nullptr;
  head->data = 0;
}

// The end is clipped to the last byte of disk_size and of real_size, each only when nonzero.
// Example: offset 1000, size 5000 gives end 5999; with disk_size 4096 the end becomes 4095, still
// past the offset.
void search_space_init(search_range *head, const disk_handle *disk, const partition_rec *partition) {
  u64 end = partition->part_offset + partition->part_size - 1;
  if (disk->disk_size > 0 && end > disk->disk_size - 1)
    end = disk->disk_size - 1;
  if (disk->real_size > 0 && end > disk->real_size - 1)
    end = disk->real_size - 1;
  // An empty partition, or one lying wholly past the end of the disk, leaves
  // nothing to search.
  if (partition->part_size == 0 || end < partition->part_offset)
    return;
  search_range *range = new_range(partition->part_offset, end, nullptr, 0);
  list_add_tail(&range->list, &head->list);
}

// Unlike search_space_init, the end is not clipped to the disk.
void search_space_init_bytes(search_range *head, u64 start, u64 end) {
  if (end < start)
    return;
  search_range *range = new_range(start, end, nullptr, 0);
  list_add_tail(&range->list, &head->list);
}

// The head itself is not freed and stays an empty list.
void search_space_free(search_range *head) {
  while (!list_is_empty(&head->list))
    free_range(first_range(head));
}

// Example: with ranges 0..99 and 500..599, giving back 200..800 finds 500..599, cuts the end to
// 499 and links 200..499 before it. When no range reaches `start`, `next` is the head and the new
// range goes to the tail.
void search_space_give_back(search_range *head, u64 start, u64 end) {
  if (start > end)
    return;
  // The first range that ends at or after `start`: the bytes before it are
  // in no range.
  search_range *next = first_range(head);
  while (next != head && next->end < start)
    next = search_range_next(next);
  // `start` is already held by a range, so nothing is added, whatever `end` is.
  if (next != head && next->start <= start)
    return;
  if (next != head && next->start <= end)
    end = next->start - 1;
  search_range *range = new_range(start, end, nullptr, 0);
  list_link *before = next->list.prev;
  range->list.prev = before;
  range->list.next = &next->list;
  before->next = &range->list;
  next->list.prev = &range->list;
}

void search_space_delete(search_range *head, u64 start, u64 end) { search_space_delete_aux(head, start, end, nullptr); }

// The ranges touched are cut in ascending order, one at a time: removed
// whole, cut at the front (the header mark goes), cut at the back, or split
// around the removed bytes (the part after them has no mark and no data).
void search_space_delete_aux(search_range *head, u64 start, u64 end, space_cursor *cursor) {
  if (start > end)
    return;
  // From the last range back to the first one that reaches `start`.
  search_range *range = search_range_prev(head);
  while (range != head && range->start > end)
    range = search_range_prev(range);
  search_range *first = nullptr;
  while (range != head && range->end >= start) {
    first = range;
    range = search_range_prev(range);
  }
  range = first;
  while (range != nullptr && range != head && range->start <= end) {
    search_range *next = search_range_next(range);
    // The range lies wholly inside the removed bytes. A cursor in it moves to the next range's
    // start, which is past `end` because the ranges do not overlap.
    if (range->start >= start && range->end <= end) {
      if (cursor_in(cursor, head, range->start, range->end))
        cursor_to_next(cursor, range);
      free_range(range);
      range = next;
    } else if (range->start >= start) {
      if (cursor_in(cursor, head, range->start, end)) {
        cursor->range = range;
        cursor->offset = end + 1;
      }
      range->start = end + 1;
      range->stats = nullptr;
      return;
    } else if (range->end <= end) {
      if (cursor_in(cursor, head, start, range->end))
        cursor_to_next(cursor, range);
      range->end = start - 1;
      range = next;
    } else {
      // Read before the split, because the split and the next line change range->end. Example:
      // range 0..999 with 300..499 deleted leaves 0..299 and an unmarked 500..999 with data 0.
      const bool cursor_behind = cursor_in(cursor, head, start, range->end);
      search_range *back = search_range_split(range, end + 1, nullptr, 0);
      range->end = start - 1;
      if (cursor_behind) {
        cursor->range = back;
        // A cursor already past `end` in the back part keeps its offset.
        if (cursor->offset <= end)
          cursor->offset = end + 1;
      }
      return;
    }
  }
}

// When the offset is at the start, the range is marked in place rather than split. Either way the
// marked range is flagged as data. An offset outside the range marks nothing.
search_range *search_space_mark_found(search_range *range, u64 offset, kind_stats *stats) {
  if (range == nullptr)
    return nullptr;
  if (range->start == offset) {
    range->stats = stats;
    range->data = 1;
    return range;
  }
  if (range->start < offset && offset <= range->end)
    return search_range_split(range, offset, stats, 1);
  return range;
}

// Ranges ascend, so the walk stops at the first range past the header. A split leaves the new part
// unmarked, and the next iteration meets it at start == header and marks it there.
void search_space_mark_header(const file_recovery *rec, search_range *head) {
  const u64 header = rec->location.start;
  for (search_range *range = first_range(head); range != head; range = search_range_next(range)) {
    if (range->start > header)
      return;
    if (range->start < header && header < range->end)
      search_range_split(range, header, nullptr, 0);
    else if (range->start == header) {
      range->stats = rec->stats;
      return;
    }
  }
}

// The cursor is put on the header first so that each deletion moves it past the bytes removed. A
// header in no range removes nothing.
void search_space_remove_file(const file_recovery *rec, search_range *head, space_cursor *cursor, u32 blocksize) {
  search_range *holder = search_space_find(head, rec->location.start);
  if (holder == head)
    return;
  cursor->range = holder;
  cursor->offset = rec->location.start;
  const list_link *run_head = &rec->location.list;
  for (list_link *link = run_head->next; link != run_head; link = link->next) {
    const file_run *run = file_run_of(link);
    const u64 k = run->start % blocksize;
    // Widens the run's end to the last byte of its final block, on the grid through run->start.
    // Example: blocksize 512, run 1000..1300 gives k 488 and last 1511 (one block); run 1000..1600
    // gives last 2023 (two blocks).
    const u64 last = ((run->end - k + blocksize) / blocksize) * blocksize + k - 1;
    search_space_delete_aux(head, run->start, last, cursor);
  }
}

search_range *search_space_consume(search_range *head, const file_recovery *rec, u32 sector_size, u32 blocksize,
                                   u64 stop_size) {
  log_message(LVL_INFO, "%s\t", rec->name);
  // Example: file_size 1000 with 512-byte blocks gives a limit of 1024 bytes.
  const u64 limit = (rec->file_size + blocksize - 1) / blocksize * blocksize;
  u64 used = 0;
  // Without a start range the walk begins at the head and removes nothing.
  search_range *range = rec->start_range != nullptr ? rec->start_range : head;
  while (range != head && used < stop_size) {
    search_range *next = search_range_next(range);
    // Ranges not taken as data are dropped without counting toward `used`, and are logged in
    // parentheses.
    if (range->data == 0) {
      log_message(LVL_INFO, " (%lu-%lu)", static_cast<unsigned long>(range->start / sector_size),
                  static_cast<unsigned long>(range->end / sector_size));
      free_range(range);
    } else if (range_length(range) > limit - used) {
      const u64 taken = limit - used;
      log_message(LVL_INFO, " %lu-%lu", static_cast<unsigned long>(range->start / sector_size),
                  static_cast<unsigned long>((range->start + taken - 1) / sector_size));
      range->start += taken;
      range->stats = nullptr;
      range->data = 1;
      log_message(LVL_INFO, "\n");
      return range;
    } else {
      log_message(LVL_INFO, " %lu-%lu", static_cast<unsigned long>(range->start / sector_size),
                  static_cast<unsigned long>(range->end / sector_size));
      used += range_length(range);
      free_range(range);
    }
    range = next;
  }
  log_message(LVL_INFO, "\n");
  return range;
}

search_range *search_space_consume_file(search_range *head, const file_recovery *rec, u32 sector_size, u32 blocksize) {
  const u64 limit = (rec->file_size + blocksize - 1) / blocksize * blocksize;
  // With stop_size equal to the limit, the walk ends exactly when the rounded-up size is used.
  return search_space_consume(head, rec, sector_size, blocksize, limit);
}

search_range *search_space_seek_error(search_range *head, const file_recovery *rec, u32 blocksize) {
  // Example: offset_error 1300 with 512-byte blocks gives a target of 1024.
  const u64 target = rec->offset_error / blocksize * blocksize;
  u64 used = 0;
  search_range *range = rec->start_range != nullptr ? rec->start_range : head;
  // Non-data ranges are skipped without counting. When the count reaches the target exactly at a
  // range boundary (or the target is 0), the loop ends and null is returned.
  for (; range != head && used < target; range = search_range_next(range)) {
    if (range->data == 0)
      continue;
    if (range_length(range) <= target - used) {
      used += range_length(range);
      continue;
    }
    // Only a range with a header mark is cut at the bad block.
    if (range->stats == nullptr)
      return nullptr;
    const u64 split = range->start + (target - used);
    search_range *next = search_range_next(range);
    // An adjacent, unmarked next range just has its start moved back to the split point, so the
    // two halves stay as two ranges, not three.
    if (next != head && next->start == range->end + 1 && next->stats == nullptr) {
      next->start = split;
      range->end = split - 1;
      return next;
    }
    return search_range_split(range, split, nullptr, range->data);
  }
  return nullptr;
}

// A linear walk: the cost grows with the number of ranges.
search_range *search_space_find(search_range *head, u64 offset) {
  for (search_range *range = first_range(head); range != head; range = search_range_next(range))
    if (range->start <= offset && offset <= range->end)
      return range;
  return head;
}

u64 next_start_offset(const carve_params *params, search_range **cursor_range, search_range *head) {
  if (params->resume_offset != CARVE_NO_RESUME) {
    *cursor_range = search_space_find(head, params->resume_offset);
    return params->resume_offset;
  }
  return (*cursor_range)->start;
}

void search_space_next_node(search_range *head, space_cursor *cursor) {
  if (cursor->range == head)
    return;
  cursor_to_next(cursor, cursor->range);
}

void search_space_advance(search_range *head, space_cursor *cursor, u64 n) {
  if (cursor->range == head)
    return;
  // Compared as a difference so that offset + n cannot overflow. A step past the range's last byte
  // lands on the next range's start, not n bytes on. Example: range 0..99, offset 90, n 10 gives
  // 10 > 9, so the cursor moves to the next range.
  if (n > cursor->range->end - cursor->offset)
    search_space_next_node(head, cursor);
  else
    cursor->offset += n;
}

int search_space_back_to_header(search_range *head, space_cursor *cursor) {
  u32 count = 0;
  u64 total = 0;
  search_range *range = cursor->range;
  // Limits are checked before each step, so the range that crosses 1 GiB is still examined. The
  // cursor's own range is never examined.
  while (count <= 9 && total < 0x40000000ULL) {
    range = search_range_prev(range);
    if (range == head)
      return -1;
    total += range_length(range);
    if (range->stats != nullptr) {
      cursor->range = range;
      cursor->offset = range->start;
      return 0;
    }
    count++;
  }
  return -1;
}

// A mark also needs a kind. Without a later one, `from` itself is returned.
search_range *search_space_next_header(search_range *from, search_range *head) {
  for (search_range *range = search_range_next(from); range != head; range = search_range_next(range))
    if (range->stats != nullptr && range->stats->kind != nullptr)
      return range;
  return from;
}

// `range` counts as the first position kept. Ranges from the 10002nd position back are freed, up
// to the head.
void search_space_trim(search_range *head, search_range *range) {
  u32 kept = 0;
  while (range != head) {
    search_range *prev = search_range_prev(range);
    if (++kept > 10001)
      free_range(range);
    range = prev;
  }
}

// Each halving rescans from the first range, because earlier ranges may be off the new grid. The
// starting offset comes from the first range, marked or not. Example: marks at 0 and 4096 settle
// at 4096 with offset 0. Halving stops at sector_size even when the marks still disagree.
u32 guess_block_size(search_range *head, u32 sector_size, u64 *out_offset) {
  *out_offset = 0;
  if (list_is_empty(&head->list))
    return sector_size;
  u32 blocksize = 65536;
  *out_offset = first_range(head)->start % blocksize;
  bool changed = true;
  while (changed) {
    changed = false;
    for (search_range *range = first_range(head); range != head; range = search_range_next(range)) {
      if (range->stats == nullptr)
        continue;
      if (range->start % blocksize != *out_offset && blocksize > sector_size) {
        blocksize /= 2;
        *out_offset = range->start % blocksize;
        changed = true;
      }
    }
  }
  return blocksize;
}

// Example: block 4096, offset 0: range 5000..9000 starts at 8192, and range 5000..6000 is freed
// because 8192 > 6000.
void search_space_align(u32 blocksize, search_range *head, u64 offset) {
  const u64 k = offset % blocksize;
  for (search_range *range = first_range(head); range != head;) {
    search_range *next = search_range_next(range);
    u64 start = k;
    if (range->start > k) {
      const u64 rest = (range->start - k) % blocksize;
      start = rest == 0 ? range->start : range->start + (blocksize - rest);
    }
    // A start pushed past the end of the range, or past the top of the
    // offsets, empties the range.
    if (start < range->start || start > range->end)
      free_range(range);
    else
      range->start = start;
    range = next;
  }
}

void kind_stats_count_unrecovered(kind_stats *stats, search_range *head) {
  // The table ends at an entry with a null kind. Only ranges with a header mark are counted.
  for (kind_stats *entry = stats; entry->kind != nullptr; entry++)
    entry->not_recovered = 0;
  for (search_range *range = first_range(head); range != head; range = search_range_next(range))
    if (range->stats != nullptr)
      range->stats->not_recovered++;
}

int kind_stats_compare(const kind_stats *a, const kind_stats *b) {
  if (a->recovered > b->recovered)
    return -1;
  if (a->recovered < b->recovered)
    return 1;
  return 0;
}

void log_kind_stats(const kind_stats *stats) {
  u32 count = 0;
  while (stats[count].kind != nullptr)
    count++;
  if (count == 0)
    return;
  // Sorts a copy, so the caller's table keeps its order.
  kind_stats *sorted = static_cast<kind_stats *>(alloc_or_die(count * sizeof(kind_stats)));
  // Insertion sort: stable, so kinds with equal counts keep table order.
  for (u32 i = 0; i < count; i++) {
    u32 j = i;
    while (j > 0 && kind_stats_compare(&sorted[j - 1], &stats[i]) > 0) {
      sorted[j] = sorted[j - 1];
      j--;
    }
    sorted[j] = stats[i];
  }
  u32 total = 0;
  for (u32 i = 0; i < count; i++) {
    const kind_stats *entry = &sorted[i];
    if (entry->recovered + entry->not_recovered == 0)
      continue;
    log_message(LVL_INFO, "%s: %u/%u recovered\n", kind_extension(entry), entry->recovered,
                entry->recovered + entry->not_recovered);
    total += entry->recovered;
  }
  free(sorted);
  // 0 and 1 both take the singular.
  if (total <= 1)
    log_message(LVL_INFO, "Total: %u file found\n\n", total);
  else
    log_message(LVL_INFO, "Total: %u files found\n\n", total);
}

// Besides logging, this adds each marked range to its kind's not_recovered count.
void log_search_space_summary(search_range *head, const search_range *cursor_range, u32 sector_size, int keep_bad_files,
                              int verbose) {
  u64 sectors = 0;
  unsigned long invalid = 0;
  for (search_range *range = first_range(head); range != head; range = search_range_next(range)) {
    if (range->stats != nullptr) {
      range->stats->not_recovered++;
      invalid++;
    }
    sectors += (range->end - range->start + sector_size - 1) / sector_size;
    if (verbose > 0) {
      if (range == cursor_range)
        log_message(LVL_INFO, "* ");
      log_message(LVL_INFO, "%lu-%lu: %s\n", static_cast<unsigned long>(range->start / sector_size),
                  static_cast<unsigned long>(range->end / sector_size),
                  range->stats != nullptr ? kind_extension(range->stats) : "(null)");
    }
  }
  log_message(LVL_INFO, "%llu sectors contains unknown data, %lu invalid files found %s.\n",
              static_cast<unsigned long long>(sectors), invalid, keep_bad_files > 0 ? "but saved" : "and rejected");
}
