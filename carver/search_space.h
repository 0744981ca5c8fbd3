// The carver's search space: an ordered circular list of disk byte ranges
// still to be examined, with the header and file-data marks the passes put
// on them, the cursor moves over it, the block-size guess made from the
// first headers, and the per-pass counts and log lines drawn from it.
#pragma once

#include <utility>
#include <vector>

#include "carver/carver.h"

struct carve_params;
struct unformat_file;

// One range of the search space. Ranges are ascending, do not overlap and
// have start <= end; a range with a kind mark has that header at its start.
struct search_range {
  list_link list;
  u64 start;
  u64 end;            // inclusive
  kind_stats *stats;  // kind of a header found at start; null = none
  u32 data;           // 1 = the main pass took these bytes as file data
};

inline search_range *search_range_of(list_link *link) { return list_entry(link, search_range, list); }
inline search_range *search_range_next(search_range *range) { return search_range_of(range->list.next); }
inline search_range *search_range_prev(search_range *range) { return search_range_of(range->list.prev); }

// The position of a pass: a range (the head means past the end) and a byte
// offset on the disk. A cursor at the head reads offset 0.
struct space_cursor {
  search_range *range;
  u64 offset;
};

// Makes `head` an empty search space whose own fields stay 0.
void search_space_reset(search_range *head);
// Cuts `range` before `offset` (start < offset <= end) and links the part
// from `offset` on, with the given mark and data flag, after it.
search_range *search_range_split(search_range *range, u64 offset, kind_stats *stats, u32 data);
void search_space_init(search_range *head, const disk_handle *disk, const partition_rec *partition);
// Makes the space the bytes [start, end] (inclusive), wherever the disk
// ends: what a volume's own tables say of it, cut short or not.
void search_space_init_bytes(search_range *head, u64 start, u64 end);
void search_space_free(search_range *head);

// Cuts the allocated clusters of the partition's file system out of the
// space (FAT12/16/32, exFAT, NTFS) and returns the cluster size in bytes, or
// 0 for any other file system. Where the map cannot be read, or cannot be
// the volume's, its next copy (FAT) or the live files tell; clusters no
// source tells stay in the space, and set `*unknown` (may be null) when
// files in use may lie in them (not where only an NTFS volume's own
// records could not be read). The three removers come with the used-space
// removal module.
u32 remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head,
                      bool *unknown = nullptr);
// Whether the partition's file system keeps a map of its free space that
// remove_used_space reads: when it returns 0 for such a one, the map could
// not be read, and the space still holds the used clusters.
bool has_free_space_map(const partition_rec *partition);
u32 fat_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head,
                          bool *unknown = nullptr);
u32 exfat_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head,
                            bool *unknown = nullptr);
u32 ntfs_remove_used_space(disk_handle *disk, const partition_rec *partition, search_range *head,
                           bool *unknown = nullptr);

// Puts the bytes from `start` back into the space, as a range of their own
// without marks, up to `end` or to the first byte a range holds, whichever
// comes first.
void search_space_give_back(search_range *head, u64 start, u64 end);
// Removes the bytes [start, end]. With a cursor, a cursor that pointed into
// the removed bytes ends up at the first byte after them.
void search_space_delete(search_range *head, u64 start, u64 end);
void search_space_delete_aux(search_range *head, u64 start, u64 end, space_cursor *cursor);

// Marks a header found at `offset`, splitting `range` when the offset lies
// inside it; returns the range that starts at the offset (or `range`
// unchanged when the offset is outside it).
search_range *search_space_mark_found(search_range *range, u64 offset, kind_stats *stats);
// Records the header of a rejected file in the space.
void search_space_mark_header(const file_recovery *rec, search_range *head);
// Cuts a kept file's runs, widened to whole blocks, out of the space.
void search_space_remove_file(const file_recovery *rec, search_range *head, space_cursor *cursor, u32 blocksize);
// Cuts the ranges a kept file used, walking from rec->start_range, and
// returns the range where the walk stopped.
search_range *search_space_consume_file(search_range *head, const file_recovery *rec, u32 sector_size, u32 blocksize);
// The walk behind search_space_consume_file: it stops once `stop_size` bytes
// of file data were removed, and never takes more than file_size rounded up
// to a block.
search_range *search_space_consume(search_range *head, const file_recovery *rec, u32 sector_size, u32 blocksize,
                                   u64 stop_size);
// Gives the bytes from a rejected file's first bad block on back to the
// search: returns the range that now starts at that block, or null.
search_range *search_space_seek_error(search_range *head, const file_recovery *rec, u32 blocksize);

// First range holding `offset`, or the head.
search_range *search_space_find(search_range *head, u64 offset);
// Where a pass begins: the session's resume offset when set (the cursor
// range then becomes the range holding it), else the cursor range's start.
u64 next_start_offset(const carve_params *params, search_range **cursor_range, search_range *head);
void search_space_next_node(search_range *head, space_cursor *cursor);
void search_space_advance(search_range *head, space_cursor *cursor, u64 n);
// Steps back over at most ten ranges (less than 1 GiB in all) to the nearest
// one with a header mark; 0 when found (the cursor is at its start), else -1.
int search_space_back_to_header(search_range *head, space_cursor *cursor);
search_range *search_space_next_header(search_range *from, search_range *head);
// Frees every range more than 10000 positions before `range`.
void search_space_trim(search_range *head, search_range *range);

// Block size (a power of two from 65536 down to sector_size) and block
// offset that put every marked range on one grid.
u32 guess_block_size(search_range *head, u32 sector_size, u64 *out_offset);
// Blocks `block` bytes apart through the disk offset `offset` (below
// `block`); a block size of 0 is no grid.
struct block_grid {
  u32 block;
  u64 offset;
};

inline bool block_grid_holds(const block_grid &grid, u64 at) { return at % grid.block == grid.offset; }
// How far `at` lies past the grid's last point at or before it.
inline u64 block_grid_into(const block_grid &grid, u64 at) {
  return (at % grid.block + grid.block - grid.offset) % grid.block;
}

// What a main pass walking the grid `walked` (coarser than the sector)
// notes of the file starts it meets between its points: on a card that
// another format left its files on, and that was used since, the old files
// may start there only after the head of the free space, which the new files
// on the new grid fill.
struct grid_probe {
  block_grid walked;
  u32 sector_size;
  std::vector<u64> starts;  // disk offsets, in the order met
  // Where the pass took blocks for files it lists nowhere (a FAT folder's
  // cluster), which start a block each.
  std::vector<u64> unlisted;
  // One start between the points is no proof of another grid (a few bytes
  // inside a file of no known kind may look like a header): the sectors
  // around it are walked first (local), from `local_from` (the start of the
  // file in progress there, else the block holding the start `anchor`) to
  // the walked grid's first point past it where no file begun up to it is in
  // progress. Only a start from which such a walk kept a file its kind's
  // checks ended (`proof`) sends the whole space over every sector; else the
  // grid walk goes on.
  bool local;
  // Starts off the grid that the grid check's sample met, ascending: each is
  // walked around when the walk on the grid reaches its block.
  std::vector<u64> sampled;
  u64 local_from;
  u64 anchor;
  bool proof;
  // The sectors walked around starts so far (first and last byte): a walk on
  // the grid that goes back to a header before them meets no start there
  // again.
  std::vector<std::pair<u64, u64>> walked_around;
  // Sectors such walks went over that lie before a range's first point of
  // the grid, left out of the space when the grid walk goes on (first and
  // last byte): a walk on every sector takes them back.
  std::vector<std::pair<u64, u64>> set_aside;
  // The last result kept before the first walk on this grid; null: none.
  const unformat_file *kept_before;
};

// Moves every range's start up to the grid offset + k * blocksize; ranges
// that become empty are dropped.
void search_space_align(u32 blocksize, search_range *head, u64 offset);

void kind_stats_count_unrecovered(kind_stats *stats, search_range *head);
int kind_stats_compare(const kind_stats *a, const kind_stats *b);
void log_kind_stats(const kind_stats *stats);
void log_search_space_summary(search_range *head, const search_range *cursor_range, u32 sector_size, int keep_bad_files,
                              int verbose);
