// The main carving pass that finds the deep scan's files block by block,
// and the passes and driver around it.
#pragma once

#include "carver/carver.h"
#include "carver/search_space.h"
#include "carver/session.h"

// Size a carved file stops growing at on a FAT partition.
#define CARVE_FAT_SIZE_LIMIT 0x7ffffffeULL

// Walks the search space block by block, keeping every accepted file in
// `result_list`. Returns 0 at the end of the space, PASS_CANNOT_CREATE or
// PASS_CANNOT_WRITE when an output file failed, PASS_STOPPED when the hooks'
// stop flag ended it, and PASS_FURTHER_GRID when it met a file start
// between its grid's points (params->probe).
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
// until then stay in the list and the session file is kept), PASS_STOPPED
// when the hooks' stop flag ended it, PASS_BUSY (nothing done) while another
// run of this process is going on, and -1 when the disk has no sector size to
// carve by. The first-headers pass and the
// brute-force and FAT unformat passes come with the driver.
int carve_run(disk_handle *disk, const partition_rec *partition, int free_space_only,
              const char *temp_dir, int check_level, unformat_file *result_list);
// The same walk with the caller's hooks on the main pass; a non-zero
// `block_size` is the block size to carve by when the unallocated space gave
// none (0: guessed from the first headers). A block size so known, or the
// file system's cluster size, is checked against the first file starts of
// the space, unless the hooks keep the block grid.
int carve_run_hooked(disk_handle *disk, const partition_rec *partition, int free_space_only,
                     const char *temp_dir, int check_level, unformat_file *result_list, u32 block_size,
                     const carve_hooks *hooks);
int find_offset_pass(carve_params *params, const carve_options *options, search_range *head);
// Removes the run's session file, which lives in the temporary folder beside
// the output folders of `output_base` (never in the working folder).
void session_file_remove(const char *output_base);
int carve_bf_pass(carve_params *params, const carve_options *options, search_range *head);
int fat_unformat(carve_params *params, const carve_options *options, search_range *head);
