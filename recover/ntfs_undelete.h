// NTFS deleted-file scan: free MFT records with their names, parent paths
// and recoverable share, recycle-bin names, and the undelete that writes a
// record's streams out cluster by cluster.
#pragma once

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"
#include "engine/fs/ntfs_device.h"

enum : s64 {
  RUN_HOLE = -1,        // sparse: reads as zeros
  RUN_NOT_MAPPED = -2,  // described by another record
};

struct mft_run {
  s64 vcn;
  s64 lcn;
  s64 length;  // clusters
};

struct mft_name_entry {
  mft_name_entry *next;
  const u8 *uname;  // UTF-16LE inside the record buffer
  u32 uname_len;    // code units
  u64 allocated_size;
  u64 data_size;
  u32 flags;
  s64 ctime;
  s64 mtime;
  s64 rtime;
  s64 atime;
  char *name;  // UTF-8, owned
  u32 name_type;
  u64 parent_ref;
  char *parent_path;  // owned, may be null
};

struct mft_data_entry {
  mft_data_entry *next;
  char *name;  // UTF-8, owned; null for the unnamed stream
  const u8 *uname;
  u32 uname_len;
  int resident;
  int compressed;
  int encrypted;
  u32 compression_unit;  // log2 of the clusters of a compression unit, as the attribute says
  u64 allocated_size;
  u64 data_size;
  u64 initialized_size;
  u64 cluster_count;  // highest VCN + 1
  mft_run *runs;      // owned, ends with a run of length 0; null when none
  u32 run_count;
  int percent;
  const u8 *value;  // resident value inside the record buffer
};

struct mft_file_info {
  u64 record;
  s64 date;
  mft_name_entry *names;
  mft_data_entry *data;
  char *pref_name;  // owned, may be null
  char *pref_path;  // owned, may be null
  u64 max_size;
  int attr_list;
  int directory;
  int in_use;
  u8 *buffer;  // owned copy of the record
  u32 buffer_size;
  u64 first_parent_ref;
};

struct recycle_entry {
  list_link list;
  char *r_name;
  char *former_path;
};

// Builds the picture of a record from its bytes (fix-ups already applied).
// `volume` (may be null) resolves parent paths; `cluster_size` sizes the
// unmapped tail of a run list. Null when the bytes are no MFT record.
mft_file_info *mft_info_from_bytes(ntfs_volume *volume, u64 record, const u8 *bytes, u32 size, u32 cluster_size,
                                   list_link *recycle);
// Whether the record bytes are an extension record: one whose base
// reference names another record, of which it holds attributes.
bool mft_extension_record(const u8 *bytes, u32 size);
mft_file_info *read_record(ntfs_volume *volume, u64 record, list_link *recycle);
void free_mft_file_info(mft_file_info *info);
int recoverable_percentage(mft_file_info *info, ntfs_volume *volume);
// Appends the result of one stream of a record to the list of `head`.
ntfs_file_node *ntfs_node_from_record(ntfs_file_node *head, const mft_file_info *info, const mft_data_entry *data);
void collect_recycle_bin_info(ntfs_volume *volume, list_link *recycle);
void free_recycle_list(list_link *recycle);
// The name of the result row of a record's stream: its path, its name and
// ":stream" for a named stream.
std::string row_name(const mft_file_info *info, const mft_data_entry *data);
// Writes every stream of a deleted record below the output folder
// `target`; 0 when all were written, -2 otherwise.
int undelete_inode(ntfs_volume *volume, u64 record, list_link *recycle, const char *target);
// Writes the streams of a deleted record whose row names are in `rows`
// (every stream when null), each on its own, so that one that fails leaves
// the others written. Each failure is counted in `failures` (may be null)
// under its reason; a record that cannot be read or holds nothing to give
// back fails every row asked for (one without `rows`). The number of
// failures; a stream written but unconfirmed counts among them, its path
// kept in the tally's list of those, and its row name in `apart_rows`
// (may be null).
int undelete_inode_rows(ntfs_volume *volume, u64 record, list_link *recycle, const std::set<std::string> *rows,
                        const char *target, copy_tally *failures, std::vector<std::string> *apart_rows = nullptr);

// Which disagreement between a stream's sizes and its run list earns the
// warning that the file could not be cut to its data size, once it was
// written whole.
enum class stream_check {
  record,  // the record's allocated size, its runs and its free clusters
  none,    // no warning: the run list only has to cover the data size
};

// Writes the stream `d` of `record` to the new file `relative` below
// `target`, dated as the record. True only when the file holds every byte
// of the stream's data size (a data size of 0 makes an empty file). A
// compressed stream is written decompressed, unit by unit. A size that
// cannot be true, encrypted clusters, a compression unit that cannot be
// decoded, a run list
// that cannot be decoded or that ends before the data size, and a failed
// read or write fail the stream with the reason noted (copy_failure.h); so
// does a cluster it would read that $Bitmap marks in use (another file
// holds it now: overwritten). A failed file is removed and nothing is made
// for a stream refused before its copy. A stream written whole has nothing
// noted, or COPY_WRITTEN_UNCONFIRMED when no source tells whether some of
// its clusters are still its own (census_owner; `files` says whose the
// record is): the file is kept, and its caller counts it apart from the
// recovered. `made` (may be null) receives the path of the file made below
// the target, as the safe join made it.
bool write_stream(ntfs_volume *volume, const mft_file_info *record, const mft_data_entry *d, const char *target,
                  const char *relative, stream_check check, census_files files, std::string *made = nullptr);
// Opens `reader` on the partition and lists its deleted files into `head`,
// until `stop` (may be null) is raised; the number of MFT records the walk
// could not read goes into `unread_records` (may be null). The opener's
// result: 0, -1 damaged, -2 not supported, DIR_OPEN_READ_FAILED unreadable.
int ntfs_deleted_scan(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *head,
                      int verbosity, const std::atomic<bool> *stop = nullptr, u64 *unread_records = nullptr);
// Writes the ticked results below `target`; the number written and
// confirmed. A row that fails is counted by reason in `failures` (may be
// null), as is one written but unconfirmed, whose path below `target` is
// kept in the tally's list of those. When `stop` (may
// be null) is raised, the copy ends after the record being written.
int ntfs_copy_selected_deleted(ntfs_file_node *head, dir_data *reader, const char *target,
                               copy_tally *failures = nullptr, const std::atomic<bool> *stop = nullptr);
