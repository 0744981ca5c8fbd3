// Deferred saving of carved files: a deep scan keeps each accepted file as a
// result node (name, size and disk runs) instead of a copy; the recovery
// writes the runs out later on demand.
#pragma once

#include <cstdio>
#include <string>

#include "carver/carver.h"
#include "carver/results.h"
#include "carver/search_space.h"
#include "carver/read_area.h"
#include "carver/session.h"
#include "output/safe_path.h"

// Results of save_unformated_file.
enum {
  SAVE_OK = 0,
  SAVE_NO_RECORD = -1,
  SAVE_CANNOT_CREATE = -2,
  SAVE_READ_FAILED = -3,
  SAVE_WRITE_FAILED = -4,
};

// Closes the file in `rec`: judges it, deletes its temporary output, keeps
// an accepted file as a node of `result_list`, and tells the pass where to
// go on. 1: kept, its area taken out of the space; -1: rejected, the cursor
// stands at its first bad block; 0 otherwise. `check_ended` says that the
// kind's data check ended the file at its last block. A kept file is marked
// UNFORMAT_UNREAD when a sector that its judgement rests on could not be
// read: of its blocks up to its size and the block after its last byte
// (where a check reading on found it ended), or of every block when its data
// check ended it, or of the block before it for a kind whose start needs
// the block before it.
int File_error_aux(file_recovery *rec, carve_params *params, const carve_options *options, search_range *head,
                   space_cursor *cursor, unformat_file *result_list, bool check_ended = false);
// Whether a byte among the first `limit` bytes of the file's runs,
// `location` first, lies in a sector of `unread` (may be null).
bool carved_runs_unread(const file_recovery *rec, const unread_ranges *unread, u64 limit);
// Cuts a carved file's runs, `location` first, so that they hold `size`
// bytes (runs holding fewer stay as they are); returns the bytes removed.
u64 carved_runs_cut(file_recovery *rec, u64 size);
// Opens `path` "w+b"; after a failure waits 1 s and tries again, then 2 s
// and tries a last time.
FILE *open_output_retry(const char *path);
// Appends bytes to a carved file's temporary output, straight to its
// descriptor: 0, or the errno of the failed write. `written` (may be null)
// receives the bytes the output took.
int carved_output_write(FILE *handle, const u8 *bytes, u32 size, u32 *written);
// The same on a descriptor, at its position when `at` is negative, else at
// offset `at`.
int carved_output_write_at(int fd, s64 at, const u8 *bytes, u32 size, u32 *written);

// Writes the result's runs, read from `disk`, to a new file `name` below the
// output folder `out_dir` (usually the result's name, relative to the
// scan's folder) and cuts it to its size. The file is made
// through the safe join with `flags` (safe_path.h): no name leads outside
// the folder (SAFE_PATH_EXACT refuses one the join would have to change),
// and an existing file is never replaced: a second file of the same path
// gets a numbered name. `used` (may be null) receives the path written.
// The copy ends through finish_output: a file that is not written whole
// fails. A result the scan could not read whole (UNFORMAT_UNREAD) fails
// with no output made. SAVE_OK, or a SAVE_ failure noted for the copy
// tally; a failed save leaves no output.
int save_unformated_file(disk_handle *disk, const unformat_file *result, const char *out_dir, const char *name,
                         int flags, std::string *used);
