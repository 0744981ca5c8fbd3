// The carving driver: builds a run's search space, file-kind registry,
// output folder and report, walks the carving states running one pass per
// state until STATUS_QUIT, then frees what it built. Also the first pass,
// which looks for the first ten headers so that the block size and the block
// offset of the partition's data can be guessed, and, where the file system
// gives the block size, checks its cluster grid against the first file
// starts of the free space, and has the main pass look between its points
// for files on another grid further on: the sectors around such a start are
// carved on every sector, and where the file kept from there proves that
// the free space holds no one grid, all of it is.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "carver/carve_helpers.h"
#include "carver/formats/txt.h"
#include "carver/main_pass.h"
#include "carver/output.h"
#include "carver/read_area.h"
#include "carver/report.h"
#include "carver/results.h"
#include "carver/search_space.h"
#include "carver/zero_windows.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"

namespace {

enum : u32 { READ_AREA = 524288, LOOKUP_SIZE = 65536 };

const char SESSION_FILE[] = "quarnelo.ses";

// Raised while a user holds the process-wide carving state (carver/session.h).
std::atomic<bool> state_claimed{false};

const char *const state_names[] = {
    "STATUS_FIND_OFFSET",
    "STATUS_UNFORMAT",
    "STATUS_EXT2_ON",
    "STATUS_EXT2_ON_BF",
    "STATUS_EXT2_OFF",
    "STATUS_EXT2_OFF_BF",
    "STATUS_EXT2_ON_SAVE_EVERYTHING",
    "STATUS_EXT2_OFF_SAVE_EVERYTHING",
    "STATUS_QUIT",
};

const char *state_name(u32 status) {
  return status < sizeof(state_names) / sizeof(state_names[0]) ? state_names[status] : "STATUS_UNKNOWN";
}

void send_progress(const carve_params *params, u64 offset) {
  const u32 sector_size = params->disk->sector_size;
  const partition_rec *partition = params->partition;
  // An empty or one-sector partition, or an offset before the partition,
  // has no meaningful share.
  if (sector_size == 0 || partition->part_size == 0 || offset < partition->part_offset)
    return;
  const u64 last = (partition->part_size - 1) / sector_size;
  if (last == 0)
    return;
  const u64 done = (offset - partition->part_offset) / sector_size;
  char text[64];
  snprintf(text, sizeof(text), "当前进度：%2.0f%%", static_cast<double>(done) * 100.0 / static_cast<double>(last));
  status_replace_last(text);
}

// A walk over the space from its start that looks for the first headers,
// block by block, as the offset pass does.
struct header_walk {
  u32 step;       // the walk's block size
  bool mark;      // headers found are marked in the space, for the block-size guess
  bool progress;  // the scan log shows how far the walk got
  // A sample for the main pass: it stops before reading more than the run's
  // held bytes keep, so that the main pass reads none of it again, and it
  // looks for no header where the main pass looks for none (inside an archive
  // that gives its members' places).
  bool sample;
  std::vector<u64> *starts;  // gets each header's offset; may be null
};

// Walks until the tenth header, the end of the space or the walk's own
// bound; returns the headers found.
u32 walk_first_headers(carve_params *params, const carve_options *options, search_range *head,
                       const header_walk &walk) {
  disk_handle *disk = params->disk;
  const u32 blocksize = walk.step;
  u32 headers = 0;
  // A zero step would never leave the first block.
  if (blocksize == 0)
    return 0;
  file_recovery *cur = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  file_recovery *found = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  file_recovery_reset(cur);
  cur->blocksize = blocksize;
  const u32 read_size = std::max<u32>(blocksize, LOOKUP_SIZE);
  // The window holds at least one look-up window, also for blocks larger
  // than the usual read; it reads ahead only as far as the pass gets.
  const u32 area = std::max<u32>(READ_AREA, read_size);
  block_window window;
  block_window_init(&window, disk, blocksize, read_size, area);
  if (params->held != nullptr)
    block_window_keep(&window, params->held);
  block_window_note_unread(&window, params->unread);
  u8 *block = nullptr;
  zero_windows zeros;

  space_cursor cursor = {search_range_next(head), search_range_next(head)->start};
  if (options->verbose > 0 && walk.mark)
    log_search_space_summary(head, cursor.range, disk->sector_size, 0, options->verbose);
  if (cursor.range != head)
    block = block_window_move(&window, nullptr, cursor.offset, true);

  const std::atomic<bool> *stop = params->hooks != nullptr ? params->hooks->stop : nullptr;
  while (cursor.range != head) {
    // A stopped walk looks no further; the main pass then ends at once.
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    const u64 old_offset = cursor.offset;
    bool paused = cur->stats != nullptr && cur->stats->kind->min_header_distance > 0 &&
                  cur->file_size <= cur->stats->kind->min_header_distance;
    if (walk.sample && structure_holds_search(cur, params->partition))
      paused = true;
    if (!paused) {
      file_recovery_reset(found);
      found->blocksize = blocksize;
      kind_stats *stats = nullptr;
      if (!zero_windows_skip(&zeros, block, cursor.offset, read_size, cur)) {
        // The grid check's sample takes a text where one begins, as a
        // sector carver finds it (the block before lies before `block`).
        const u32 safe = walk.sample && txt_stops_before(block - 4, 4) ? SAFE_STARTS_TEXT_BEGINS : SAFE_STARTS;
        stats = sig_index_lookup(block, read_size, safe, cur, found);
        zero_windows_looked(&zeros, stats);
      }
      if (stats != nullptr) {
        found->stats = stats;
        found->location.start = cursor.offset;
        found->location.end = cursor.offset - 1;
        found->location.data = 1;
        if (walk.mark)
          cursor.range = search_space_mark_found(cursor.range, cursor.offset, stats);
        if (walk.starts != nullptr)
          walk.starts->push_back(cursor.offset);
        found->start_range = cursor.range;
        headers++;
        memcpy(cur, found, sizeof(file_recovery));
        list_init(&cur->location.list);
      }
    }

    if (cur->stats != nullptr) {
      int result = 1;
      if (cur->data_check != nullptr)
        result = cur->data_check(block - blocksize, 2 * blocksize, cur);
      cur->file_size += blocksize;
      cur->size_on_disk += blocksize;
      const u64 max_filesize = cur->stats != nullptr ? cur->stats->kind->max_filesize : 0;
      if (result == 2 || (max_filesize > 0 && cur->file_size >= max_filesize))
        file_recovery_reset(cur);
    }

    if (headers >= 10)
      break;
    search_space_advance(head, &cursor, blocksize);
    if (cursor.range == head)
      break;
    // One step of the window reads at most one of its areas: the sample
    // ends while the held bytes still keep a whole area.
    if (walk.sample && held_bytes_room(params->held) < window.size)
      break;

    u8 *next_block = nullptr;
    if (cursor.offset == old_offset + blocksize)
      next_block = block_window_step(&window, block, cursor.offset);
    if (next_block != nullptr) {
      block = next_block;
    } else {
      // Past a jump, the block before is the one just looked at.
      if (walk.progress)
        send_progress(params, cursor.offset);
      block = block_window_move(&window, block, cursor.offset, false);
    }
  }

  // The file in progress is dropped: nothing of it was kept.
  block_window_free(&window);
  free(found);
  free(cur);
  if (walk.progress)
    status_replace_last("当前进度：100%");
  return headers;
}

// The grid the free space is carved on: the file system's clusters while
// the first file starts of the free space all sit on them; a start off them
// (a card that another tool, or the same one with other cluster sizes,
// formatted again: its old files stay on the old layout's grid) shows that
// the free space holds no one grid everywhere, and the space is carved on
// every sector, as a sector carver does. The sample walks sector by sector
// only as far as the held bytes keep, which the main pass then takes: a
// volume whose files sit on its clusters is read once all the same. Where
// the walk on the clusters can walk around a start off them (`off_grid` not
// null), one start is no proof (a few bytes inside a file of no known kind
// may look like a header): the starts off the clusters go into `off_grid`
// and the walk stays on the clusters, to walk around each where it reaches
// it.
void check_block_grid(carve_params *params, const carve_options *options, search_range *head, u64 *offset,
                      std::vector<u64> *off_grid) {
  const u32 sector_size = params->disk->sector_size;
  const block_grid clusters = {params->blocksize, *offset};
  // One-sector clusters leave no start off their grid.
  if (clusters.block <= sector_size || list_is_empty(&head->list))
    return;
  held_bytes_free(params->held);
  params->held = held_bytes_new(HELD_BYTES_CAPACITY);
  std::vector<u64> starts;
  const header_walk walk = {sector_size, false, false, true, &starts};
  walk_first_headers(params, options, head, walk);
  u32 off = 0;
  for (const u64 start : starts)
    off += block_grid_holds(clusters, start) ? 0 : 1;
  if (options->verbose > 0)
    log_message(LVL_INFO, "Grid check: %u file starts in %llu bytes, %u off the clusters\n",
                static_cast<unsigned>(starts.size()), static_cast<unsigned long long>(held_bytes_size(params->held)),
                off);
  if (off == 0)
    return;
  if (off_grid != nullptr) {
    for (const u64 start : starts)
      if (!block_grid_holds(clusters, start))
        off_grid->push_back(start);
    std::sort(off_grid->begin(), off_grid->end());
    log_message(LVL_INFO, "File starts off the %u-byte cluster grid: the sectors around them are walked first\n",
                clusters.block);
    return;
  }
  log_message(LVL_INFO, "File starts off the %u-byte cluster grid: blocksize=%u, offset=%llu\n", clusters.block,
              sector_size, 0ULL);
  params->blocksize = sector_size;
  *offset = 0;
}

// The walk around a file start between the points of the grid kept a file
// from there that its kind's checks ended (a card used again after another
// format: its new files fill the head of the free space, the old ones lie
// on the old grid further on): the free space holds no one grid, and the
// pass goes over the space again from its start on every sector. Files kept
// until then have left the space.
void walk_every_sector(carve_params *params, search_range *head, const unformat_file *kept) {
  const grid_probe *probe = params->probe;
  // A file kept took its last block whole: what follows its end there may
  // start a file of another grid.
  const block_grid walked = probe->walked;
  const u32 sector_size = probe->sector_size;
  // What goes back to the space leaves out the sectors a file kept since
  // holds (a walk around a start kept files on every sector, the one that
  // follows a file's end in its last block among them).
  std::vector<std::pair<u64, u64>> taken;
  for (const unformat_file *node = kept; node != nullptr; node = node->next)
    for (u32 i = 0; i < unformat_file_run_count(node); i++)
      taken.emplace_back(unformat_file_run(node, i).start, unformat_file_run(node, i).end);
  std::sort(taken.begin(), taken.end());
  const auto give_back = [head, &taken](u64 start, u64 end) {
    for (const auto &[from, to] : taken) {
      if (start > end)
        return;
      if (to < start || from > end)
        continue;
      if (from > start)
        search_space_give_back(head, start, from - 1);
      if (to >= end)
        return;
      start = std::max(start, to + 1);
    }
    if (start <= end)
      search_space_give_back(head, start, end);
  };
  const auto give_back_after = [&give_back, walked, sector_size](u64 end) {
    const u64 into_block = block_grid_into(walked, end);
    give_back((end / sector_size + 1) * sector_size, end - into_block + walked.block - 1);
  };
  for (const unformat_file *node = kept; node != nullptr; node = node->next)
    give_back_after(unformat_file_run(node, unformat_file_run_count(node) - 1).end);
  // A FAT folder's cluster, no file listed, may be one sector of another
  // grid: the rest of its block too.
  for (const u64 start : probe->unlisted)
    give_back_after(start + sector_size - 1);
  for (const auto &[start, end] : probe->set_aside)
    give_back(start, end);
  log_message(LVL_INFO,
              "File start at offset %llu, off the %u-byte grid: blocksize=%u, the space is walked again\n",
              static_cast<unsigned long long>(probe->starts.empty() ? 0 : probe->starts.front()), walked.block,
              sector_size);
  params->blocksize = sector_size;
  params->header_grids[0] = {0, 0};
  params->header_grids[1] = {0, 0};
  search_space_align(params->blocksize, head, 0);
  params->resume_offset = CARVE_NO_RESUME;
  params->probe = nullptr;
  params->walking_again = true;
}

// The main pass met a file start between the points of its grid: the
// sectors around it are walked before the grid walk goes on (carve_pass
// ends that walk with PASS_BACK_ON_GRID). Ranges on the grid are on the
// sectors too: the space loses nothing.
void walk_around_start(carve_params *params, search_range *head) {
  grid_probe *probe = params->probe;
  log_message(LVL_INFO, "File start at offset %llu, off the %u-byte grid: the sectors around it are walked\n",
              static_cast<unsigned long long>(probe->anchor), probe->walked.block);
  params->blocksize = probe->sector_size;
  search_space_align(params->blocksize, head, 0);
  params->resume_offset = probe->local_from;
  probe->local = true;
  params->walking_again = true;
}

// The walk around a start between the grid's points is done. A file it
// kept from between the points whose kind's checks told its end proves that
// start: the free space holds no one grid, and it is walked again on every
// sector (the grid walk would take the blocks of other old files on its
// points, whose starts it need not meet). Else the start carved to nothing
// that shows another grid, and the grid walk goes on from where the walk
// around it stopped.
void after_walk_around(carve_params *params, search_range *head) {
  grid_probe *probe = params->probe;
  const block_grid walked = probe->walked;
  probe->walked_around.emplace_back(probe->local_from, params->resume_offset - 1);
  probe->local = false;
  if (probe->proof) {
    walk_every_sector(params, head, probe->kept_before != nullptr ? probe->kept_before->next : nullptr);
    return;
  }
  log_message(LVL_INFO, "Back on the %u-byte grid at offset %llu: the start off it carved to no file its checks end\n",
              walked.block, static_cast<unsigned long long>(params->resume_offset));
  params->blocksize = walked.block;
  // The walk on the grid steps from a range's start, and goes back to a
  // header it passed after it keeps a file: every range starts on a point
  // of the grid again (the walk stopped on one).
  for (search_range *range = search_range_next(head); range != head;) {
    search_range *next = search_range_next(range);
    const u64 into = block_grid_into(walked, range->start);
    if (into != 0) {
      const u64 point = range->start - into + walked.block;
      const u64 end = point - 1 < range->end ? point - 1 : range->end;
      probe->set_aside.emplace_back(range->start, end);
      search_space_delete(head, range->start, end);
    }
    range = next;
  }
}

// Next state after a pass that ran to the end of the search space.
u32 next_state(const carve_params *params, const carve_options *options) {
  switch (params->status) {
    case STATUS_FIND_OFFSET:
      return options->ext2_mode != 0 ? STATUS_EXT2_ON : STATUS_EXT2_OFF;
    case STATUS_UNFORMAT:
      return STATUS_FIND_OFFSET;
    case STATUS_EXT2_ON:
    case STATUS_EXT2_OFF: {
      const bool on = params->status == STATUS_EXT2_ON;
      if (options->check_level > 1)
        return on ? STATUS_EXT2_ON_BF : STATUS_EXT2_OFF_BF;
      if (options->check_level == 1 && options->keep_bad_files > 0)
        return on ? STATUS_EXT2_ON_SAVE_EVERYTHING : STATUS_EXT2_OFF_SAVE_EVERYTHING;
      return STATUS_QUIT;
    }
    case STATUS_EXT2_ON_BF:
      return options->keep_bad_files > 0 ? STATUS_EXT2_ON_SAVE_EVERYTHING : STATUS_QUIT;
    case STATUS_EXT2_OFF_BF:
      return options->keep_bad_files > 0 ? STATUS_EXT2_OFF_SAVE_EVERYTHING : STATUS_QUIT;
    default:
      return STATUS_QUIT;
  }
}

// The pass of the current state; for STATUS_FIND_OFFSET also the block-size
// guess and the alignment of the space.
int run_state_pass(carve_params *params, const carve_options *options, search_range *head, u32 known_blocksize,
                   unformat_file *result_list, grid_probe *probe) {
  const u32 sector_size = params->disk->sector_size;
  switch (params->status) {
    case STATUS_FIND_OFFSET: {
      u64 offset = 0;
      params->header_grids[0] = {0, 0};
      params->header_grids[1] = {0, 0};
      if (known_blocksize != 0) {
        if (!list_is_empty(&head->list))
          offset = search_range_next(head)->start % params->blocksize;
        if (params->hooks == nullptr || !params->hooks->keep_block_grid) {
          params->cluster_size = params->blocksize;
          std::vector<u64> off_grid;
          check_block_grid(params, options, head, &offset, probe != nullptr ? &off_grid : nullptr);
          // A walk on a grid coarser than the sector, looking for headers
          // at each of its points, looks between them too.
          if (probe != nullptr && params->blocksize > sector_size && params->header_grids[0].block == 0) {
            probe->sampled = std::move(off_grid);
            probe->walked = {params->blocksize, offset % params->blocksize};
            probe->sector_size = sector_size;
            const unformat_file *last = result_list;
            while (last != nullptr && last->next != nullptr)
              last = last->next;
            probe->kept_before = last;
            params->probe = probe;
          }
        }
      } else {
        const bool announce = params->hooks != nullptr && params->hooks->announce_block_size;
        if (announce) {
          status_add_line("正在确定区块大小，请耐心等候……");
          status_add_line("                            ");
        }
        held_bytes_free(params->held);
        params->held = held_bytes_new(HELD_BYTES_CAPACITY);
        // The main pass's checks read a look-up window from a block's start,
        // and the block size guessed is at most that window.
        if (params->hooks != nullptr && params->hooks->chunk_may_start != nullptr)
          held_bytes_pass_over(params->held, params->hooks->chunk_may_start, params->hooks->context, LOOKUP_SIZE);
        find_offset_pass(params, options, head);
        params->blocksize = guess_block_size(head, sector_size, &offset);
        if (announce)
          status_add_line("区块大小确定完毕，开始扫描文件……");
      }
      search_space_align(params->blocksize, head, offset);
      return 0;
    }
    case STATUS_UNFORMAT: {
      const int result = fat_unformat(params, options, head);
      // Without a cluster size from the file system the block size starts
      // again from the sector, as at the start of the run: a zero step would
      // never leave the first block.
      params->blocksize = known_blocksize != 0 ? known_blocksize : sector_size;
      return result;
    }
    case STATUS_EXT2_ON_BF:
    case STATUS_EXT2_OFF_BF:
      return carve_bf_pass(params, options, head);
    default: {
      const int result = carve_pass(params, options, head, result_list);
      held_bytes_free(params->held);
      params->held = nullptr;
      if (result == PASS_FURTHER_GRID)
        walk_around_start(params, head);
      else if (result == PASS_BACK_ON_GRID)
        after_walk_around(params, head);
      else
        params->probe = nullptr;
      return result;
    }
  }
}

}  // namespace

carve_state_claim::carve_state_claim() : held_(!state_claimed.exchange(true, std::memory_order_acquire)) {}

carve_state_claim::~carve_state_claim() {
  if (held_)
    state_claimed.store(false, std::memory_order_release);
}

void session_file_remove(const char *output_base) {
  if (output_base == nullptr)
    return;
  const char *slash = strrchr(output_base, '/');
  // A base without a folder part would put the file in the working folder.
  if (slash == nullptr)
    return;
  const std::string path = std::string(output_base, static_cast<size_t>(slash - output_base) + 1) + SESSION_FILE;
  unlink(path.c_str());
}

int carve_run(disk_handle *disk, const partition_rec *partition, int free_space_only, const char *temp_dir,
              int check_level, unformat_file *result_list) {
  return carve_run_hooked(disk, partition, free_space_only, temp_dir, check_level, result_list, 0, nullptr);
}

int carve_run_hooked(disk_handle *disk, const partition_rec *partition, int free_space_only, const char *temp_dir,
                     int check_level, unformat_file *result_list, u32 block_size, const carve_hooks *hooks) {
  const u32 sector_size = disk->sector_size;
  // Every position of the run is counted in sectors.
  if (sector_size == 0) {
    log_message(LVL_ERROR, "carve_run: the disk has no sector size\n");
    return -1;
  }
  const carve_state_claim claim;
  if (!claim.held()) {
    log_message(LVL_ERROR, "carve_run: another carving run is going on in this process\n");
    return PASS_BUSY;
  }
  const std::string output_base = std::string(temp_dir) + "/VeskDataRecover";

  carve_options options = {};
  options.check_level = check_level;
  options.keep_bad_files = 0;
  options.ext2_mode = 0;
  options.low_memory = 0;
  options.verbose = 1;
  options.kinds = hooks != nullptr && hooks->kinds != nullptr ? hooks->kinds : file_kind_list;

  carve_params params = {};
  params.command = nullptr;
  // The run reads only its partition, through the read cache that records
  // what could not be read.
  params.unread = unread_ranges_new(disk, partition->part_offset, partition->part_size);
  params.disk = unread_ranges_disk(params.unread);
  params.partition = partition;
  params.output_base = output_base.c_str();
  params.resume_offset = CARVE_NO_RESUME;
  params.results = result_list;
  params.hooks = hooks;

  search_range head;
  search_space_reset(&head);
  search_space_init(&head, disk, partition);
  u32 known_blocksize = block_size;
  bool map_missing = false;
  bool part_unknown = false;
  if (free_space_only > 0) {
    known_blocksize = remove_used_space(disk, partition, &head, &part_unknown);
    // Without its free-space map a volume's used clusters stay in the
    // space, and its first file starts, which may be anywhere in it, tell
    // nothing of its grid: the whole partition is carved on its sectors.
    // Clusters whose state no source tells are carved too, on the grid.
    // The user is told which of the two was done.
    const bool unread_map = known_blocksize == 0 && has_free_space_map(partition);
    map_missing = unread_map;
    part_unknown = part_unknown && !unread_map;
    if (unread_map) {
      known_blocksize = block_size != 0 ? block_size : sector_size;
      log_message(LVL_INFO, "No free-space map: the whole partition is carved in blocks of %u bytes\n",
                  known_blocksize);
    }
  }
  if (hooks != nullptr && hooks->free_space_map_missing != nullptr)
    *hooks->free_space_map_missing = map_missing;
  if (hooks != nullptr && hooks->free_space_part_unknown != nullptr)
    *hooks->free_space_part_unknown = part_unknown;

  grid_probe probe = {};
  params.status = STATUS_FIND_OFFSET;
  params.file_count = 0;
  params.start_time = time(nullptr);
  params.dir_number = 1;
  params.stats = kind_stats_build(options.kinds);

  screen_clear();
  log_message(LVL_INFO, "\nAnalyse\n");
  log_partition_size(disk, partition);
  params.blocksize = known_blocksize != 0 ? known_blocksize : sector_size;

  params.dir_number = output_dir_create(params.output_base, 1);
  report_open(params.output_base, params.dir_number);
  report_write_head(disk, partition);
  params.pass = 0;

  int walk_result = 0;
  while (params.status != STATUS_QUIT) {
    const u32 file_count_before = params.file_count;
    log_message(LVL_INFO, "Pass %u (blocksize=%u) %s\n", params.pass, params.blocksize, state_name(params.status));

    const int result = run_state_pass(&params, &options, &head, known_blocksize, result_list, &probe);
    if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE || result == PASS_STOPPED) {
      params.status = STATUS_QUIT;
      walk_result = result;
    } else if (result == 0) {
      params.resume_offset = CARVE_NO_RESUME;
      const u32 from = params.status;
      params.status = next_state(&params, &options);
      if (from == STATUS_FIND_OFFSET)
        params.file_count = 0;
      if (params.status == STATUS_QUIT)
        session_file_remove(params.output_base);
    }

    const time_t now = time(nullptr);
    const unsigned elapsed = now > params.start_time ? static_cast<unsigned>(now - params.start_time) : 0;
    log_message(LVL_INFO, "Elapsed time %uh%02um%02us\n", elapsed / 3600, elapsed / 60 % 60, elapsed % 60);
    kind_stats_count_unrecovered(params.stats, &head);
    if (params.pass > 0) {
      // STATUS_FIND_OFFSET counts headers from 0 again.
      const u32 kept = params.file_count > file_count_before ? params.file_count - file_count_before : 0;
      log_message(LVL_INFO, "Pass %u +%u file%s\n", params.pass, kept, kept <= 1 ? "" : "s");
      log_kind_stats(params.stats);
    }
    log_flush();
    params.pass++;
  }

  held_bytes_free(params.held);
  unread_ranges_free(params.unread);
  log_search_space_summary(&head, nullptr, sector_size, options.keep_bad_files, options.verbose);
  search_space_free(&head);
  free(params.stats);
  sig_index_free();
  report_finish();
  report_close_file();
  return walk_result;
}

int find_offset_pass(carve_params *params, const carve_options *options, search_range *head) {
  params->file_count = 0;
  const header_walk walk = {params->blocksize, true, true, false, nullptr};
  params->file_count = walk_first_headers(params, options, head, walk);
  return 0;
}
