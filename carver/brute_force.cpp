// The brute-force pass: follows every header left in the search space
// again, and when a file is rejected at a known error position, keeps its
// data up to the bad block and searches by trial for the gap of foreign
// blocks after which its data goes on, judging every trial with the kind's
// checks.
#include "carver/brute_force.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carver/carve_helpers.h"
#include "carver/output.h"
#include "carver/read_area.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"

namespace {

enum : u32 {
  READ_AREA = 524288,
  LOOKUP_SIZE = 65536,
  // Two blocks go to a data check in one u32 size.
  MAX_BLOCKSIZE = 1u << 30,
  // Start positions are tried within this many bytes before the error.
  START_WINDOW = 3072,
};

enum : long { GAP_TRIALS = 5000 };
enum : int { MAX_DEPTH = 5 };

u64 add_capped(u64 a, u64 b) { return b > ~static_cast<u64>(0) - a ? ~static_cast<u64>(0) : a + b; }

bool at_header(const space_cursor *cursor) {
  return cursor->offset == cursor->range->start && cursor->range->stats != nullptr;
}

// Moves the cursor on by `count` blocks, a range at a time.
void advance_blocks(search_range *head, space_cursor *cursor, u64 count, u32 blocksize) {
  while (count > 0 && cursor->range != head) {
    const u64 in_range = (cursor->range->end - cursor->offset) / blocksize;
    if (count <= in_range) {
      cursor->offset += count * blocksize;
      return;
    }
    count -= in_range + 1;
    search_space_next_node(head, cursor);
  }
}

// Writes a block at the file's current size. On failure the output is cut
// back to the bytes before it, so that it never holds more than the runs.
bool write_block(file_recovery *rec, const u8 *block, u32 blocksize) {
  if (fseeko(rec->handle, static_cast<off_t>(rec->file_size), SEEK_SET) == 0 &&
      fwrite(block, 1, blocksize, rec->handle) == blocksize && fflush(rec->handle) == 0)
    return true;
  log_message(LVL_CRITICAL, "Cannot write to file %s:%s\n", rec->name, strerror(errno));
  clearerr(rec->handle);
  if (ftruncate(fileno(rec->handle), static_cast<off_t>(rec->file_size)) != 0)
    log_message(LVL_CRITICAL, "ftruncate failed.\n");
  return false;
}

// A write failed during the fragment search: the file is dropped, since
// what was written of it was never judged.
void drop_output(file_recovery *rec) {
  fclose(rec->handle);
  rec->handle = nullptr;
  unlink(rec->name);
  rec->file_size = 0;
  file_runs_free(&rec->location.list);
}

// The output a check reads holds exactly the file's bytes, whatever a
// longer trial left behind.
void cut_output(file_recovery *rec) {
  fflush(rec->handle);
  if (ftruncate(fileno(rec->handle), static_cast<off_t>(rec->file_size)) != 0)
    log_message(LVL_CRITICAL, "ftruncate failed.\n");
}

// Closes the file with close_carved_file_bf. A kept file is already a node
// of the caller's result list, saved later from its disk runs: its
// temporary output goes, as the main pass's do.
int close_file(file_recovery *rec, carve_params *params, search_range *head, space_cursor *cursor) {
  char name[sizeof(rec->name)];
  memcpy(name, rec->name, sizeof(name));
  name[sizeof(name) - 1] = '\0';
  const bool had_output = rec->handle != nullptr;
  const int closed = close_carved_file_bf(rec, params, head, cursor);
  if (closed == 1) {
    if (had_output && params->results != nullptr) {
      unlink(name);
      remove_thumbnail(name);
    }
    char line[64];
    snprintf(line, sizeof(line), "发现文件数量:%u", params->file_count);
    status_add_line(line);
    gFoundCount++;
  } else if (had_output) {
    remove_thumbnail(name);
  }
  return closed;
}

// Puts the record back as it was saved, keeping its live run list.
void restore_record(file_recovery *rec, const file_recovery *saved) {
  const list_link runs = rec->location.list;
  memcpy(rec, saved, sizeof(file_recovery));
  rec->location.list = runs;
}

// Cuts the file to its first `size` bytes and replays its data check (when
// it has one) over them, so that the check stands where the file now ends;
// `blocks` then holds the last block as the previous one. The cursor is put
// on the block after the file's last block (the head when there is none).
void replay_file(const carve_params *params, file_recovery *rec, search_range *head, u64 size, space_cursor *gap,
                 u8 *blocks) {
  const u32 blocksize = params->blocksize;
  file_runs_truncate(&rec->location.list, size);
  memset(blocks, 0, blocksize);
  u64 done = 0;
  u64 last_block = 0;
  bool any = false;
  const list_link *runs = &rec->location.list;
  for (const list_link *link = runs->next; link != runs; link = link->next) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    if (run->data == 0 || run->end < run->start)
      continue;
    for (u64 at = run->start;; at += blocksize) {
      const u64 left = run->end - at + 1;
      if (rec->data_check != nullptr) {
        read_disk_area(params->disk, blocks + blocksize, blocksize, at);
        rec->file_size = done;
        rec->data_check(blocks, 2 * blocksize, rec);
        memcpy(blocks, blocks + blocksize, blocksize);
      }
      done += left < blocksize ? left : blocksize;
      last_block = at;
      any = true;
      if (left <= blocksize)
        break;
    }
  }
  rec->file_size = done;
  rec->size_on_disk = done;
  gap->range = head;
  gap->offset = 0;
  if (!any)
    return;
  search_range *holder = search_space_find(head, last_block);
  if (holder == head)
    return;
  gap->range = holder;
  gap->offset = last_block;
  search_space_advance(head, gap, blocksize);
}

// Reads the block at the cursor, writes it out and appends it to the runs;
// false when the write failed.
bool take_block(const carve_params *params, file_recovery *rec, const space_cursor *cursor, u8 *block) {
  read_disk_area(params->disk, block, params->blocksize, cursor->offset);
  if (!write_block(rec, block, params->blocksize))
    return false;
  file_runs_append(&rec->location, cursor->offset, params->blocksize, 1);
  return true;
}

// What one walk of carve_bf_pass works with.
struct bf_pass {
  carve_params *params;
  const carve_options *options;
  search_range *head;
  u8 *buffer;  // the previous block, then the read area
  u32 area;
  u32 lookup_size;
  file_recovery *rec;
  file_recovery *found;
};

void log_header(const bf_pass *st, u64 offset) {
  const file_recovery *found = st->found;
  const char *name = found->extension;
  if (name == nullptr || name[0] == '\0')
    name = found->stats->kind->description;
  log_message(LVL_INFO, "%s header found at sector %lu\n", name,
              static_cast<unsigned long>(relative_sector(st->params, offset)));
}

// Follows the file whose header starts `range` through the blocks that
// follow it, as the main pass did, and closes it; a file rejected at a
// known error position goes to the fragment search. Returns the pass
// result; *kept_past_header tells whether a rebuilt file reached past the
// next header.
int follow_range(bf_pass *st, search_range *range, int phase, bool *kept_past_header) {
  carve_params *params = st->params;
  disk_handle *disk = params->disk;
  search_range *head = st->head;
  file_recovery *rec = st->rec;
  file_recovery *found = st->found;
  const u32 blocksize = params->blocksize;
  const int verbose = st->options->verbose;
  const u8 *buffer_end = st->buffer + blocksize + st->area;
  *kept_past_header = false;

  file_recovery_reset(rec);
  rec->blocksize = blocksize;
  space_cursor cursor = {range, range->start};
  memset(st->buffer, 0, blocksize);
  u8 *block = st->buffer + blocksize;
  read_disk_area(disk, block, st->area, cursor.offset);
  // The summary walks the whole space: only worth it when a log reads it.
  if (log_file != nullptr)
    log_search_space_summary(head, range, disk->sector_size, 0, verbose);

  int result = 0;
  bool stop = false;
  while (!stop) {
    if (cursor.offset == cursor.range->start) {
      found->blocksize = blocksize;
      kind_stats *stats = sig_index_lookup(block, st->lookup_size, 0, rec, found);
      if (stats != nullptr) {
        found->stats = stats;
        found->location.start = cursor.offset;
        found->start_range = cursor.range;
        if (verbose > 0)
          log_header(st, cursor.offset);
        if (rec->stats == nullptr) {
          file_recovery_copy(rec, found);
        } else {
          if (verbose > 0)
            log_message(LVL_VERBOSE, "New file found => stop the recovery of current file\n");
          stop = true;
        }
      } else if (rec->stats == nullptr) {
        stop = true;
      }
    }
    if (!stop && rec->handle == nullptr) {
      file_recovery_set_name(rec, params);
      if (rec->stats->kind->recover == 1) {
        rec->handle = fopen(rec->name, "w+b");
        if (rec->handle == nullptr) {
          log_message(LVL_CRITICAL, "Cannot create file %s: %s\n", rec->name, strerror(errno));
          result = PASS_CANNOT_CREATE;
        }
      }
      // A kind that is not written out takes no blocks.
      stop = rec->handle == nullptr;
    }
    if (!stop) {
      if (!write_block(rec, block, blocksize)) {
        result = PASS_CANNOT_WRITE;
        stop = true;
      } else {
        file_runs_append(&rec->location, cursor.offset, blocksize, 1);
        int check = 1;
        if (rec->data_check != nullptr)
          check = rec->data_check(block - blocksize, 2 * blocksize, rec);
        rec->file_size += blocksize;
        rec->size_on_disk += blocksize;
        const u64 max_filesize = rec->stats->kind->max_filesize;
        if (check == 2) {
          stop = true;
        } else if (max_filesize > 0 && rec->file_size >= max_filesize) {
          log_message(LVL_VERBOSE, "File should not be bigger than %llu, stop adding data\n",
                      static_cast<unsigned long long>(max_filesize));
          stop = true;
        }
      }
    }
    if (stop)
      break;
    const u64 old_offset = cursor.offset;
    search_space_advance(head, &cursor, blocksize);
    if (cursor.range == head)
      break;
    if (cursor.offset == old_offset + blocksize && block + blocksize + st->lookup_size <= buffer_end) {
      block += blocksize;
    } else {
      memmove(st->buffer, block, blocksize);
      if (verbose > 1)
        log_reading_sector(params, cursor.offset);
      block = st->buffer + blocksize;
      read_disk_area(disk, block, st->area, cursor.offset);
    }
  }

  if (rec->stats == nullptr)
    return result;
  const search_range *next_header = search_space_next_header(range, head);
  const u64 header_start = next_header != range ? next_header->start : 0;
  const u64 range_start = range->start;
  const u32 count_before = params->file_count;
  rec->flags = 1;
  if (close_file(rec, params, head, &cursor) == -1 && result == 0) {
    result = bf_recover_file(params, rec, head, range, phase);
    // The walk is sent back only when the header range itself went with the
    // kept file, so that it cannot meet the same file twice.
    const search_range *now = search_space_find(head, range_start);
    const bool header_gone = now == head || now->start != range_start || now->stats == nullptr;
    *kept_past_header = params->file_count > count_before && header_start < params->kept_end && header_gone;
  }
  return result;
}

}  // namespace

void file_runs_append(file_run *location, u64 start, u64 length, u32 data) {
  if (length == 0 || length - 1 > ~static_cast<u64>(0) - start)
    return;
  list_link *head = &location->list;
  if (!list_is_empty(head)) {
    file_run *last = file_run_of(head->prev);
    if (last->data == data && last->end != ~static_cast<u64>(0) && last->end + 1 == start) {
      last->end = start + length - 1;
      return;
    }
  }
  file_run *run = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
  run->start = start;
  run->end = start + length - 1;
  run->data = data;
  list_add_tail(&run->list, head);
}

void file_recovery_copy(file_recovery *dst, const file_recovery *src) {
  memcpy(dst, src, sizeof(file_recovery));
  list_init(&dst->location.list);
}

int carve_bf_pass(carve_params *params, const carve_options *options, search_range *head) {
  const u32 blocksize = params->blocksize;
  if (blocksize == 0 || blocksize > MAX_BLOCKSIZE || params->disk->sector_size == 0)
    return 0;
  bf_pass st = {};
  st.params = params;
  st.options = options;
  st.head = head;
  st.lookup_size = std::max<u32>(blocksize, LOOKUP_SIZE);
  // The area read at once holds at least one look-up window.
  st.area = std::max<u32>(READ_AREA, st.lookup_size);
  st.buffer = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(blocksize) + st.area));
  st.rec = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  st.found = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  file_recovery_reset(st.rec);
  file_recovery_reset(st.found);

  int result = 0;
  for (int phase = 0; phase < 2; phase++) {
    const u32 count_before = params->file_count;
    search_range *range = search_range_prev(head);
    while (range != head && result == 0) {
      search_range *previous = search_range_prev(range);
      bool kept_past_header = false;
      result = follow_range(&st, range, phase, &kept_past_header);
      range = kept_past_header ? search_space_next_header(previous, head) : previous;
    }
    log_message(LVL_INFO, "phase=%d +%u\n", phase, params->file_count - count_before);
  }

  if (st.rec->handle != nullptr)
    fclose(st.rec->handle);
  file_runs_free(&st.rec->location.list);
  free(st.found);
  free(st.rec);
  free(st.buffer);
  return result;
}

int bf_recover_file(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                    int phase) {
  const u32 blocksize = params->blocksize;
  rec->handle = fopen(rec->name, "w+b");
  if (rec->handle == nullptr) {
    log_message(LVL_CRITICAL, "Brute Force : Cannot create file %s: %s\n", rec->name, strerror(errno));
    return BF_WRITE_FAILED;
  }
  u8 *blocks = static_cast<u8 *>(alloc_or_die(2 * static_cast<size_t>(blocksize)));
  space_cursor cursor = {start_range, start_range->start};
  rec->blocksize = blocksize;
  rec->file_size = 0;
  while (cursor.range != head && rec->offset_error >= rec->file_size &&
         rec->offset_error - rec->file_size >= blocksize) {
    if (!take_block(params, rec, &cursor, blocks + blocksize)) {
      drop_output(rec);
      free(blocks);
      return BF_WRITE_FAILED;
    }
    search_space_advance(head, &cursor, blocksize);
    rec->file_size += blocksize;
  }
  rec->size_on_disk = rec->file_size;
  rec->offset_error = rec->file_size;
  const int found = quarnelo_bf_frag(params, rec, head, start_range, phase, &cursor, blocks, 0);
  close_file(rec, params, head, &cursor);
  free(blocks);
  return found == BF_NO_PROGRESS || found == BF_ERROR_BEFORE ? 0 : found;
}

int quarnelo_bf_frag(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                     int phase, space_cursor *cursor, u8 *blocks, int depth) {
  const u32 blocksize = params->blocksize;
  const u64 err = rec->offset_error;
  if (rec->extra > 0 && rec->offset_ok > 0 && rec->offset_ok / blocksize < err / blocksize) {
    const int fast = quarnelo_bf_frag_fast(params, rec, head, start_range, phase, cursor, blocks, depth);
    if (fast != BF_NO_PROGRESS)
      return fast;
  }
  log_message(LVL_INFO,
              "quarnelo_bf_frag %s, original_offset_ok=%llu, original_offset_error=%llu, blocs_to_skip=%llu\n",
              rec->name, static_cast<unsigned long long>(rec->offset_ok), static_cast<unsigned long long>(err),
              static_cast<unsigned long long>(rec->extra));
  file_recovery *saved = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  int result = BF_NO_PROGRESS;
  bool decided = false;
  // Start positions from the error's block backwards, while they lie within
  // the window before the error or less than two blocks before it.
  for (u64 pos = err / blocksize * blocksize; !decided; pos -= blocksize) {
    if (pos < blocksize || (err - pos > START_WINDOW && err - pos >= 2ULL * blocksize))
      break;
    rec->resume_state = 0;
    rec->resume_offset = pos;
    rec->calculated_file_size = 0;
    space_cursor gap;
    replay_file(params, rec, head, pos, &gap, blocks);
    rec->offset_error = 0;
    memcpy(saved, rec, sizeof(file_recovery));
    space_cursor skipped = gap;
    for (long k = -2; k < GAP_TRIALS && !decided; k++) {
      if (rec->offset_error != 0) {
        if (phase == 0 && k >= 16 && rec->offset_error < pos)
          break;
        if (phase != 0 && k >= 100 && rec->offset_error < pos - blocksize)
          break;
      }
      restore_record(rec, saved);
      rec->offset_error = 0;
      file_runs_truncate(&rec->location.list, pos);
      *cursor = gap;
      if (k == -1) {
        search_space_next_node(head, cursor);
      } else if (k >= 0) {
        if (k > 0)
          search_space_advance(head, &skipped, blocksize);
        if (skipped.range == head) {
          decided = true;
          break;
        }
        *cursor = skipped;
      }
      const int extended = bf_extend_file(params, rec, head, phase, pos, cursor, blocks);
      if (extended == BF_CLOSED || extended == BF_WRITE_FAILED) {
        result = extended;
        decided = true;
      } else if (extended == BF_TRY_FURTHER) {
        decided = true;
        if (depth <= MAX_DEPTH) {
          const int deeper = quarnelo_bf_frag(params, rec, head, start_range, phase, cursor, blocks, depth + 1);
          if (deeper == BF_CLOSED || deeper == BF_WRITE_FAILED)
            result = deeper;
        }
      }
    }
    if (!decided && rec->offset_error != 0 && rec->offset_error < pos) {
      result = BF_ERROR_BEFORE;
      decided = true;
    }
  }
  free(saved);
  return result;
}

int quarnelo_bf_frag_fast(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                          int phase, space_cursor *cursor, u8 *blocks, int depth) {
  const u32 blocksize = params->blocksize;
  const u64 blocs = rec->extra / blocksize;
  log_message(LVL_INFO,
              "quarnelo_bf_frag_fast %s, original_offset_ok=%llu, original_offset_error=%llu, blocs_to_skip=%d, "
              "extra=%llu\n",
              rec->name, static_cast<unsigned long long>(rec->offset_ok),
              static_cast<unsigned long long>(rec->offset_error), static_cast<int>(blocs),
              static_cast<unsigned long long>(rec->extra));
  rec->extra = 0;
  const u64 ok_block = rec->offset_ok / blocksize;
  const u64 error_block = rec->offset_error / blocksize;
  const u64 error = rec->offset_error;
  // The blocks between the last good one and the bad one.
  const u64 between = error_block > ok_block + 1 ? error_block - ok_block - 1 : 0;
  file_recovery *saved = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  memcpy(saved, rec, sizeof(file_recovery));
  int result = BF_NO_PROGRESS;
  space_cursor skipped = {head, 0};
  for (u64 i = 0; i < blocs; i++) {
    restore_record(rec, saved);
    rec->resume_state = 0;
    rec->resume_offset = ok_block * blocksize;
    rec->calculated_file_size = 0;
    space_cursor at;
    replay_file(params, rec, head, (ok_block + 1) * blocksize, &at, blocks);
    if (i == 0)
      skipped = at;
    else
      search_space_advance(head, &skipped, blocksize);
    // Every later trial skips more and would meet the end too.
    if (skipped.range == head)
      break;
    at = skipped;
    bool failed = false;
    for (u64 b = 0; b < between && at.range != head; b++) {
      u8 *block = blocks + blocksize;
      if (!take_block(params, rec, &at, block)) {
        failed = true;
        break;
      }
      if (rec->data_check != nullptr)
        rec->data_check(blocks, 2 * blocksize, rec);
      memcpy(blocks, block, blocksize);
      rec->file_size += blocksize;
      rec->size_on_disk += blocksize;
      search_space_advance(head, &at, blocksize);
    }
    if (failed) {
      drop_output(rec);
      result = BF_WRITE_FAILED;
      break;
    }
    advance_blocks(head, &at, blocs - i, blocksize);
    *cursor = at;
    int extended = bf_extend_file(params, rec, head, phase, error, cursor, blocks);
    if (extended == BF_TRY_FURTHER)
      extended = depth > MAX_DEPTH ? BF_NO_PROGRESS
                                   : quarnelo_bf_frag(params, rec, head, start_range, phase, cursor, blocks, depth + 1);
    if (extended == BF_CLOSED || extended == BF_WRITE_FAILED || extended == BF_ERROR_BEFORE) {
      result = extended == BF_ERROR_BEFORE ? BF_NO_PROGRESS : extended;
      break;
    }
  }
  free(saved);
  return result;
}

int bf_extend_file(carve_params *params, file_recovery *rec, search_range *head, int phase, u64 offset_error,
                   space_cursor *cursor, u8 *blocks) {
  const u32 blocksize = params->blocksize;
  rec->offset_error = offset_error;
  int check = 1;
  for (bool first_round = true;; first_round = false) {
    const u64 e0 = rec->offset_error;
    u64 added = 0;
    if (rec->data_check == nullptr) {
      const u64 limit = add_capped(rec->offset_error, 100ULL * blocksize);
      while (cursor->range != head && rec->file_size < limit) {
        if (!at_header(cursor)) {
          if (!take_block(params, rec, cursor, blocks + blocksize)) {
            drop_output(rec);
            return BF_WRITE_FAILED;
          }
          rec->file_size += blocksize;
          added++;
        }
        search_space_advance(head, cursor, blocksize);
      }
    } else {
      memset(blocks, 0, blocksize);
      const u64 limit = add_capped(rec->offset_error, 1000ULL * blocksize);
      while (cursor->range != head && rec->data_check != nullptr && check != 2 && rec->file_size < limit) {
        const bool skip = phase == 0 ? at_header(cursor) : cursor->range->stats != nullptr;
        if (!skip) {
          u8 *block = blocks + blocksize;
          if (!take_block(params, rec, cursor, block)) {
            drop_output(rec);
            return BF_WRITE_FAILED;
          }
          check = rec->data_check(blocks, 2 * blocksize, rec);
          rec->file_size += blocksize;
          rec->size_on_disk += blocksize;
          added++;
          memcpy(blocks, block, blocksize);
        }
        search_space_advance(head, cursor, blocksize);
      }
    }
    const u64 size = rec->file_size;
    rec->flags = 1;
    rec->offset_error = 0;
    rec->offset_ok = 0;
    rec->calculated_file_size = 0;
    if (rec->file_check != nullptr) {
      cut_output(rec);
      rec->file_check(rec);
    }
    rec->file_size = size;
    // A round that adds nothing judges the file the previous round judged,
    // or the next one would.
    const bool exhausted = added == 0 && (!first_round || cursor->range == head ||
                                          (rec->data_check != nullptr && check == 2));
    if (rec->offset_error <= add_capped(e0, added / 2 * blocksize) || exhausted) {
      if (rec->offset_error == 0) {
        close_file(rec, params, head, cursor);
        return BF_CLOSED;
      }
      const u64 reached = rec->offset_error / blocksize * blocksize;
      const u64 needed = add_capped(offset_error / blocksize * blocksize, 2ULL * blocksize);
      return reached < needed ? BF_NO_PROGRESS : BF_TRY_FURTHER;
    }
  }
}
