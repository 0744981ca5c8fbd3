// The main carving pass: walks the search space block by block, starts a
// file at every known header, appends the blocks that follow to it (noted
// as disk areas so that the kind's final check can read it back from the
// disk) until its data check, a size limit, the next header or the end of
// the space ends it, and closes it through File_error_aux.
#include "carver/main_pass.h"
#include "carver/carve_helpers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "carver/candidate_output.h"
#include "carver/deferred.h"
#include "carver/formats/jpg.h"
#include "carver/formats/txt.h"
#include "carver/output.h"
#include "carver/pass_memory.h"
#include "carver/read_area.h"
#include "carver/zero_windows.h"
#include "engine/common/byte_order.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/fat.h"

namespace {

enum : u32 { READ_AREA = 524288, LOOKUP_SIZE = 65536 };
// Each of the block window's areas: room for the reader thread's lead (up
// to 6 MiB) beyond the look-up window, so that the window moves on to
// another area seldom; the areas behind hold most files the pass walked
// past, so that a pass sent back to a header finds its bytes still held.
enum : u32 { WINDOW_AREA = 8388608 };

// Appends the block at `offset` to the file's runs, growing the last run
// when the block follows it.
void append_block_run(file_recovery *rec, u64 offset, u32 blocksize) {
  list_link *head = &rec->location.list;
  file_run *last = list_is_empty(head) ? &rec->location : file_run_of(head->prev);
  if (last->end == offset - 1 && last->data == 1) {
    last->end += blocksize;
    return;
  }
  file_run *run = static_cast<file_run *>(alloc_or_die(sizeof(file_run)));
  run->start = offset;
  run->end = offset + blocksize - 1;
  run->data = 1;
  list_add_tail(&run->list, head);
}

// The file found at a header becomes the file in progress, with a run list
// of its own.
void take_found_file(file_recovery *cur, const file_recovery *found) {
  *cur = *found;
  list_init(&cur->location.list);
}

bool header_search_paused(const file_recovery *cur, const partition_rec *partition) {
  if (cur->stats == nullptr)
    return false;
  if (structure_holds_search(cur, partition))
    return true;
  const u64 distance = cur->stats->kind->min_header_distance;
  return distance > 0 && cur->file_size <= distance;
}

// Blocks left after the cursor's range, as the progress total counts them.
// Kept between blocks and recounted only when the space changed under the
// cursor.
struct blocks_left {
  search_range *range;  // the range whose followers `later` counts; null = recount
  u64 later;
};

u64 count_later_blocks(search_range *head, search_range *range, u32 blocksize) {
  u64 total = 0;
  if (range == head)
    return 0;
  for (search_range *r = search_range_next(range); r != head; r = search_range_next(r))
    total += (r->end - r->start) / blocksize;
  return total;
}

u64 remaining_blocks(blocks_left *left, search_range *head, const space_cursor *cursor, u32 blocksize) {
  if (cursor->range == head)
    return 0;
  if (cursor->range != left->range) {
    if (left->range != nullptr && left->range != head && cursor->range == search_range_next(left->range))
      left->later -= (cursor->range->end - cursor->range->start) / blocksize;
    else
      left->later = count_later_blocks(head, cursor->range, blocksize);
    left->range = cursor->range;
  }
  return (cursor->range->end - cursor->offset) / blocksize + left->later;
}

// Blocks appended to the file in progress but not yet written to its own
// output (a caller's hooks that keep the outputs). They lie one after
// another in the read buffer, so they go out in one write when the buffer is
// about to change or the file closes.
struct pending_write {
  const u8 *start;
  u32 length;
};

struct pass_state {
  carve_params *params;
  const carve_options *options;
  search_range *head;
  unformat_file *result_list;
  block_window *window;
  // The candidates' disk areas; a caller's hooks that keep the outputs get
  // a file of its own for each, written as the pass goes.
  candidate_output *candidates;
  file_recovery cur;
  file_recovery found;
  space_cursor cursor;
  blocks_left left;
  // Only a final check reads a file's output back, so the blocks of a file
  // whose kind has none are not noted.
  bool writing;
  u64 output_bytes;  // taken by the current output
  pending_write pending;
  int pass_result;
  // The pass's constants (the block size and the hooks are the run's).
  u32 read_size;  // the look-up window
  u64 last_sector;
  bool skip_indirect;  // ext2/3/4 indirect blocks are left out of files
  bool on_fat;
  // Where the pass stands.
  u8 *block;  // the window's bytes of the block at the cursor
  u64 blocks_done;
  time_t previous_time;  // of the last resume point noted
  bool started_alone;    // the file in progress was found with no file in progress
  u64 start_hash;        // of the block before its header
  // What the pass remembers of the blocks and headers it went through.
  negative_blocks *negatives;
  rejected_headers *rejected;
  zero_windows *zeros;
  file_recovery probed;  // what a look-up between the grid's points fills
  // The first start met inside the file in progress that did not end it
  // (start_inside_current); NO_INNER_START: none.
  u64 inner_start;
};

constexpr u64 NO_INNER_START = ~u64{0};

enum class step {
  go_on,       // on with the block's next step
  next_block,  // the block is done: the next one at the cursor
  end_pass,
};

// How closing the file in progress left the cursor.
enum class closing {
  none,       // nothing kept nor sent back: the cursor stays where it was
  kept,       // a file was kept: its area left the space, the cursor stands where the space goes on
  moved_back  // a file was rejected: the cursor stands at its first bad block
};

// The output took only its first `output_bytes`: the file ends with the
// whole blocks among them, so that a kept file is never padded. A failure
// other than a full output also ends the pass.
void output_refused(pass_state *st, int error) {
  file_recovery *cur = &st->cur;
  log_message(LVL_CRITICAL, "Cannot write to file %s:%s\n", cur->name, strerror(error));
  const u32 blocksize = st->params->blocksize;
  const u64 kept = st->output_bytes / blocksize * blocksize;
  const u64 removed = carved_runs_cut(cur, kept);
  cur->size_on_disk -= removed < cur->size_on_disk ? removed : cur->size_on_disk;
  if (cur->file_size > kept)
    cur->file_size = kept;
  if (error != EFBIG) {
    st->pass_result = PASS_CANNOT_WRITE;
    st->params->resume_offset = cur->location.start;
  }
}

bool noting_areas(const pass_state *st) { return st->cur.handle != nullptr && st->cur.handle == st->candidates->view; }

// Writes the pending blocks; false when the file has to end.
bool write_pending(pass_state *st) {
  const pending_write pending = st->pending;
  st->pending.length = 0;
  if (pending.length == 0 || st->cur.handle == nullptr)
    return true;
  u32 written = 0;
  const int error = carved_output_write(st->cur.handle, pending.start, pending.length, &written);
  st->output_bytes += written;
  if (error == 0)
    return true;
  output_refused(st, error);
  return false;
}

// A final check appeared after the file's first blocks went unnoted: its
// output gets the file's runs so far. False when the file has to end.
bool catch_up_output(pass_state *st) {
  st->writing = true;
  file_recovery *cur = &st->cur;
  const bool areas = noting_areas(st);
  u8 *buffer = areas ? nullptr : static_cast<u8 *>(alloc_or_die(READ_AREA));
  int error = 0;
  const list_link *head = &cur->location.list;
  const file_run *run = &cur->location;
  while (error == 0) {
    const u64 length = run->end + 1 > run->start ? run->end + 1 - run->start : 0;
    if (areas)
      error = candidate_output_add(st->candidates, run->start, length);
    for (u64 done = 0; !areas && done < length && error == 0;) {
      const u32 count = length - done < READ_AREA ? static_cast<u32>(length - done) : READ_AREA;
      block_window_read(st->window, buffer, count, run->start + done);
      u32 written = 0;
      error = carved_output_write(cur->handle, buffer, count, &written);
      st->output_bytes += written;
      done += count;
    }
    if (run->list.next == head)
      break;
    run = file_run_of(run->list.next);
  }
  free(buffer);
  if (error != 0)
    output_refused(st, error);
  return error == 0;
}

// Adds the block at disk offset `offset` to the output; false when the
// file ends before this block because the output refused what came before
// it.
bool add_to_output(pass_state *st, const u8 *block, u64 offset, u32 blocksize) {
  if (!st->writing) {
    if (st->cur.file_check == nullptr)
      return true;
    if (!catch_up_output(st))
      return false;
  }
  // The window's bytes of a block are the disk's: the final check reads
  // them back from there.
  if (noting_areas(st))
    return candidate_output_add(st->candidates, offset, blocksize) == 0;
  if (st->pending.length > 0 && st->pending.start + st->pending.length != block && !write_pending(st))
    return false;
  if (st->pending.length == 0)
    st->pending.start = block;
  st->pending.length += blocksize;
  return true;
}

// Closes the file in progress; `check_ended`: its data check ended it at the
// block just appended. A kept file or a move back to a bad block changes the
// space under the cursor; a trim only frees ranges behind it.
closing close_current(pass_state *st, bool check_ended = false) {
  if (st->cur.handle != nullptr && !st->writing && st->cur.file_check != nullptr)
    catch_up_output(st);
  write_pending(st);
  st->writing = false;
  st->output_bytes = 0;
  // A file kept from between the grid's points proves another grid only
  // where its kind's structure told its end: a final check, or its data
  // check ending it.
  grid_probe *probe = st->params->probe;
  const bool proof = probe != nullptr && probe->local && st->cur.stats != nullptr &&
                     (st->cur.file_check != nullptr || check_ended) &&
                     !block_grid_holds(probe->walked, st->cur.location.start);
  const carve_hooks *hooks = st->params->hooks;
  const int result = hooks != nullptr && hooks->keep_outputs
                         ? close_carved_file(&st->cur, st->params, st->options, st->head, &st->cursor)
                         : File_error_aux(&st->cur, st->params, st->options, st->head, &st->cursor, st->result_list,
                                          check_ended);
  file_recovery_reset(&st->cur);
  if (st->options->low_memory)
    search_space_trim(st->head, st->cursor.range);
  const u64 inner = st->inner_start;
  st->inner_start = NO_INNER_START;
  // A file rejected before a start met inside it leaves that start to be
  // looked at again; a kept file either holds it or gives back the bytes
  // from its end on, where the pass goes on.
  if (inner != NO_INNER_START && (result == 0 || (result < 0 && inner < st->cursor.offset))) {
    search_range *range = search_space_find(st->head, inner);
    if (range != st->head) {
      st->cursor = {range, inner};
      st->left.range = nullptr;
      return closing::moved_back;
    }
  }
  if (result == 0)
    return closing::none;
  if (result > 0 && proof)
    probe->proof = true;
  st->left.range = nullptr;
  return result > 0 ? closing::kept : closing::moved_back;
}

// A split made at the cursor leaves the ranges after it as they were.
void move_to_split(pass_state *st, search_range *range) {
  if (range != st->cursor.range && st->left.range == st->cursor.range)
    st->left.range = range;
  st->cursor.range = range;
}

void log_header_found(const pass_state *st) {
  const file_recovery *rec = &st->cur;
  const char *name = rec->extension;
  if (name == nullptr || name[0] == '\0')
    name = rec->stats->kind->description;
  log_message(LVL_INFO, "%s header found at sector %lu\n", name,
              static_cast<unsigned long>(relative_sector(st->params, rec->location.start)));
  log_message(LVL_INFO, "file_recovery.location.start=%lu\n",
              static_cast<unsigned long>(rec->location.start / st->params->disk->sector_size));
}

}  // namespace

bool is_ext2_indirect_block(const u8 *block, u32 blocksize) {
  const u32 n = blocksize / 4;
  if (n < 2)
    return false;
  const u32 first = get_le32(block);
  if (first == 0)
    return false;
  const u32 step = get_le32(block + 4) == first + n + 1 ? n + 1 : 1;
  u32 i = 0;
  for (; i < n - 1; i++) {
    const u32 next = get_le32(block + 4 * (i + 1));
    if (next == 0)
      break;
    if (next != get_le32(block + 4 * i) + step)
      return false;
  }
  for (u32 j = i + 1; j < n; j++)
    if (get_le32(block + 4 * j) != 0)
      return false;
  return true;
}

u64 carved_size_limit(const file_recovery *rec, u32 blocksize, bool on_fat) {
  const u64 max_filesize = rec->stats->kind->max_filesize;
  if (max_filesize > 0 && rec->file_size >= max_filesize)
    return max_filesize;
  if (on_fat && rec->file_size + blocksize > CARVE_FAT_SIZE_LIMIT)
    return CARVE_FAT_SIZE_LIMIT;
  return 0;
}

search_range *file_add_data(search_range *range, u64 offset, u32 data) {
  if (offset < range->start || offset > range->end) {
    log_message(LVL_CRITICAL, "file_add_data: bug\n");
    return range;
  }
  if (offset == range->start) {
    range->data = data;
    return range;
  }
  if (range->data == data)
    return range;
  return search_range_split(range, offset, nullptr, data);
}

namespace {

// The file in progress is dropped with its partial output; the files kept
// before it stay.
void drop_file(pass_state *st) {
  file_recovery *cur = &st->cur;
  if (cur->handle != nullptr) {
    const bool shared = cur->handle == st->candidates->view;
    fclose(cur->handle);
    cur->handle = nullptr;
    if (!shared)
      unlink(cur->name);
  }
  if (cur->stats != nullptr)
    file_runs_free(&cur->location.list);
  file_recovery_reset(cur);
  st->inner_start = NO_INNER_START;
}

// A stop asked for by the caller.
void drop_current(pass_state *st) {
  drop_file(st);
  st->pass_result = PASS_STOPPED;
}

// A walk on every sector around a start between the grid's points ends at
// the first point of the walked grid past that start where no file begun
// up to it is in progress, or once it kept a file that proves the start. A
// file begun after it on a point of the grid is dropped: the walk on the
// grid takes it from its header again. One begun between the points is
// carved on here.
bool local_walk_done(pass_state *st) {
  grid_probe *probe = st->params->probe;
  const u64 at = st->cursor.offset;
  if (probe == nullptr || !probe->local)
    return false;
  // A file kept from between the points that its checks ended: the space
  // goes over every sector from its start, and this walk ends at once.
  if (probe->proof) {
    if (st->cur.stats != nullptr)
      drop_file(st);
    st->params->resume_offset = at;
    st->pass_result = PASS_BACK_ON_GRID;
    return true;
  }
  if (at <= probe->anchor || !block_grid_holds(probe->walked, at))
    return false;
  u64 resume = at;
  if (st->cur.stats != nullptr) {
    const u64 start = st->cur.location.start;
    if (start <= probe->anchor || !block_grid_holds(probe->walked, start))
      return false;
    resume = start;
    drop_file(st);
  }
  st->params->resume_offset = resume;
  st->pass_result = PASS_BACK_ON_GRID;
  return true;
}

// Blocks already known to start nothing: the pass goes on after them as it
// would block by block, and the block it stops at has the last of them
// before it. False at the end of the space.
bool skip_known_blocks(pass_state *st) {
  space_cursor *cursor = &st->cursor;
  const u32 blocksize = st->params->blocksize;
  u64 last = cursor->offset;
  u64 end;
  while (cursor->range != st->head && (end = st->negatives->run_end(cursor->offset)) != 0) {
    const u64 stop = end < cursor->range->end + 1 ? end : cursor->range->end + 1;
    const u64 steps = (stop - cursor->offset + blocksize - 1) / blocksize;
    last = cursor->offset + (steps - 1) * blocksize;
    st->blocks_done += steps;
    search_space_advance(st->head, cursor, steps * blocksize);
  }
  if (cursor->range == st->head)
    return false;
  st->block = block_window_move_after(st->window, last, cursor->offset);
  return true;
}

// Whether the pass looks for headers at the block at `offset`.
bool on_header_grid(const pass_state *st, u64 offset) {
  const block_grid *grids = st->params->header_grids;
  return grids[0].block == 0 || block_grid_holds(grids[0], offset) ||
         (grids[1].block != 0 && block_grid_holds(grids[1], offset));
}

// Whether the area holds a JPEG end marker (FF D9).
bool holds_end_marker(const u8 *area, u32 length) {
  const u8 *end = area + length;
  for (const u8 *at = area; at < end;) {
    const void *mark = memchr(at, 0xFF, static_cast<size_t>(end - at));
    if (mark == nullptr)
      return false;
    at = static_cast<const u8 *>(mark) + 1;
    if (at < end && *at == 0xD9)
      return true;
  }
  return false;
}

// Whether a walk around a start already went over the sector at `start`.
bool walked_around(const grid_probe *probe, u64 start) {
  return std::any_of(probe->walked_around.begin(), probe->walked_around.end(),
                     [start](const std::pair<u64, u64> &span) { return span.first <= start && start <= span.second; });
}

// Looks between the sectors of the block, whose first sector starts no file,
// for a file start as a sector carver finds it (text by its content only
// where a text begins, as the grid check looks for them); true at the first
// one, noted in the run's probe: the free space holds files off the grid
// walked. A file in progress is no bar: a new file on the grid may lie over
// old ones, or end before the start of one, and the kinds' checks are given
// the file in progress, so that a start its own structure accounts for (a
// thumbnail in a picture, a member of an archive) is none.
bool probe_between_points(pass_state *st) {
  grid_probe *probe = st->params->probe;
  const u32 sector = probe->sector_size;
  const u32 blocksize = st->params->blocksize;
  if (sector == 0)
    return false;
  // A picture whose scan goes on is scan data up to its end marker: a file
  // starts in this block only after one (the previous block's last byte
  // may begin it).
  if (st->cur.data_check == data_check_jpg_scan && !holds_end_marker(st->block - 1, blocksize + 1))
    return false;
  // The checks reset what they fill when they accept (as with every
  // look-up at the grid's points): `probed` needs no reset per sector.
  for (u32 at = sector; at < blocksize; at += sector) {
    // Only a text tells where it begins; a sector whose first byte begins
    // none is looked up the same either way.
    const u32 safe = txt_begins_at(st->block + at) ? SAFE_STARTS_TEXT_BEGINS : SAFE_STARTS;
    // The checks see the file in progress as it stands at the sector.
    const u64 size = st->cur.file_size;
    if (st->cur.stats != nullptr)
      st->cur.file_size += at;
    const kind_stats *stats = sig_index_lookup(st->block + at, st->read_size - at, safe, &st->cur, &st->probed);
    st->cur.file_size = size;
    if (stats == nullptr)
      continue;
    const u64 start = st->cursor.offset + at;
    if (walked_around(probe, start))
      continue;
    probe->starts.push_back(start);
    probe->anchor = start;
    probe->local_from = st->cur.stats != nullptr ? st->cur.location.start : st->cursor.offset;
    return true;
  }
  return false;
}

// Whether the walk on the grid reached the block of a start off it that the
// grid check's sample met (or went past it, inside a file that holds the
// header search): noted in the run's probe as a start between the points,
// to be walked around from the file in progress there or the start's block.
bool sampled_start_reached(pass_state *st) {
  grid_probe *probe = st->params->probe;
  if (probe == nullptr || probe->local || probe->sector_size == 0)
    return false;
  const u64 block_end = st->cursor.offset + st->params->blocksize;
  std::vector<u64> &sampled = probe->sampled;
  while (!sampled.empty() && sampled.front() < block_end) {
    const u64 start = sampled.front();
    sampled.erase(sampled.begin());
    if (walked_around(probe, start))
      continue;
    // A start the walk went past with no file in progress lies in what a
    // file kept there took.
    if (start < st->cursor.offset && st->cur.stats == nullptr)
      continue;
    u64 from = start - block_grid_into(probe->walked, start);
    if (st->cur.stats != nullptr && st->cur.location.start < from)
      from = st->cur.location.start;
    probe->starts.push_back(start);
    probe->anchor = start;
    probe->local_from = from;
    return true;
  }
  return false;
}

// On a walk over every sector of a volume whose files sit on clusters, a
// start met between the cluster points of the file in progress lies inside
// one of that file's clusters, where no other file of its layout begins: it
// does not end a file whose data check goes on taking what follows (a text
// in a photo's XMP padding, a start code in a video stream's packets, a
// script's first line in an XML document). The file goes on; where its
// checks end it before the start, or reject it, the pass comes back to the
// start (close_current).
bool start_inside_current(const pass_state *st) {
  const file_recovery *cur = &st->cur;
  const u32 cluster = st->params->cluster_size;
  if (cur->stats == nullptr || cur->data_check == nullptr || st->params->blocksize >= cluster)
    return false;
  return (st->cursor.offset - cur->location.start) % cluster != 0;
}

// Looks for a known header at the block; a header found ends the file in
// progress (`closed` gets how) and starts its own file, unless that file
// was rejected before with the same bytes, which the pass then steps over.
step look_up_header(pass_state *st, closing *closed) {
  file_recovery *cur = &st->cur;
  file_recovery *found = &st->found;
  space_cursor *cursor = &st->cursor;
  search_range *head = st->head;
  const u32 blocksize = st->params->blocksize;
  const bool no_file = cur->stats == nullptr;
  if (sampled_start_reached(st)) {
    st->pass_result = PASS_FURTHER_GRID;
    return step::end_pass;
  }
  kind_stats *stats = nullptr;
  bool looked = false;
  if (on_header_grid(st, cursor->offset) &&
      !zero_windows_skip(st->zeros, st->block, cursor->offset, st->read_size, cur)) {
    // The next block lies in the look-up window: the bytes its look-up
    // reads first are fetched while this one is carved.
    sig_index_prefetch(st->block + blocksize, st->read_size - blocksize);
    stats = sig_index_lookup(st->block, st->read_size, 0, cur, found);
    zero_windows_looked(st->zeros, stats);
    looked = true;
  }
  if (stats == nullptr && no_file)
    st->negatives->add(cursor->offset);
  if (stats == nullptr) {
    // Files on another grid show between the points of this one; a window
    // of zeros starts none.
    if (looked && st->params->probe != nullptr && !st->params->probe->local && !st->zeros->window_zero &&
        probe_between_points(st)) {
      st->pass_result = PASS_FURTHER_GRID;
      return step::end_pass;
    }
    return step::go_on;
  }
  if (start_inside_current(st)) {
    if (st->inner_start == NO_INNER_START)
      st->inner_start = cursor->offset;
    return step::go_on;
  }
  found->stats = stats;
  move_to_split(st, search_space_mark_found(cursor->range, cursor->offset, stats));
  found->location.start = cursor->offset;
  found->location.end = cursor->offset - 1;
  found->location.data = 1;
  found->start_range = cursor->range;
  if (st->options->verbose > 1)
    log_message(LVL_TRACE, "A known header has been found, recovery of the previous file is finished\n");
  *closed = close_current(st);
  if (*closed != closing::none)
    return step::go_on;
  take_found_file(cur, found);
  if (st->options->verbose > 1)
    log_header_found(st);
  const carve_hooks *hooks = st->params->hooks;
  if (hooks != nullptr && hooks->header_taken != nullptr)
    hooks->header_taken(hooks->context, cur, st->block, st->read_size);
  st->started_alone = no_file && !st->skip_indirect;
  if (st->started_alone)
    st->start_hash = block_hash(st->block - blocksize, blocksize);
  search_range *end_range = nullptr;
  const rejected_file *known =
      st->started_alone ? st->rejected->find(head, cursor->range, cursor->offset, stats, st->start_hash, &end_range)
                        : nullptr;
  if (known == nullptr)
    return step::go_on;
  // Carved again, the file would be rejected at the same block.
  file_recovery_reset(cur);
  cursor->range = end_range;
  cursor->offset = known->end;
  if (st->options->low_memory)
    search_space_trim(head, cursor->range);
  search_space_advance(head, cursor, blocksize);
  st->blocks_done++;
  if (cursor->range == head)
    return step::end_pass;
  st->block = block_window_move_after(st->window, known->end, cursor->offset);
  return step::next_block;
}

// Names the file in progress and opens its output at its first block.
void open_output(pass_state *st) {
  file_recovery *cur = &st->cur;
  if (st->pass_result != 0 || cur->stats == nullptr || cur->handle != nullptr)
    return;
  file_recovery_set_name(cur, st->params);
  if (cur->stats->kind->recover != 1)
    return;
  const carve_hooks *hooks = st->params->hooks;
  cur->handle = hooks != nullptr && hooks->keep_outputs ? open_output_retry(cur->name)
                                                        : candidate_output_open(st->candidates, st->window, cur->name);
  st->writing = cur->file_check != nullptr || (hooks != nullptr && hooks->keep_outputs);
  st->output_bytes = 0;
  if (cur->handle == nullptr) {
    log_message(LVL_CRITICAL, "Cannot create file %s: %s\n", cur->name, strerror(errno));
    st->pass_result = PASS_CANNOT_CREATE;
    st->params->resume_offset = st->cursor.offset;
  }
}

// Closes the file in progress where it ends; a file that its own checks
// ended, rejected without sending the pass back, is remembered by its
// header. `check_ended`: its data check ended it. Returns how the close went
// (close_current).
closing end_file(pass_state *st, bool refused, bool check_ended) {
  file_recovery *cur = &st->cur;
  search_range *head = st->head;
  const bool by_checks = st->started_alone && st->pass_result == 0 && !refused;
  rejected_file file{};
  u64 header = cur->location.start;
  if (by_checks) {
    file.stats = cur->stats;
    file.previous_hash = st->start_hash;
    file.end = st->cursor.offset;
  }
  search_range *from = st->options->low_memory ? nullptr : cur->start_range;
  const closing closed = close_current(st, check_ended);
  if (!by_checks || closed != closing::none)
    from = head;
  else if (from == nullptr || from->start != header)
    from = search_space_find(head, header);
  if (from != head && from->start == header && rejected_headers::ranges_of(head, from, file.end, &file.ranges))
    st->rejected->add(header, std::move(file));
  return closed;
}

// Appends the block to the file in progress (or skips it as an ext2/3/4
// indirect block) and ends the file where its data check, its output or a
// size limit says so; `closed` gets how the file closed.
void append_block(pass_state *st, closing *closed) {
  file_recovery *cur = &st->cur;
  space_cursor *cursor = &st->cursor;
  const u32 blocksize = st->params->blocksize;
  if (cur->stats == nullptr)
    return;
  bool file_ends = false;
  bool refused = false;
  bool check_ended = false;
  if (st->skip_indirect && cur->size_on_disk >= 12ULL * blocksize && is_ext2_indirect_block(st->block, blocksize)) {
    // The skipped block is overwritten below: what waits for the output
    // goes first.
    file_ends = !write_pending(st);
    move_to_split(st, file_add_data(cursor->range, cursor->offset, 0));
    cur->size_on_disk += blocksize;
    if (st->options->verbose > 1)
      log_message(LVL_VERBOSE, "Skipping sector %10lu/%lu\n",
                  static_cast<unsigned long>(relative_sector(st->params, cursor->offset)),
                  static_cast<unsigned long>(st->last_sector));
    memcpy(st->block, st->block - blocksize, blocksize);
    block_window_changed(st->window, cursor->offset);
  } else if (cur->handle != nullptr && !add_to_output(st, st->block, cursor->offset, blocksize)) {
    file_ends = true;
    refused = true;
  } else if (st->pass_result == 0) {
    if (cur->handle != nullptr)
      append_block_run(cur, cursor->offset, blocksize);
    move_to_split(st, file_add_data(cursor->range, cursor->offset, 1));
    int result = 1;
    if (cur->data_check != nullptr)
      result = cur->data_check(st->block - blocksize, 2 * blocksize, cur);
    cur->file_size += blocksize;
    cur->size_on_disk += blocksize;
    if (result == 2) {
      if (st->options->verbose > 1)
        log_message(LVL_TRACE, "EOF found\n");
      file_ends = true;
      check_ended = true;
    }
  }
  if (!file_ends) {
    const u64 limit = carved_size_limit(cur, blocksize, st->on_fat);
    if (limit > 0) {
      log_message(LVL_VERBOSE, "File should not be bigger than %llu, stop adding data\n",
                  static_cast<unsigned long long>(limit));
      file_ends = true;
    }
  }
  if (file_ends)
    *closed = end_file(st, refused, check_ended);
}

// Moves the cursor on (or back to a header when the closed file gives bytes
// back) and brings the window's bytes of the next block; at the end of the
// space the file in progress is closed there.
step advance(pass_state *st, closing closed, u64 old_offset) {
  file_recovery *cur = &st->cur;
  space_cursor *cursor = &st->cursor;
  search_range *head = st->head;
  if (st->pass_result == 0) {
    if (closed == closing::none)
      search_space_advance(head, cursor, st->params->blocksize);
    else if (closed == closing::kept)
      search_space_back_to_header(head, cursor);
  }
  if (cursor->range != head && st->pass_result == 0) {
    u8 *next_block = nullptr;
    if (closed != closing::kept && cursor->offset == old_offset + st->params->blocksize)
      next_block = block_window_step(st->window, st->block, cursor->offset);
    if (next_block != nullptr) {
      st->block = next_block;
    } else {
      // The blocks waiting for the output are about to be read over.
      bool reload = true;
      if (!write_pending(st) && st->pass_result == 0) {
        closed = close_current(st);
        reload = cursor->range != head;
      }
      if (reload && st->pass_result == 0) {
        if (st->options->verbose > 1)
          log_reading_sector(st->params, cursor->offset);
        st->block = block_window_move(st->window, st->block, cursor->offset, closed == closing::kept);
        const time_t now = time(nullptr);
        if (now > st->previous_time) {
          st->params->resume_offset = cur->stats != nullptr ? cur->location.start : cursor->offset;
          st->previous_time = now;
        }
      }
    }
  }
  if (st->pass_result != 0) {
    log_message(LVL_INFO, "Quarnelo has been stopped\n");
    cursor->range = head;
    cursor->offset = 0;
  }
  if (cursor->range == head && cur->stats != nullptr) {
    const bool stopped = st->pass_result != 0;
    closed = close_current(st);
    if (st->pass_result != 0) {
      if (!stopped)
        log_message(LVL_INFO, "Quarnelo has been stopped\n");
      return step::end_pass;
    }
    if (cursor->range != head) {
      // The end of the space closed a file that gives bytes back: the
      // pass goes on from there.
      st->block = block_window_move(st->window, st->block, cursor->offset, closed == closing::kept);
    }
  }
  return step::go_on;
}

void publish_progress(pass_state *st) {
  st->blocks_done++;
  const u64 remaining = remaining_blocks(&st->left, st->head, &st->cursor, st->params->blocksize);
  // Two plain stores: cheaper than any test of whether to publish.
  gProgressDone.store(st->blocks_done, std::memory_order_relaxed);
  gProgressTotal.store(st->blocks_done + remaining, std::memory_order_relaxed);
}

}  // namespace

int carve_pass(carve_params *params, const carve_options *options, search_range *head, unformat_file *result_list) {
  disk_handle *disk = params->disk;
  const partition_rec *partition = params->partition;
  const u32 blocksize = params->blocksize;
  const u32 sector_size = disk->sector_size;
  const u32 read_size = std::max<u32>(blocksize, LOOKUP_SIZE);
  // The area read at once holds at least one look-up window, also for
  // clusters larger than the usual read.
  const u32 area = std::max<u32>(WINDOW_AREA, read_size);

  pass_state *st = static_cast<pass_state *>(alloc_or_die(sizeof(pass_state)));
  st->params = params;
  st->options = options;
  st->head = head;
  st->result_list = result_list;
  st->read_size = read_size;
  st->last_sector = (partition->part_size - 1) / sector_size;
  st->skip_indirect = params->status == STATUS_EXT2_ON || params->status == STATUS_EXT2_ON_SAVE_EVERYTHING;
  st->on_fat = is_part_fat(partition) != 0;
  candidate_output candidates;
  st->candidates = &candidates;
  params->candidates = &candidates;
  file_recovery_reset(&st->cur);
  file_recovery_reset(&st->found);
  file_recovery_reset(&st->probed);
  st->inner_start = NO_INNER_START;
  st->cur.blocksize = blocksize;
  st->probed.blocksize = blocksize;
  file_recovery *cur = &st->cur;
  space_cursor *cursor = &st->cursor;

  const carve_hooks *hooks = params->hooks;
  if (!params->walking_again)
    status_add_line(hooks != nullptr && hooks->pass_title != nullptr ? hooks->pass_title : "扫描文件...");
  block_window window;
  block_window_init(&window, disk, blocksize, read_size, area);
  block_window_take(&window, params->held);
  block_window_note_unread(&window, params->unread);
  // A caller's hooks read the disk themselves (the FAT sweep lists the
  // directories it meets), outside the window's one-read-at-a-time lock: with
  // hooks the window reads in the pass's own thread.
  if (hooks == nullptr || (hooks->header_taken == nullptr && hooks->block_visited == nullptr))
    block_window_start_reader(&window);
  const std::atomic<bool> *stop = hooks != nullptr ? hooks->stop : nullptr;
  st->window = &window;
  st->previous_time = time(nullptr);

  cursor->range = search_range_next(head);
  cursor->offset = next_start_offset(params, &cursor->range, head);
  if (options->verbose > 0)
    log_search_space_summary(head, cursor->range, sector_size, 0, options->verbose);
  if (options->verbose > 1)
    log_reading_sector(params, cursor->offset);
  if (cursor->range != head)
    st->block = block_window_move(&window, nullptr, cursor->offset, true);
  negative_blocks negatives(blocksize);
  rejected_headers rejected;
  zero_windows zeros;
  st->negatives = &negatives;
  st->rejected = &rejected;
  st->zeros = &zeros;

  while (cursor->range != head) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      drop_current(st);
      break;
    }
    if (local_walk_done(st))
      break;
    if (cur->stats == nullptr && negatives.run_end(cursor->offset) != 0 && !skip_known_blocks(st))
      break;
    const u64 old_offset = cursor->offset;
    closing closed = closing::none;
    st->found.blocksize = blocksize;
    if (!header_search_paused(cur, partition)) {
      const step next = look_up_header(st, &closed);
      if (next == step::end_pass)
        break;
      if (next == step::next_block)
        continue;
    }
    if (hooks != nullptr && hooks->block_visited != nullptr)
      hooks->block_visited(hooks->context, st->block, blocksize, old_offset);
    open_output(st);
    append_block(st, &closed);
    if (advance(st, closed, old_offset) == step::end_pass)
      break;
    publish_progress(st);
  }

  const int pass_result = st->pass_result;
  params->candidates = nullptr;
  candidate_output_free(&candidates);
  block_window_free(&window);
  free(st);
  log_flush();
  return pass_result;
}
