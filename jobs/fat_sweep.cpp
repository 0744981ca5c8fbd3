// FAT directory sweep: a pass driver and main pass of their own over the
// carver's search space, registry and closing rules, with the directory
// handling of the reconstruction added to the main pass.
#include "jobs/fat_sweep.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>

#include "carver/deferred.h"
#include "carver/output.h"
#include "carver/read_area.h"
#include "carver/report.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/fat.h"
#include "jobs/fat_dir.h"

namespace {

// Sizes in bytes: the usual area read from disk at once, the least window a header search may read
// from a block, one FAT directory entry, and one tar header block.
enum : u32 { READ_AREA = 524288, LOOKUP_SIZE = 65536, ENTRY_SIZE = 32, TAR_BLOCK = 512 };

// Indexed by the pass status for the pass log line; a status at or past STATUS_QUIT prints the
// last name.
const char *const state_names[] = {
    "STATUS_FIND_OFFSET", "STATUS_UNFORMAT", "STATUS_EXT2_ON", "STATUS_EXT2_ON_BF", "STATUS_EXT2_OFF",
    "STATUS_EXT2_OFF_BF", "STATUS_EXT2_ON_SAVE_EVERYTHING", "STATUS_EXT2_OFF_SAVE_EVERYTHING", "STATUS_QUIT",
};

// The short name of a directory's "." entry, padded with spaces as FAT stores names; a block that
// starts with it is a directory's first cluster, which search_header handles and the segment check
// turns away.
const u8 dot_entry_name[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

u32 max_u32(u32 a, u32 b) { return a > b ? a : b; }

// Everything one fat_dir_sweep call shares with its helpers: cur is the record being carved, found
// is the header just matched, which is copied into cur once the old record is closed.
struct sweep_state {
  carve_params *params = nullptr;
  const carve_options *options = nullptr;
  search_range *space = nullptr;
  dir_node *all_dirs = nullptr;
  dir_data *reader = nullptr;
  file_recovery cur = {};
  file_recovery found = {};
  space_cursor cursor = {};
  // The head of the list, whose next is its first entry; scratch_tail points to the last entry so
  // that each collection appends after it.
  file_entry scratch = {};  // files reported during the pass
  file_entry *scratch_tail = nullptr;
  std::unordered_set<u64> known;  // first clusters of fat_result_list and the scratch list
  // Counters for the /ROOT_DIRn and /DIRn names, both starting at 1; segment_count is raised
  // before use, so the first segment is /DIR_SEG1.
  unsigned long root_number = 1;
  unsigned long dir_number = 1;
  unsigned long segment_count = 0;
  // Nonzero (a create or write failure) ends the main loop at once.
  int pass_result = 0;
};

// The node's files go to the scratch list, counted and reported, and their
// clusters become known.
void collect_reported(sweep_state *st, dir_node *node) {
  // The tail before appending, so the loop below sees only the entries this call added: from->next
  // is the first new one.
  file_entry *from = st->scratch_tail;
  collect_dir_files_at(st->params->disk, st->params->partition, node, &st->scratch_tail, 0, 1);
  // Each new file's first cluster becomes known, so a later cluster whose listing holds any of
  // them is not taken again as a segment.
  for (file_entry *e = from->next; e != nullptr; e = e->next)
    st->known.insert(e->inode);
}

// A directory at its first cluster: "." names it, ".." its parent.
void take_directory(sweep_state *st, const u8 *block, u32 window) {
  // The first parsed entry is ".", the second "..". A block that does not parse adds nothing.
  file_entry *entries = fat_parse_dir_entries(block, window, 0, 0);
  if (entries == nullptr)
    return;
  // A ".." cluster of 0, or no entry after ".", gives parent 0 and a /ROOT_DIR name: the first two
  // such directories become /ROOT_DIR1 and /ROOT_DIR2.
  const u32 parent = entries->next != nullptr ? static_cast<u32>(entries->next->inode) : 0;
  char name[32];
  if (parent == 0)
    snprintf(name, sizeof(name), "/ROOT_DIR%lu", st->root_number++);
  else
    snprintf(name, sizeof(name), "/DIR%lu", st->dir_number++);
  // The node is placed under its parent's cluster; its subdirectories are listed into nodes of
  // their own, and its files are collected and their clusters made known.
  dir_node *node = dir_node_new(st->reader, name, entries->inode, DIR_NODE_FOUND, DIR_NODE_LIVE, parent);
  dir_node_append(st->all_dirs, node);
  list_subdirs_into_nodes(st->params->disk, st->params->partition, node->dir, st->all_dirs);
  collect_reported(st, node);
  // The parsed entries are freed only after the node has been built from their clusters.
  free_file_list(entries);
}

// A later cluster of some directory whose entries are not known yet.
void take_segment(sweep_state *st, const u8 *block, u64 offset) {
  disk_handle *disk = st->params->disk;
  const partition_rec *partition = st->params->partition;
  // The cheap byte check of the block comes before any geometry or directory read.
  if (!fat_block_is_segment_candidate(block, st->params->blocksize))
    return;
  // Only the FAT reader knows the geometry that turns an offset into a
  // cluster (an exFAT reader answers ~0), and blocks before the data area
  // have no cluster at all.
  const u64 data_start = fat_cluster_to_offset(disk, partition, st->reader, 2);
  // Cluster 2 is the first data cluster, so its offset marks where the data area starts.
  if (data_start == ~0ULL || offset < data_start)
    return;
  const u32 cluster = fat_offset_to_cluster(disk, partition, st->reader, offset);
  // 0 and ~0 both mean the offset has no cluster.
  if (cluster == 0 || cluster == ~0U)
    return;
  dir_data *reader = st->reader;
  file_entry *listing = reader->read_dir(disk, partition, reader, cluster);
  if (listing == nullptr)
    return;
  // The search stops at the first entry whose cluster is known: this cluster then belongs to a
  // directory already taken or reported.
  bool known = false;
  for (const file_entry *e = listing->next; e != nullptr && !known; e = e->next)
    known = st->known.count(e->inode) > 0;
  free_file_list(listing);
  if (known)
    return;
  char name[32];
  snprintf(name, sizeof(name), "/DIR_SEG%lu", ++st->segment_count);
  // A segment has no known parent, so it gets parent 0 and is marked placed and deleted, unlike a
  // directory found at its first cluster.
  dir_node *node = dir_node_new(reader, name, cluster, DIR_NODE_PLACED, DIR_NODE_DELETED, 0);
  dir_node_append(st->all_dirs, node);
  list_subdirs_into_nodes(disk, partition, node->dir, st->all_dirs);
  collect_reported(st, node);
}

// While the open record is no longer than its kind's min_header_distance, no header is looked for:
// with a distance of 4096 the search stays off until file_size passes 4096. A distance of 0 never
// pauses.
bool header_search_paused(const file_recovery *cur) {
  if (cur->stats == nullptr)
    return false;
  const u64 distance = cur->stats->kind->min_header_distance;
  return distance > 0 && cur->file_size <= distance;
}

// Closes cur, resets it and hands back the close result: 0 lets the cursor go on, a positive value
// sends it back to a header, and 1 also clears the block kept before the read area.
int close_current(sweep_state *st) {
  const int closing = close_carved_file(&st->cur, st->params, st->options, st->space, &st->cursor);
  file_recovery_reset(&st->cur);
  // In low-memory mode the search space is trimmed at the cursor's range after every close.
  if (st->options->low_memory)
    search_space_trim(st->space, st->cursor.range);
  return closing;
}

// Steps 1 and 2 of a block: the header search, and a new record taken.
int search_header(sweep_state *st, const u8 *block, u32 window) {
  file_recovery *cur = &st->cur;
  file_recovery *found = &st->found;
  if (header_search_paused(cur))
    return 0;
  kind_stats *stats = nullptr;
  // An open tar record checks the 512 bytes before the block, which lie in the kept block before
  // the read area since blocksize is at least 512; when header_check_tar accepts them the block
  // stays in the archive and no other header is looked for.
  if (cur->stats != nullptr && cur->stats->kind == &file_kind_tar && st->params->blocksize >= TAR_BLOCK &&
      header_check_tar(block - TAR_BLOCK, TAR_BLOCK, 0, cur, found) != 0)
    return 0;
  // Null when no known signature starts the block.
  stats = sig_index_lookup(block, window, 0, cur, found);
  if (stats == nullptr)
    return 0;
  found->stats = stats;
  // The header's offset is marked in the search space; the call may hand back another range, so
  // the cursor takes it.
  st->cursor.range = search_space_mark_found(st->cursor.range, st->cursor.offset, stats);
  found->location.start = st->cursor.offset;
  // End one before start: the new record holds no data yet, and add_block gives it this block as
  // its first.
  found->location.end = st->cursor.offset - 1;
  found->location.data = 1;
  found->start_range = st->cursor.range;
  // The previous record is closed before cur is overwritten; when the close asks the cursor to
  // move, the match is dropped and that result goes back to the caller.
  const int closing = close_current(st);
  if (closing != 0)
    return closing;
  // found is copied whole, so list_init gives cur a location list of its own rather than links
  // copied from found's.
  memcpy(cur, found, sizeof(file_recovery));
  list_init(&cur->location.list);
  // Directory handling runs only when a node list was given and the match is of the FAT directory
  // kind.
  if (st->all_dirs != nullptr && cur->stats->kind == &file_kind_fatdir)
    take_directory(st, block, window);
  return 0;
}

// Steps 4 and 5: the open record takes the block.
int add_block(sweep_state *st, const u8 *block) {
  file_recovery *cur = &st->cur;
  carve_params *params = st->params;
  const u32 blocksize = params->blocksize;
  if (cur->stats == nullptr)
    return 0;
  // The output is opened on a record's first block. Kinds whose recover is not 1 get no file:
  // their handle stays null and the write below is skipped, but size and data marks still grow.
  if (cur->handle == nullptr) {
    file_recovery_set_name(cur, params);
    if (cur->stats->kind->recover == 1) {
      cur->handle = open_output_retry(cur->name);
      if (cur->handle == nullptr) {
        log_message(LVL_CRITICAL, "Cannot create file %s: %s\n", cur->name, strerror(errno));
        // The failure stops the pass with the cursor's offset kept for resuming; the record is not
        // closed here.
        st->pass_result = PASS_CANNOT_CREATE;
        params->resume_offset = st->cursor.offset;
        return 0;
      }
    }
  }
  bool ends = false;
  const int error = cur->handle != nullptr ? carved_output_write(cur->handle, block, blocksize, nullptr) : 0;
  if (error != 0) {
    log_message(LVL_CRITICAL, "Cannot write to file %s:%s\n", cur->name, strerror(error));
    // A file too large (EFBIG) ends only this record; any other write error also stops the pass,
    // to resume at the record's start.
    if (error != EFBIG) {
      st->pass_result = PASS_CANNOT_WRITE;
      params->resume_offset = cur->location.start;
    }
    ends = true;
  } else {
    st->cursor.range = fat_sweep_add_data(st->cursor.range, st->cursor.offset, 1);
    // The check sees the previous block and this one together, so an end marker across the
    // boundary is found; 2 means the end was found, and a record without a check counts as 1.
    const int check = cur->data_check != nullptr ? cur->data_check(block - blocksize, 2 * blocksize, cur) : 1;
    cur->file_size += blocksize;
    cur->size_on_disk += blocksize;
    if (check == 2) {
      log_message(LVL_TRACE, "EOF found\n");
      ends = true;
    }
  }
  if (!ends) {
    // A nonzero limit means the record has reached the most its kind may take, so it ends here.
    const u64 limit = carved_size_limit(cur, blocksize, is_part_fat(params->partition));
    if (limit > 0) {
      log_message(LVL_VERBOSE, "File should not be bigger than %llu, stop adding data\n",
                  static_cast<unsigned long long>(limit));
      ends = true;
    }
  }
  return ends ? close_current(st) : 0;
}

// Blocks left after the cursor's range, recounted only when the cursor
// enters another range.
struct blocks_left {
  search_range *range = nullptr;
  u64 later = 0;
};

// Example with blocksize 512: ranges of 4096 and 8192 bytes after the cursor's range give later =
// 8 + 16 = 24; a cursor 1024 bytes before its range's end adds 2, for 26.
u64 remaining_blocks(blocks_left *left, search_range *head, const space_cursor *cursor, u32 blocksize) {
  // The cursor at the list head means the walk has ended.
  if (cursor->range == head)
    return 0;
  if (cursor->range != left->range) {
    left->later = 0;
    for (search_range *r = search_range_next(cursor->range); r != head; r = search_range_next(r))
      left->later += (r->end - r->start) / blocksize;
    left->range = cursor->range;
  }
  const search_range *r = cursor->range;
  const u64 own = cursor->offset == r->start ? (r->end - r->start) / blocksize : (r->end - cursor->offset) / blocksize;
  return own + left->later;
}

// The order of passes. With ext2_mode 0, check_level 2 and keep_bad_files 1: FIND_OFFSET,
// EXT2_OFF, EXT2_OFF_BF, EXT2_OFF_SAVE_EVERYTHING, QUIT. With check_level 0: FIND_OFFSET,
// EXT2_OFF, QUIT.
u32 next_state(u32 status, const carve_options *options) {
  const bool on = options->ext2_mode != 0;
  switch (status) {
    case STATUS_FIND_OFFSET:
      return on ? STATUS_EXT2_ON : STATUS_EXT2_OFF;
    case STATUS_EXT2_ON:
    case STATUS_EXT2_OFF:
      if (options->check_level > 1)
        return status == STATUS_EXT2_ON ? STATUS_EXT2_ON_BF : STATUS_EXT2_OFF_BF;
      if (options->check_level == 1 && options->keep_bad_files > 0)
        return status == STATUS_EXT2_ON ? STATUS_EXT2_ON_SAVE_EVERYTHING : STATUS_EXT2_OFF_SAVE_EVERYTHING;
      return STATUS_QUIT;
    case STATUS_EXT2_ON_BF:
    case STATUS_EXT2_OFF_BF:
      if (options->keep_bad_files > 0)
        return status == STATUS_EXT2_ON_BF ? STATUS_EXT2_ON_SAVE_EVERYTHING : STATUS_EXT2_OFF_SAVE_EVERYTHING;
      return STATUS_QUIT;
    case STATUS_UNFORMAT:
      return STATUS_FIND_OFFSET;
    default:
      return STATUS_QUIT;
  }
}

// The find-offset state: the grid the main pass walks.
void settle_block_size(carve_params *params, const carve_options *options, search_range *space, u32 given) {
  u64 offset = 0;
  if (given > 0) {
    // A given block size keeps the grid at the first range's start: with 4096 and a start of
    // 1049088 the offset is 512.
    if (search_range_next(space) != space)
      offset = search_range_next(space)->start % params->blocksize;
  } else {
    status_add_line("正在确定区块大小，请耐心等候……");
    status_add_line("                            ");
    find_offset_pass(params, options, space);
    // Without a given size, the find-offset pass gathers the header positions from which the size
    // and grid offset are guessed.
    params->blocksize = guess_block_size(space, params->disk->sector_size, &offset);
    status_add_line("区块大小确定完毕，开始扫描文件……");
  }
  search_space_align(params->blocksize, space, offset);
}

}  // namespace

search_range *fat_sweep_add_data(search_range *range, u64 offset, u32 data) {
  return file_add_data(range, offset, data);
}

// True when the block opens with entries whose attribute is a long-name entry (0x0F) or has no
// volume-label bit and 0x10 or 0x20 as its upper bits; after that run everything must be zero, and
// the last entry's extension letters must be A to Z or spaces. A 4096-byte block holds 128
// entries.
bool fat_block_is_segment_candidate(const u8 *block, u32 size) {
  if (block == nullptr)
    return false;
  const u32 count = size / ENTRY_SIZE;
  u32 i = 0;
  for (; i < count; i++) {
    const u8 attr = block[i * ENTRY_SIZE + 11];
    const u32 high = attr >> 4;
    if (!(attr == 0x0F || ((attr & 0x08) == 0 && (high == 1 || high == 2))))
      break;
  }
  // The first entry already fails: no directory.
  if (i == 0)
    return false;
  if (i < count) {
    const u8 *stop = block + i * ENTRY_SIZE;
    if (stop[11] != 0)
      return false;
    for (const u8 *p = stop; p < block + count * ENTRY_SIZE; p++)
      if (*p != 0)
        return false;
    const u8 *before = stop - ENTRY_SIZE;
    for (u32 k = 8; k < 11; k++)
      if (!((before[k] >= 'A' && before[k] <= 'Z') || before[k] == ' '))
        return false;
  }
  // A block starting with "." is a first cluster, which search_header handles.
  return memcmp(block, dot_entry_name, sizeof(dot_entry_name)) != 0;
}

// The main pass. A kept block sits before a read area; block walks forward through the area while
// the cursor steps one block at a time, and when the cursor jumps or the window would leave the
// buffer, the area is read again at the cursor.
int fat_dir_sweep(carve_params *params, const carve_options *options, search_range *space, dir_node *all_dirs,
                  dir_data *reader) {
  disk_handle *disk = params->disk;
  const u32 blocksize = params->blocksize;
  if (blocksize == 0)
    return 0;
  // A window of at least 64 KiB; clusters larger than that widen both window and area.
  const u32 window = max_u32(blocksize, LOOKUP_SIZE);
  // The area read at once holds at least one window, also for clusters
  // larger than the usual read.
  const u32 area = max_u32(READ_AREA, window);

  status_add_line("搜索FAT目录...");
  sweep_state state;
  sweep_state *st = &state;
  st->params = params;
  st->options = options;
  st->space = space;
  st->all_dirs = all_dirs;
  st->reader = reader;
  st->scratch_tail = &st->scratch;
  st->root_number = 1;
  st->dir_number = 1;
  file_recovery_reset(&st->cur);
  file_recovery_reset(&st->found);
  for (const file_entry *e = fat_result_list.next; e != nullptr; e = e->next)
    st->known.insert(e->inode);
  space_cursor *cursor = &st->cursor;

  // The first blocksize bytes keep the block before the current one, for the data check and the
  // tar check.
  u8 *buffer = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(blocksize) + area));
  const u8 *buffer_end = buffer + blocksize + area;
  u8 *block = buffer + blocksize;
  cursor->range = search_range_next(space);
  // The range is passed by address, so the start may fall into a later range; the area is read
  // only when one is left.
  cursor->offset = next_start_offset(params, &cursor->range, space);
  if (cursor->range != space)
    read_disk_area(disk, block, area, cursor->offset);
  blocks_left left;
  u64 blocks_done = 0;

  while (cursor->range != space) {
    // Kept to tell whether the cursor moved by exactly one block, and as the offset the segment
    // check uses.
    const u64 old_offset = cursor->offset;
    st->found.blocksize = blocksize;
    int closing = search_header(st, block, window);
    if (all_dirs != nullptr && reader != nullptr)
      take_segment(st, block, old_offset);
    // add_block's close result counts only when the header search did not already ask for a move.
    if (st->pass_result == 0) {
      const int ended = add_block(st, block);
      if (closing == 0)
        closing = ended;
    }

    // A failure sets the cursor to the list head, which ends the loop.
    if (st->pass_result != 0) {
      log_message(LVL_INFO, "Quarnelo has been stopped\n");
      cursor->range = space;
      cursor->offset = 0;
    } else if (closing == 0) {
      search_space_advance(space, cursor, blocksize);
    } else if (closing > 0) {
      // A negative close result leaves the cursor in place, so the area is read again at the same
      // offset.
      search_space_back_to_header(space, cursor);
    }
    // Reaching the end with a record still open closes it here; if that close sends the cursor
    // back into the space, its result steers the next read.
    if (cursor->range == space && st->cur.stats != nullptr) {
      const int last = close_current(st);
      if (st->pass_result == 0 && cursor->range != space)
        closing = last;
    }
    if (cursor->range != space && st->pass_result == 0) {
      u8 *next_block = block + blocksize;
      // With blocksize 512 and the sizes above, block can step 896 times, (524288 - 65536) / 512,
      // before the area is read again.
      if (closing != 1 && cursor->offset == old_offset + blocksize && next_block + window <= buffer_end) {
        block = next_block;
      } else {
        // After a result of 1 the kept block is cleared; otherwise the block just handled becomes
        // the kept block.
        if (closing == 1)
          memset(buffer, 0, blocksize);
        else
          memmove(buffer, block, blocksize);
        block = buffer + blocksize;
        read_disk_area(disk, block, area, cursor->offset);
      }
    }
    blocks_done++;
    // The total is recounted every block, so it follows the cursor when it goes back or skips.
    const u64 remaining = remaining_blocks(&left, space, cursor, blocksize);
    gProgressDone = blocks_done;
    gProgressTotal = blocks_done + remaining;
  }

  const int result = st->pass_result;
  free(buffer);
  // The scratch head lives in the state, so only the entries after it are freed.
  free_file_list(st->scratch.next);
  log_flush();
  return result;
}

// Runs the passes of next_state until QUIT, writing the output folder and report. All kinds are
// turned off first; only with keep_kinds 0 is the FAT directory kind turned on again.
int fat_dir_sweep_passes(carve_params *params, const carve_options *options, search_range *space,
                         int /*free_space_only*/, dir_node *all_dirs, dir_data *reader, int keep_kinds) {
  disk_handle *disk = params->disk;
  file_kinds_disable_all();
  if (keep_kinds == 0)
    for (file_kind_entry *row = file_kind_list; row->kind != nullptr; row++)
      if (row->kind == &file_kind_fatdir)
        row->enable = 1;
  params->file_count = 0;
  params->status = STATUS_FIND_OFFSET;
  params->start_time = time(nullptr);
  params->dir_number = 1;
  params->stats = kind_stats_build(file_kind_list);
  params->resume_offset = CARVE_NO_RESUME;
  screen_clear();
  log_message(LVL_INFO, "\nAnalyse\n");
  log_partition_size(disk, params->partition);
  // A given size of 0 asks the find-offset pass to guess one; the sector size serves until then.
  const u32 given = params->blocksize;
  if (params->blocksize == 0)
    params->blocksize = disk->sector_size;
  params->dir_number = output_dir_create(params->output_base, 1);
  report_open(params->output_base, params->dir_number);
  report_write_head(disk, params->partition);

  u32 files_before = 0;
  // The pass counter starts at 0 and grows each round, whatever the result.
  for (params->pass = 0; params->status != STATUS_QUIT; params->pass++) {
    log_message(LVL_INFO, "Pass %u (blocksize=%u) %s\n", params->pass, params->blocksize,
                state_names[params->status < STATUS_QUIT ? params->status : STATUS_QUIT]);
    int result = 0;
    switch (params->status) {
      case STATUS_FIND_OFFSET:
        settle_block_size(params, options, space, given);
        break;
      case STATUS_UNFORMAT:
        result = fat_unformat(params, options, space);
        params->blocksize = given > 0 ? given : disk->sector_size;
        break;
      case STATUS_EXT2_ON_BF:
      case STATUS_EXT2_OFF_BF:
        result = carve_bf_pass(params, options, space);
        break;
      default:
        result = fat_dir_sweep(params, options, space, all_dirs, reader);
        break;
    }
    // A pass that ends with 0 moves to the next state; files counted in the find-offset pass are
    // dropped, and the session file is removed before the last pass is left.
    if (result == 0) {
      params->resume_offset = CARVE_NO_RESUME;
      const u32 next = next_state(params->status, options);
      if (params->status == STATUS_FIND_OFFSET)
        params->file_count = 0;
      if (next == STATUS_QUIT)
        session_file_remove(params->output_base);
      params->status = next;
    } else if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE) {
      params->status = STATUS_QUIT;
    }
    // 3725 seconds print as 1h02m05s.
    const time_t elapsed = time(nullptr) - params->start_time;
    log_message(LVL_INFO, "Elapsed time %uh%02um%02us\n", static_cast<unsigned>(elapsed / 3600),
                static_cast<unsigned>(elapsed / 60 % 60), static_cast<unsigned>(elapsed % 60));
    kind_stats_count_unrecovered(params->stats, space);
    // Pass 0 is the find-offset pass, so file counts are logged from pass 1 on.
    if (params->pass > 0) {
      const u32 added = params->file_count - files_before;
      log_message(LVL_INFO, "Pass %u +%u file%s\n", params->pass, added, added <= 1 ? "" : "s");
      log_kind_stats(params->stats);
    }
    files_before = params->file_count;
    log_flush();
  }
  // The search space, stats and signature index are freed here, so the caller's space is empty
  // afterwards; the result is always 0.
  log_search_space_summary(space, nullptr, disk->sector_size, options->keep_bad_files, options->verbose);
  search_space_free(space);
  free(params->stats);
  params->stats = nullptr;
  sig_index_free();
  report_finish();
  report_close_file();
  return 0;
}

// Builds zeroed options and parameters for one sweep into folder/VeskDataRecover; a null disk,
// partition or folder returns 0 without a scan. base must outlive the sweep, since output_base
// points into it.
int run_fat_dir_sweep(disk_handle *disk, const partition_rec *partition, int free_space_only, const char *folder,
                      int check_level, dir_node *all_dirs, dir_data *reader, int keep_kinds, u32 block_size) {
  if (disk == nullptr || partition == nullptr || folder == nullptr)
    return 0;
  const std::string base = std::string(folder) + "/" + "VeskDataRecover";
  carve_options options;
  memset(&options, 0, sizeof(options));
  options.check_level = check_level;
  options.kinds = file_kind_list;
  carve_params params;
  memset(&params, 0, sizeof(params));
  params.disk = disk;
  params.partition = partition;
  params.blocksize = block_size;
  params.output_base = base.c_str();
  params.resume_offset = CARVE_NO_RESUME;
  search_range space;
  search_space_reset(&space);
  search_space_init(&space, disk, partition);
  // Used space is removed from the search, and the block size remove_used_space returns replaces
  // the given one.
  if (free_space_only > 0)
    params.blocksize = remove_used_space(disk, partition, &space);
  fat_dir_sweep_passes(&params, &options, &space, free_space_only, all_dirs, reader, keep_kinds);
  return 0;
}
