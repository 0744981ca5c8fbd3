// The records of one carving session: its parameters and options, the
// carving states the driver walks, and the results a pass ends with.
//
// One carving run per process. Some of what a run works with is held once
// for the whole process, not per run:
// - the signature index and the header-check list (carver/registry.cpp),
//   built at a run's start and freed at its end;
// - the DFXML report file, its path and indentation (carver/report.cpp);
// - the result list's append cache, the last node appended (carver/results.cpp);
// - the recognisers' per-file state between a header check and the data
//   checks of the same file (the JPEG decoders and row tables, and the
//   statics of the psd, tif, txt and zip recognisers).
// Two runs at once would read and free each other's state, so carve_run and
// carve_run_hooked refuse a second run while one is going on (PASS_BUSY); the
// result lists, in turn, are per run and may be many. Whatever else uses
// that state (the content check of a finished listing registers the kinds'
// signatures to read them) takes it the same way (carve_state_claim).
#pragma once

#include <atomic>
#include <ctime>

#include "carver/carver.h"
#include "carver/search_space.h"

struct unformat_file;
struct candidate_output;
struct held_bytes;
struct unread_ranges;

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
  PASS_STOPPED = 4,  // the caller's stop flag was raised
  PASS_BUSY = 5,     // another carving run of this process is going on
  // The main pass met a file start between its grid's points
  // (carve_params::probe): the state runs again on every sector, around the
  // start or over the whole space.
  PASS_FURTHER_GRID = 6,
  // A walk on every sector around such a start (grid_probe::local) reached
  // the grid again: the state goes on on the grid from resume_offset.
  PASS_BACK_ON_GRID = 7,
};

#define CARVE_NO_RESUME (~static_cast<u64>(0))

// Holds the process-wide carving state for one user of it while it lives,
// or tells that another holds it (held() false: the state is not to be
// touched).
class carve_state_claim {
 public:
  carve_state_claim();
  ~carve_state_claim();
  carve_state_claim(const carve_state_claim &) = delete;
  carve_state_claim &operator=(const carve_state_claim &) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// What a caller adds to the main pass for a walk of its own (the FAT
// directory sweep): calls at every new record and every block visited, and
// how files are kept. Null members are skipped. The calls may read the disk:
// a pass with hooks reads in its own thread only.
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
  // The kinds to carve (ended by the row whose kind is null); null carves
  // the rows enabled in file_kind_list.
  file_kind_entry *kinds;
  // Raised by another thread to end the walk at the next block; the files
  // kept until then stay in the result list.
  const std::atomic<bool> *stop;
  // The walk keeps to the block size it was given, or to the file system's
  // clusters, at their offset: the first file starts of the free space are
  // not looked for to check that grid (the FAT sweep lists the folders of
  // the volume's own layout).
  bool keep_block_grid;
  // Set by the run, when not null: the partition's file system keeps a map
  // of its free space, which could not be read, so that the free-space
  // scan carved the whole partition on its sectors (used files included).
  bool *free_space_map_missing;
  // Set by the run, when not null: the map could be read but for a part,
  // whose clusters no other source tells; those were carved with the free
  // space, on the grid, and files in use may lie in them.
  bool *free_space_part_unknown;
  // Whether a 512-byte chunk may start something the run looks for (its
  // kinds' headers and what block_visited takes); null: any may. With it,
  // the bytes the block-size pass read that no such chunk reaches are not
  // read again (held_bytes_pass_over).
  bool (*chunk_may_start)(void *context, const u8 *chunk, u32 size);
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
  // The last disk byte of the runs of the last file close_carved_file_bf
  // kept (0 before any): the brute-force pass asks whether a file it kept
  // reached past the next header.
  u64 kept_end;
  const carve_hooks *hooks;  // null for a plain deep scan
  // The main pass's shared temporary output while the pass runs (its
  // candidates' streams read it), else null.
  candidate_output *candidates;
  // The disk bytes the block-size pass read, for the main pass to take
  // instead of reading them again; null when none are kept.
  held_bytes *held;
  // The sectors the run's passes could not read; null: not noted.
  unread_ranges *unread;
  // The main pass looks for headers only at blocks on one of these grids
  // (a free space whose files sit on two grids); a first grid of block size
  // 0: at every block.
  block_grid header_grids[2];
  // Where the main pass notes the first file start it meets between the
  // points of its grid, and ends there; null: it looks only at its grid's
  // points.
  grid_probe *probe;
  // The file system's cluster size, for a walk that goes over every sector
  // of a volume whose files sit on clusters (0: none). A start met between
  // the clusters of the file in progress lies inside one of its clusters:
  // it does not end a file whose data check goes on taking its data.
  u32 cluster_size;
  // The main pass goes over the space again on other grids: the scan log
  // has its title already.
  bool walking_again;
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
