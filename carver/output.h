// Output folders and names of carved files, the rule of 500 files per
// folder, and closing a carved file in the brute-force pass and the FAT
// directory sweep.
#pragma once

#include "carver/carver.h"
#include "carver/search_space.h"
#include "carver/session.h"


// Files kept per output folder.
enum { CARVE_FILES_PER_FOLDER = 500 };

// Makes the folder "<base>.<n>" for n, n + 1, ... and returns the first
// number whose creation did not fail because the folder exists.
u32 output_dir_create(const char *base, u32 n);
// Names rec->name "<base>.<dir>/<f|b><sector>.<extension>".
void file_recovery_set_name(file_recovery *rec, const carve_params *params);
// Counts a kept file; every 500th moves later files to a new folder.
void carve_count_kept_file(carve_params *params);
void log_file_runs(const file_recovery *rec, u32 sector_size);
// Removes the thumbnail the JPEG recogniser may have written beside the
// carved file `name`: the same name with a 't' for its first letter.
void remove_thumbnail(const char *name);

// Closing an open output for a final judgement: clips file_size to the disk
// and rejects a file below its minimum size; the second also flushes and
// cuts the output to file_size.
void carved_file_clip(file_recovery *rec, const disk_handle *disk);
void carved_file_clip_and_cut(file_recovery *rec, const disk_handle *disk);
// The final judgement of an open output: the kind's final check (when the
// check level asks for it), then the clip, and the cut when `cut` (an output
// that is deleted next needs none). The save-everything states keep every
// file as it was carved.
void carved_file_judge(file_recovery *rec, const carve_params *params, const carve_options *options, bool cut);

// What a closed file leaves in the space: a kept file's area goes (from its
// header range on, until `stop_size` bytes of its data were taken, and never
// more than its size in whole blocks), a rejected file with a known error
// position gives its bytes from the bad block on back. Frees the runs and
// resets the record unless it was rejected with an error position. 1 kept,
// -1 moved back to the bad block, else 0; the cursor follows.
int carved_file_release(file_recovery *rec, const carve_params *params, search_range *head, space_cursor *cursor,
                        u64 stop_size);

// 1 kept (and appended to params->results when the session has a result
// list; params->kept_end set to the end of its runs), 0 nothing kept, -1
// empty with a known error position (the record is kept for fragment
// recovery).
int close_carved_file_bf(file_recovery *rec, carve_params *params, search_range *head, space_cursor *cursor);
// 1 kept and its bytes consumed, -1 rejected with the cursor moved back to
// its first bad block, else 0.
int close_carved_file(file_recovery *rec, carve_params *params, const carve_options *options,
                      search_range *head, space_cursor *cursor);
