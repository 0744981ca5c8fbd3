// The carver's shared records: file kinds and their table, per-kind
// counters, the signature registry, the carved-file record with its run list
// and the recogniser contract, with the functions of the registry, the shared
// recogniser routines, the custom signature file and the small services of
// the carver core.
#pragma once

#include <cstdio>
#include <ctime>
#include <vector>

#include "engine/common/types.h"

struct kind_stats;
struct file_recovery;
struct search_range;

// The recogniser contract.
//
// header_check: non-zero when `buffer` starts a file of the kind; on
// acceptance `found` has been reset with file_recovery_reset and filled. At
// least `buffer_size` bytes are readable from `buffer`, and the previous block
// lies just before it.
typedef int (*header_check_fn)(const u8 *buffer, u32 buffer_size, u32 safe_only,
                               const file_recovery *current, file_recovery *found);
// safe_only of a look at every sector for the starts a sector carver finds
// (the grid checks): no text by its content alone (SAFE_STARTS), unless a
// text begins there, after a character that no text goes on over
// (SAFE_STARTS_TEXT_BEGINS); a text in progress ends before it. 0: every
// start.
enum : u32 { SAFE_STARTS = 1, SAFE_STARTS_TEXT_BEGINS = 2 };
// data_check: `buffer` holds the previous and the new block (`buffer_size` =
// 2 x block size); 2 ends the file with this block, anything else goes on.
typedef int (*data_check_fn)(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// file_check: sets file_size to the accepted size (0 rejects the file).
typedef void (*file_check_fn)(file_recovery *rec);
// rename: renames the closed output file from its content.
typedef void (*rename_fn)(const char *path);
// register_checks: registers the kind's signatures with sig_check_register.
typedef void (*register_checks_fn)(kind_stats *stats);

// One file kind: a static, read-only descriptor per recogniser.
struct file_kind {
  const char *extension;    // "" for the custom, FAT-subdirectory and ext superblock rows
  const char *description;  // shown in the file-type dialog
  u64 min_header_distance;  // no header search while file_size <= this (0 = none)
  u64 max_filesize;         // 0 = no limit
  int recover;              // 1 = write the data to an output file while carving
  u32 enable_by_default;
  register_checks_fn register_checks;  // may be null
  // Its files have no signature: a block of its content starts one where the
  // file before it ended (plain text). Such a start right after a range the
  // pass could not read is likely the rest of a file that the range cut, so
  // it is not taken for a file read whole.
  bool start_needs_previous = false;
};

struct file_kind_entry {
  const file_kind *kind;  // null in the end row
  u32 enable;             // non-zero = carved
};

enum { FILE_KIND_COUNT = 238 };
// Default max_filesize: 2^41 - 1 bytes.
#define FILE_KIND_DEFAULT_MAX_SIZE 2199023255551ULL

// The 238 rows, then the end row {null, 0}. Every enable word starts at 0.
// Declared without its bound so that carver/kind.cpp's rows set it and its
// check against FILE_KIND_COUNT can fail.
extern file_kind_entry file_kind_list[];

// Per-kind counters: an array in file_kind_list order, one entry per enabled
// row, ended by an entry whose kind is null.
struct kind_stats {
  u32 not_recovered;  // headers found but not turned into a kept file
  u32 recovered;      // files kept
  const file_kind *kind;
};

// One registered signature. `bytes` belong to the registering recogniser.
struct sig_check {
  list_link list;
  const u8 *bytes;
  u32 length;  // 0 = no byte comparison
  u32 offset;  // from the start of a block
  header_check_fn header_check;
  kind_stats *stats;
};

// First level of the signature index: the signatures whose byte at `offset`
// is b sit in buckets[b]; bit b of `filled` says whether buckets[b] holds
// any, so that a byte no signature has there costs one look-up.
struct sig_index_block {
  list_link list;
  u32 offset;
  u64 filled[4];
  list_link buckets[256];  // lists of sig_check
};

// Sorted registration list (filled by sig_check_register, emptied by
// sig_index_build) and the index (sig_index_block, ascending offset).
extern list_link sig_check_list;
extern list_link sig_index;

// One contiguous run of a carved file on the disk.
struct file_run {
  list_link list;
  u64 start;
  u64 end;   // inclusive
  u32 data;  // 1 = the run holds file data
};

inline file_run *file_run_of(list_link *link) { return list_entry(link, file_run, list); }

// The file being carved.
struct file_recovery {
  char name[2048];           // path of the output file
  file_run location;         // first run; its links head the run list
  search_range *start_range;  // search range holding the header
  kind_stats *stats;         // null = no file in progress
  FILE *handle;              // temporary output file, or null
  time_t time;               // date found in the data (0 or all ones = none)
  u64 file_size;
  u64 size_on_disk;          // bytes taken from the disk, skipped blocks included
  const char *extension;
  u64 min_filesize;
  u64 offset_ok;
  u64 offset_error;          // first bad data found by a check (0 = none)
  u64 extra;                 // bytes kept after a footer
  u64 calculated_file_size;  // 0 = unknown
  data_check_fn data_check;
  file_check_fn file_check;
  rename_fn rename;
  u64 resume_offset;
  int resume_state;
  // The main pass looks for no new header while file_size is below this: a
  // recogniser that follows the file's own structure (a tar archive's member
  // headers) sets it, so that members are not taken for files of their own.
  // UINT64_MAX holds the search until the kind's data check sets it; a hold
  // that would end past the end of the partition holds nothing.
  u64 header_search_from;
  u32 blocksize;
  u32 flags;                 // recogniser-private bits
  u32 spare;                 // not reset
};

// --- Kind table and registry ---------------------------------------------

void file_kinds_enable_all(void);
void file_kinds_disable_all(void);
// Rows whose enable word is exactly 1.
u32 file_kinds_count_enabled(void);

// A job's own kind set: the rows of file_kind_list in their order with
// enable words of their own, then the end row. A job carves by its set and
// leaves the table alone.
using kind_set = std::vector<file_kind_entry>;
// Every row enabled (`enabled`) or none.
kind_set kind_set_make(bool enabled);
u32 kind_set_count_enabled(const kind_set &set);

// Ordering of signatures: negative when a goes first.
int sig_check_compare(const sig_check *a, const sig_check *b);
// Called only from register_checks functions; `bytes` are not copied.
void sig_check_register(u32 offset, const u8 *bytes, u32 length, header_check_fn header_check,
                        kind_stats *stats);
// New kind_stats array of the enabled rows (freed by the caller with free());
// registers their signatures and builds the index.
kind_stats *kind_stats_build(file_kind_entry *list);
// Moves every registered signature into sig_index; returns how many.
u32 sig_index_build(void);
// The kind_stats of the first signature whose header check accepts the
// block, or null. The caller sets found->stats to it.
kind_stats *sig_index_lookup(const u8 *block, u32 buffer_size, u32 safe_only,
                             const file_recovery *current, file_recovery *found);
// Asks the processor for the bytes of `block` that a look-up reads first
// (one per offset of the index), so that they are at hand when it comes.
void sig_index_prefetch(const u8 *block, u32 buffer_size);
// Frees every index block and signature (and any signature still waiting in
// sig_check_list).
void sig_index_free(void);

void file_recovery_reset(file_recovery *rec);

// Inserts `item` before the first element of the list that compares greater,
// else at the tail.
void list_insert_sorted(list_link *item, list_link *head,
                        int (*compare)(const list_link *a, const list_link *b));

// --- Shared recogniser routines -------------------------------------------

int data_check_calc_size(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_calc_size(file_recovery *rec);
void file_check_cap_size(file_recovery *rec);

// Position of the last occurrence of `needle` lying wholly before `end`, or
// 0 when none (or on a seek or read failure). `length` below 4096.
u64 file_rsearch(FILE *handle, u64 end, const u8 *needle, u32 length);
u64 file_rsearch_nocase(FILE *handle, u64 end, const u8 *needle, u32 length);
void file_search_footer(file_recovery *rec, const u8 *footer, u32 length, u32 extra);
void file_search_footer_nocase(file_recovery *rec, const u8 *footer, u32 length, u32 extra);
// allowed: bit 0 LF, bit 1 CR LF, bit 2 lone CR.
void footer_skip_newline(file_recovery *rec, u32 allowed);

// Renames `path`, adding text[start..text_end) after its base name.
void rename_from_content(const char *path, const u8 *text, int text_end, int start,
                         const char *new_ext, int keep_ext);
void rename_from_content_utf16(const char *path, const u8 *text, int text_end, int start,
                               const char *new_ext, int keep_ext);

// --- Core recognisers -------------------------------------------------------

void register_tar(kind_stats *stats);
int header_check_tar(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fatdir(kind_stats *stats);
int header_check_fatdir(const u8 *buffer, u32 buffer_size, u32 safe_only,
                        const file_recovery *current, file_recovery *found);

// --- Custom signature file -----------------------------------------------

struct custom_sig {
  char *extension;
  u8 *bytes;
  u32 length;
  u32 offset;
  custom_sig *next;
};

// Newest first.
extern custom_sig *custom_sig_list;

void register_custom(kind_stats *stats);
FILE *custom_sig_open_file(void);
const char *custom_sig_parse(kind_stats *stats, const char *text);
const char *custom_sig_parse_number(const char *text, u32 *value);
void custom_sig_add(char *extension, u32 offset, u8 *bytes, u32 length);
void custom_sig_free(void);
int header_check_custom(const u8 *buffer, u32 buffer_size, u32 safe_only,
                        const file_recovery *current, file_recovery *found);

// --- Run lists, report environment texts, JPEG decoder hooks ---------------

// Cuts the run list headed by `head` so that its data runs hold exactly
// `size` bytes; runs past that point are freed.
void file_runs_truncate(list_link *head, u64 size);
// Frees every run after the head and empties the list.
void file_runs_free(list_link *head);

const char *get_os_name(void);
const char *get_compiler_name(void);
const char *get_build_date(void);

void jpg_save_state_hook(void);
int jpg_restore_state_hook(void);

// --- Kind descriptors -------------------------------------------------------

// One file_kind_<key> per row of kind_list.h.
#define KIND_BUILT(key) extern const file_kind file_kind_##key;
#define KIND_TODO(key, extension, description, min_header_distance, max_filesize, recover, \
                  enable_by_default)                                                      \
  extern const file_kind file_kind_##key;
#include "carver/kind_list.h"
#undef KIND_BUILT
#undef KIND_TODO
