// The carving session and its options, the carving states, and the main
// carving pass that finds the deep scan's files block by block.
#pragma once

#include <ctime>

#include "carver/carver.h"
#include "carver/search_space.h"

struct unformat_file;

// Carving states, in the order the driver walks them.
enum carve_state : u32 {
  STATUS_FIND_OFFSET = 0,
  STATUS_UNFORMAT = 1,
  STATUS_EXT2_ON = 2,
  STATUS_EXT2_ON_BF = 3,
  STATUS_EXT2_OFF = 4,
  STATUS_EXT2_OFF_BF = 5,
  STATUS_EXT2_ON_SAVE_EVERYTHING = 6,
  STATUS_EXT2_OFF_SAVE_EVERYTHING = 7,
  STATUS_QUIT = 8,
};

// The two states that keep files whatever their checks say.
inline bool saves_everything(u32 status) {
  return status == STATUS_EXT2_ON_SAVE_EVERYTHING || status == STATUS_EXT2_OFF_SAVE_EVERYTHING;
}

// Pass results besides 0 (ran to the end of the space).
enum {
  PASS_CANNOT_CREATE = 2,
  PASS_CANNOT_WRITE = 3,
};

#define CARVE_NO_RESUME (~static_cast<u64>(0))

// What a caller adds to the main pass for a walk of its own (the FAT
// directory sweep): calls at every new record and every block visited, and
// how files are kept. Null members are skipped.
struct carve_hooks {
  void *context;
  // A new record was taken at the block; `window` bytes from it are read.
  void (*header_taken)(void *context, const file_recovery *rec, const u8 *block, u32 window);
  // The block of `blocksize` bytes at `offset` was visited, after the header
  // search.
  void (*block_visited)(void *context, const u8 *block, u32 blocksize, u64 offset);
  const char *pass_title;     // scan log line at the start of a pass
  bool announce_block_size;   // scan log lines around the block-size guess
  // Carved files stay in the output folders (closed by close_carved_file)
  // instead of going to the result list.
  bool keep_outputs;
};

// One carving run; passes read and update it.
struct carve_params {
  u32 reserved;
  const char *command;  // always null here
  disk_handle *disk;
  const partition_rec *partition;
  u32 blocksize;
  u32 pass;
  u32 status;  // a carve_state
  time_t start_time;
  const char *output_base;  // output folders are output_base + "." + n
  u32 dir_number;
  u32 file_count;  // files kept so far
  kind_stats *stats;
  u64 resume_offset;  // CARVE_NO_RESUME = none
  // The caller's result list: every pass appends the files it keeps here,
  // so that nothing kept stays only in the temporary folder.
  unformat_file *results;
  const carve_hooks *hooks;  // null for a plain deep scan
};

struct carve_options {
  int check_level;  // 0 no final checks, 1 final checks, above 1 also brute force
  int reserved1;
  int keep_bad_files;
  u32 ext2_mode;  // non-zero: skip ext2/3/4 indirect blocks
  u32 reserved2;
  u32 low_memory;  // non-zero: free ranges far behind the cursor
  int verbose;
  file_kind_entry *kinds;
};

// Size a carved file stops growing at on a FAT partition.
#define CARVE_FAT_SIZE_LIMIT 0x7ffffffeULL

// Walks the search space block by block, keeping every accepted file in
// `result_list`. Returns 0 at the end of the space, PASS_CANNOT_CREATE or
// PASS_CANNOT_WRITE when an output file failed.
int carve_pass(carve_params *params, const carve_options *options, search_range *head,
               unformat_file *result_list);

// The size a file in progress must stop growing at: its kind's maximum once
// reached, or the FAT file-size limit when one more block would pass it on
// a FAT partition; 0 while it may grow.
u64 carved_size_limit(const file_recovery *rec, u32 blocksize, bool on_fat);

// Marks the block at `offset` as file data (1) or skipped (0), splitting the
// range when its flag changes there; returns the range now holding the block.
search_range *file_add_data(search_range *range, u64 offset, u32 data);

// An ext2/3/4 indirect block: ascending block numbers, then zeros.
bool is_ext2_indirect_block(const u8 *block, u32 blocksize);

// The carving driver: carves the partition (only its unallocated space when
// free_space_only > 0) into output folders below temp_dir and appends every
// kept file to result_list. Returns 0 when the walk went through its states
// to the end, PASS_CANNOT_CREATE or PASS_CANNOT_WRITE when a pass ended it
// because an output file could not be created or written (the files kept
// until then stay in the list and the session file is kept), and -1 when
// the disk has no sector size to carve by. The first-headers pass and the
// brute-force and FAT unformat passes come with the driver.
int carve_run(disk_handle *disk, const partition_rec *partition, int free_space_only,
              const char *temp_dir, int check_level, unformat_file *result_list);
// The same walk with the caller's hooks on the main pass; a non-zero
// `block_size` is the block size to carve by when the unallocated space gave
// none (0: guessed from the first headers).
int carve_run_hooked(disk_handle *disk, const partition_rec *partition, int free_space_only,
                     const char *temp_dir, int check_level, unformat_file *result_list, u32 block_size,
                     const carve_hooks *hooks);
int find_offset_pass(carve_params *params, const carve_options *options, search_range *head);
// Removes the run's session file, which lives in the temporary folder beside
// the output folders of `output_base` (never in the working folder).
void session_file_remove(const char *output_base);
int carve_bf_pass(carve_params *params, const carve_options *options, search_range *head);
int fat_unformat(carve_params *params, const carve_options *options, search_range *head);
