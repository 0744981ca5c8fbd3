// The result list of a deep scan: one small node per file kept (size, date,
// disk runs, flags and its name in a compact form), saved later on demand.
//
// A disk can yield millions of carved files, so a node keeps no name buffer
// and no copy of the working record. A name of the carver's own form
// "<base>.<folder>/<letter><sector>.<extension>" is kept as its parts (the
// base and the extension shared by all results) and made again when asked
// for; any other name (one taken from the file's content or a directory
// entry) is kept once in a shared text pool.
//
//   for (const unformat_file *node = head->next; node; node = node->next) {
//     std::string name = unformat_file_name(node);
//     for (u32 i = 0; i < unformat_file_run_count(node); i++)
//       use(unformat_file_run(node, i));
//   }
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "carver/carver.h"

// One contiguous run of a kept file on the disk.
struct carved_run {
  u64 start;
  u64 end;   // inclusive
  u32 data;  // 1 = the run holds file data
};

// One deep-scan result. The list is linear: a head node without a file,
// then the results in the order the files were kept.
struct unformat_file {
  unformat_file *prev;
  unformat_file *next;
  u64 file_size;
  time_t time;        // date found in the data (0 or all ones = none)
  carved_run first;   // the first run
  carved_run *more;   // the further runs, in order; null when none
  const char *text;   // pooled: the folder base of a made name, or the whole name
  const char *extension;  // pooled extension of a made name; null for none
  u32 more_count;
  u32 folder;  // folder number of a made name
  u32 sector;  // first sector as written in a made name
  u32 flags;   // UNFORMAT_SELECTED, UNFORMAT_UNREAD
  char letter;     // first letter of a made name's last part
  u8 name_form;    // how `text` holds the name (results.cpp)
};

enum {
  UNFORMAT_SELECTED = 2,  // chosen by the user
  // The scan could not read a sector of the blocks it judged the file by:
  // the file may be cut there, or end only where the zeros it saw made it
  // seem to. It is listed with the size found, and its save fails.
  UNFORMAT_UNREAD = 4,
};

// An empty list: its head.
unformat_file *unformat_list_new(void);
// A node for the file in `rec`: its name, size, date and runs. The runs are
// `location` followed by the run list, or with `runs_in_list` only the run
// list (the brute-force pass keeps every run there).
unformat_file *new_unformat_file(const file_recovery *rec, bool runs_in_list = false);
void list_append_tail(unformat_file *head, unformat_file *node);
int unformat_list_count(const unformat_file *head);
int unformat_list_count_selected(const unformat_file *head);
// Frees every node and the head.
int unformat_list_free(unformat_file *head);
// Frees one node that is in no list.
void unformat_file_free(unformat_file *node);

// The result's name, e.g. "VeskDataRecover.1/f0000016.jpg".
std::string unformat_file_name(const unformat_file *node);
// The name into `out` of `size` bytes, cut to fit and always ended by a NUL
// (when size > 0); returns the name's whole length.
size_t unformat_file_name(const unformat_file *node, char *out, size_t size);
// Replaces the result's name.
void unformat_file_set_name(unformat_file *node, const char *name);
// Takes `prefix` off the front of every name that starts with it.
void unformat_list_strip_prefix(unformat_file *head, const char *prefix);

inline u64 unformat_file_size(const unformat_file *node) { return node->file_size; }
inline time_t unformat_file_time(const unformat_file *node) { return node->time; }
inline u32 unformat_file_run_count(const unformat_file *node) { return node->more_count + 1; }
// Run `index` (below unformat_file_run_count), the first run at 0.
inline const carved_run &unformat_file_run(const unformat_file *node, u32 index) {
  return index == 0 ? node->first : node->more[index - 1];
}
inline bool unformat_file_selected(const unformat_file *node) { return (node->flags & UNFORMAT_SELECTED) != 0; }
inline bool unformat_file_unread(const unformat_file *node) { return (node->flags & UNFORMAT_UNREAD) != 0; }
inline void unformat_file_select(unformat_file *node, bool selected) {
  node->flags = selected ? node->flags | UNFORMAT_SELECTED : node->flags & ~static_cast<u32>(UNFORMAT_SELECTED);
}
