// Brute-force recovery of fragmented files: the run-list helpers of the
// pass and the fragment search behind carve_bf_pass (declared with the
// other passes in carver/main_pass.h).
#pragma once

#include "carver/main_pass.h"

// Results of the fragment search.
enum {
  BF_CLOSED = 0,       // the file was closed (kept or not); the search is over
  BF_WRITE_FAILED = 2,  // an output file could not be written; the search is abandoned
  BF_TRY_FURTHER = 3,  // the error moved on by at least two blocks
  BF_NO_PROGRESS = 5,
  BF_ERROR_BEFORE = 6,  // the error now lies before the trial position
};

// Appends [start, start + length - 1] to the run list headed by `location`;
// a last run ending at start - 1 with the same data flag grows instead.
void file_runs_append(file_run *location, u64 start, u64 length, u32 data);
// Copies the whole record; the copy's run list is empty.
void file_recovery_copy(file_recovery *dst, const file_recovery *src);

// Rebuilds a file rejected with an error position: its blocks from
// `start_range` up to the error, then the fragment search. 0 or
// BF_WRITE_FAILED (the output could not be created or written).
int bf_recover_file(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                    int phase);

// The fragment search from the file's error position. `blocks` holds two
// blocks: the previous one, then the current one. BF_CLOSED,
// BF_WRITE_FAILED, BF_NO_PROGRESS or BF_ERROR_BEFORE.
int quarnelo_bf_frag(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                     int phase, space_cursor *cursor, u8 *blocks, int depth);
// The search for kinds whose check left a span of `extra` bytes it could
// not place exactly. BF_CLOSED, BF_WRITE_FAILED or BF_NO_PROGRESS.
int quarnelo_bf_frag_fast(carve_params *params, file_recovery *rec, search_range *head, search_range *start_range,
                          int phase, space_cursor *cursor, u8 *blocks, int depth);
// Appends blocks from the cursor on and judges the file again, until the
// error stops moving. BF_CLOSED, BF_WRITE_FAILED, BF_TRY_FURTHER or
// BF_NO_PROGRESS.
int bf_extend_file(carve_params *params, file_recovery *rec, search_range *head, int phase, u64 offset_error,
                   space_cursor *cursor, u8 *blocks);
