// Copy-out of the ticked FAT and exFAT results, the readers' copy routines,
// and the output-path operations every writer of recovered files shares:
// the name filter, folder creation, opening a new output and stamping its
// times.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"

// Copies every ticked result through the reader's copy_file (attached
// first when unset), below `target`, keeping its path. The number copied,
// or -1 when the list, the reader or its copy routine is missing.
// gProgressDone grows by one per ticked result; a file that fails is
// counted by reason in `failures` (may be null). When `stop` (may be null)
// is raised, the copy ends after the file being written. Neither the
// results nor the reader's fields change.
int copy_selected_files(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        const fat_result_list *results, const char *target, copy_tally *failures = nullptr,
                        const std::atomic<bool> *stop = nullptr);
// Copies one result the same way, ticked or not, counting no progress and
// no failure: the copy routine's result, or -1 without one.
int copy_fat_result(disk_handle *disk, const partition_rec *partition, dir_data *reader, const fat_result *result,
                    const char *target);

// Sets reader->copy_file, when unset, to the copy routine of the reader's
// file system below. False when it stays unset (a reader that is not open).
bool copy_out_attach(dir_data *reader);

// The readers' copy routines. Each writes the entry's data to
// target + folder + name (folder_path below) and dates it; a copy that
// fails leaves no output behind and notes why (copy_failure.h).
//
// FAT and exFAT: 0, or -1 when the output cannot be made or the data cannot
// be read or written whole.
int fat_copy(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
             const char *target, const char *folder, const char *name);
int exfat_copy(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
               const char *target, const char *folder, const char *name);
// NTFS: the data stream named after the last ':' of `name`, else the
// unnamed one. 0; -1 when it cannot be read or written whole, -3 without
// such a stream, -4 when the output cannot be made.
int ntfs_copy(disk_handle *disk, const partition_rec *partition, dir_data *reader, const file_entry *entry,
              const char *target, const char *folder, const char *name);
// The path below `target` of the file made at `used` (create_output's),
// from its '/'; `used` itself when it lies elsewhere.
std::string path_below(const char *target, const std::string &used);
// The path below the output folder of a file `name` in `folder`: the two
// joined by one '/' ("/" and "a.txt" give "/a.txt", "/Docs/" or "/Docs"
// and "a.txt" give "/Docs/a.txt").
std::string folder_path(const char *folder, const char *name);

// '_' for the characters Windows refuses in names, else the byte.
char filename_char_filter(char c);
// Copies at most `max` bytes of `src` through the filter, then drops
// trailing blanks and dots; "_" when only those were there. Returns the
// length of `dst`, which holds at least max + 1 bytes.
size_t filename_sanitize(char *dst, const char *src, size_t max);
// The whole text through filename_sanitize, keeping a ':' after a drive
// letter. Owned by the caller.
char *sanitized_copy(const char *text);

// Creates the folder base + path (base may be null) with its parents, below
// which no name from a disk can climb; a component the file system refuses
// is sanitised. Returns the path as made (owned), or null.
char *mkdir_local(const char *base, const char *path);
// Creates the folders of a file path (everything before its last '/').
void mkdir_parents(const char *path);
// Opens a new output file folder + path for writing, through the safe join
// (see safe_path.h): never outside `folder`, never over another file, a
// name the file system refuses tried again in its portable form. A failure
// is noted for the copy-failure tally. `used` receives the path used (or
// attempted).
FILE *create_output(const char *folder, const char *path, std::string *used);
// 1 when the times were set; 0 for a null path or a failure (logged).
int set_file_date(const char *path, s64 atime, s64 mtime);
// The same through an open file (flushed first, so that nothing written
// later moves the time); `path` only names it in the log.
int set_file_date(FILE *file, const char *path, s64 atime, s64 mtime);

// The end of a copy that must hold `size` bytes, written to `out` (made by
// create_output as `used`): the copy counts as written only when the file
// holds exactly `size` bytes, then it is closed and dated. Otherwise it is
// closed and removed and false returned, with the failure noted: a file of
// another length as data that could not be read whole, a failed close by
// its errno.
bool finish_output(FILE *out, const std::string &used, u64 size, s64 atime, s64 mtime);
// The same for a copy without a date of its own: the file keeps the time it
// was written.
bool finish_output(FILE *out, const std::string &used, u64 size);
// Closes `out` (may be null) and removes the failed output `used`.
void discard_output(FILE *out, const std::string &used);

struct cluster_source;

// The copy of one file entry by a cluster reader: creates the output
// target + path, writes entry->size bytes from the clusters the source
// gives from its first on, and dates it. A cluster that cannot be read
// whole, a failed write or data that runs out of clusters fails the copy
// (-1) and removes the output; so does a deleted file whose clusters
// another file holds now (noted as overwritten). A file written whole whose
// clusters the decision on their owner could not give it (OWNER_UNCONFIRMED)
// is kept and gives 1, noted as unconfirmed. `tag` names the reader in the
// log.
int copy_clusters_out(disk_handle *disk, const file_entry *entry, const char *target, const char *path,
                      cluster_source *source, const char *tag);
