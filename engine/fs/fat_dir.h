// FAT12/16/32 directory reader: lists directories from their raw entries,
// deleted ones included, and finds a file's data along the FAT or, where the
// chain is gone, along free or consecutive clusters.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "engine/fs/cluster_owner.h"
#include "engine/fs/dir.h"

// Seconds added to FAT times (local time) to give UTC: the time-zone offset
// in force, summer time included, when a FAT reader was last opened.
extern int fat_time_offset;

// Opens a reader on the FAT boot sector at the partition's start: 0; -1 no
// FAT geometry there; DIR_OPEN_READ_FAILED the boot sector could not be read.
int dir_partition_fat_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity);
void dir_partition_fat_close(dir_data *reader);
// The first cluster a 32-byte directory entry names on a volume of `kind`
// (UP_FAT12, UP_FAT16, UP_FAT32), as on disk: its low word, and its high
// word only on FAT32 (elsewhere that word is another field). The caller
// judges the value against the volume (a FAT32 number's top four bits are
// reserved, a FAT12 one has twelve).
u32 fat_entry_first_cluster(const u8 *entry, u32 kind);
// Lists one directory; cluster 0 is the root.
file_entry *fat_read_dir(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 cluster);
// dir_data::list_flags bit of the FAT reader: the folder was found by
// sweeping free space, not through its parent, so its chain is not trusted:
// fat_read_dir reads its later clusters only while they hold entries a
// directory of the volume can hold (fat_entries_valid with the volume's
// limits), and lists none of its entries that the volume cannot hold.
// Where its chain is gone (a deleted folder), a long name its last cluster
// read ends inside of leads on to the next free cluster when that cluster
// holds the rest of the name and its short entry, which the name's checksum
// ties to it. After a format (read with the old folders' layout, or with
// the boot sector's where the format kept it) it goes on in the block of
// entries its writer took next (fat_reader_folder_segments).
constexpr u32 DIR_FAT_SWEPT = 0x100;
// dir_data::list_flags bit of the FAT reader: this copy reads with the
// layout the old folders showed (fat_reader_use_folder_layout), not with the
// boot sector's.
constexpr u32 DIR_FAT_FOLDER_LAYOUT = 0x200;
// Which of the old folders' layouts such a copy reads with, less one: a card
// formatted three times holds folders of two old layouts.
constexpr u32 DIR_FAT_LAYOUT_SHIFT = 12;
constexpr u32 DIR_FAT_LAYOUT_NUMBER = 0x3000;
constexpr u32 FAT_FOLDER_LAYOUTS_MAX = 4;
// The mark of a first cluster (file_entry::inode, fat_result::inode) that
// is numbered in the old folders' layout: a volume formatted over holds two
// generations of folders, and the same number names another place in each.
// The listings of a reader on that layout carry it; a reader on either
// layout reads and copies what it names from the right place.
// The first old layout's mark; the nth one's is n << 32.
constexpr u64 FAT_FOLDER_LAYOUT_INODE = 1ULL << 32;
constexpr u64 FAT_LAYOUT_MARKS = 0xFULL << 32;

// What a directory entry of a volume may name: its first cluster as the
// reader takes it (the low 12 or 16 bits on FAT12 and FAT16, all 32 on
// FAT32), 0 or from 2 to `last_cluster`, and a file size up to `max_size`.
struct fat_entry_limits {
  u32 cluster_mask;
  u32 last_cluster;
  u64 max_size;
  u32 cluster_size;  // 0 when not known
};
// The format's own limits for the FAT kind of `list_flags` (DIR_FAT12,
// DIR_FAT16, else FAT32), for entries of a volume whose geometry is unknown.
fat_entry_limits fat_format_limits(u32 list_flags);
// The limits of the FAT reader's volume: clusters and sizes within the data
// area that the partition holds. False when `reader` is not a FAT reader.
bool fat_entry_limits_of(const dir_data *reader, fat_entry_limits *limits);
// Turns raw 32-byte directory entries into a listing, "." and ".." included.
// Deleted entries only with DIR_LIST_DELETED. An entry whose name FAT does
// not allow, or that is empty or all spaces, is not listed; with `limits`,
// neither is a short entry that a directory of such a volume cannot hold
// (fat_valid_entry_run's rules), nor the long name it carries.
file_entry *fat_parse_dir_entries(const u8 *buffer, u32 size, u32 list_flags,
                                  const fat_entry_limits *limits = nullptr);
// The judgement of directory entries found by sweeping rather than through
// a parent: how many of the 32-byte entries from the start of `entries` (up
// to `size`) a FAT directory can hold, before the first that is not such an
// entry or that ends the directory (first byte 0). Such an entry has a
// first name byte that is neither a space nor a control byte (0xE5 and 0x05
// are markers), name bytes a short name allows ("." only in the "." and ".."
// entries), no reserved attribute bit, a first cluster and a size within
// `limits`, and a folder size of 0. A long-name part has a valid order byte
// (or 0xE5 when deleted), type and cluster 0; the parts of a live long name
// count down to 1 with one checksum, that of the short entry after them. A
// long name cut by the start or the end of `entries` is judged by the parts
// it holds there.
u32 fat_valid_entry_run(const u8 *entries, u32 size, const fat_entry_limits &limits);
// Whether every entry of `entries` up to the first free one (first byte 0),
// or up to `size`, is one a FAT directory can hold, and there is at least
// one.
bool fat_entries_valid(const u8 *entries, u32 size, const fat_entry_limits &limits);
// The judgement of a folder's first cluster found by sweeping, entry by
// entry: its "." and ".." entries are ones a directory can hold, and after
// them, up to the first free entry (or `size`), the entries it cannot hold
// (which its listing leaves out, given the same limits) are none, or fewer
// than the files and folders it can (each counted once, with its long
// name).
bool fat_folder_start_sound(const u8 *entries, u32 size, const fat_entry_limits &limits);

// Whether `size` bytes begin as a FAT folder's cluster begins: its "."
// entry, then its ".." entry, both of folders. No file's data begins so.
bool fat_begins_as_folder(const u8 *bytes, u32 size);

// Where a FAT volume's areas lie, in sectors of the volume counted from the
// partition start.
struct fat_layout {
  u32 kind;              // UP_FAT12, UP_FAT16 or UP_FAT32
  u32 bytes_per_sector;  // the boot sector's, whatever the layout
  u32 sectors_per_cluster;
  u64 data_start;    // first sector of cluster 2
  u64 root_start;    // FAT12/16: first sector of the root directory
  u64 root_sectors;  // FAT12/16: its length; 0 when there is none to read
  u32 root_cluster;  // FAT32: first cluster of the root directory
  // Taken from the old folders found on the volume rather than from its
  // boot sector: no allocation table belongs to it.
  bool from_folders;
  // The clusters of such a layout's volume when its own table numbers fewer
  // than the partition holds; 0: up to the partition's end.
  u64 clusters = 0;
};
// The layout the FAT reader reads the volume with; false when `reader` is
// not a FAT reader.
bool fat_reader_layout(const dir_data *reader, fat_layout *layout);
// Gives the FAT reader a layout that the old folders of a volume formatted
// over showed (its bytes per sector stay the boot sector's): this reader
// reads with it from then on (its clusters, root directory and FAT kind),
// its listings mark their inodes with FAT_FOLDER_LAYOUT_INODE, and since
// its allocation table is gone every cluster reads as free. The other
// copies of the reader keep the boot sector's layout, and read what a
// marked inode names with the one given last. Refused (false, the reader
// unchanged) unless the cluster size is a power of two up to 128 sectors,
// the data area holds at least one cluster inside the partition (and no more
// than `layout.clusters` when that is given) and leaves
// room before it for a boot sector and a table of its clusters
// (fat_layout_head_sectors), and the root directory lies whole between them
// and the data area (FAT12/16) or in it (FAT32).
bool fat_reader_use_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout);
// The same for one more old layout (an older generation's), after those
// given before, which stay: this reader reads with it, and its listings
// carry its own mark (n << 32 for the nth). Refused as well when
// FAT_FOLDER_LAYOUTS_MAX layouts were given.
bool fat_reader_add_folder_layout(dir_data *reader, const partition_rec *partition, const fat_layout &layout);
// Tells the reader's volume, after a format (read with the old folders'
// layout, or with the boot sector's where the format kept it), where
// blocks of directory entries that may be later clusters of folders lie
// (disk offsets; those that start no cluster of its layout are passed
// over): a folder found by sweeping goes on past its chain's end in the one
// of them that its writer took next, past the data of its files, when that
// cluster is free in the boot sector's table (see fat_read_dir). False when
// the reader reads no FAT volume.
bool fat_reader_folder_segments(dir_data *reader, const partition_rec *partition, const std::vector<u64> &offsets);
// Whether a folder found by sweeping, read with the reader's layout before
// it was given those blocks, ended with a full cluster where its chain is
// gone: given them, it may go on.
bool fat_reader_folder_cut(const dir_data *reader);
// The old folders' layout the reader's volume was given, whatever layout
// this copy reads with; false when none was given.
bool fat_reader_folder_layout(const dir_data *reader, fat_layout *layout);
// The fewest sectors a FAT volume of `clusters` clusters of `kind` holds
// before its cluster 2: its boot sector and one copy of its table.
u64 fat_layout_head_sectors(u32 kind, u64 clusters, u32 bytes_per_sector);
// The inode by which the listings of `reader` name `cluster`: marked when
// the reader reads with the old folders' layout; 0 (the root) stays 0.
u64 fat_reader_inode(const dir_data *reader, u64 cluster);
// Disk offset of the first byte of the cluster an inode names, in the
// layout it is numbered in (cluster 0: the root directory of the reader's
// layout); ~0 when the reader is not a FAT reader or has no such layout.
u64 fat_inode_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 inode);

// One bit per cluster of a volume, from cluster 0 to the last.
class cluster_bitmap {
 public:
  void reset(u32 last_cluster) { words_.assign(last_cluster / 64 + 1, 0); }
  bool has(u64 cluster) const {
    return cluster / 64 < words_.size() && ((words_[cluster / 64] >> (cluster % 64)) & 1) != 0;
  }
  void set(u64 cluster) {
    if (cluster / 64 < words_.size())
      words_[cluster / 64] |= 1ULL << (cluster % 64);
  }

 private:
  std::vector<u64> words_;
};

// Clusters of a volume kept as runs [first, end) in order, none touching
// another: what they cost is their number, however many clusters they span.
class cluster_runs {
 public:
  // Makes the runs anew from `runs` [first, end), in any order, overlapping
  // or not; an empty one is left out.
  void assign(std::vector<std::pair<u32, u32>> runs);
  bool has(u64 cluster) const;
  // How many runs are kept.
  size_t size() const { return runs_.size(); }

 private:
  std::vector<std::pair<u32, u32>> runs_;
};

// What the live tree of a FAT volume reaches, walked from the root down
// through entries that are not deleted: every cluster of the chains of its
// folders and files, and apart the first clusters of its folders.
struct fat_live_clusters {
  cluster_bitmap reached;
  cluster_bitmap folders;
};
// Walks the live tree once; false when `reader` is not a FAT reader. Each
// cluster is walked at most once: a chain ends at a cluster already reached
// (a loop, or two chains that join), at its end mark, or at a value that
// names no cluster of the volume.
bool fat_live_tree(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                   fat_live_clusters *live);
// Whether `cluster`, whose table entry no copy holds readable, belongs to
// a file now as the live files tell, the way the volume's own check
// rebuilds a table: 1 when a live folder's chain or a live file's chain, for
// the clusters its size needs, holds it; 0 when none does and the live tree
// was read whole (every folder and every link it needed); else -1. The
// tree is walked once per reader, when first asked. -1 too for a cluster
// outside the volume, a reader given the old folders' layout (it has no
// table) or one that is not a FAT reader.
int fat_live_cluster_state(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u32 cluster);
// A live file whose chain stops at a link that no copy of the table holds,
// short of the clusters its size needs: the last cluster the chain reached,
// and how many more the file holds somewhere.
struct fat_cut_chain {
  u32 last;
  u64 missing;
};
// The live files cut so, ordered by their last cluster, from the walk of
// fat_live_cluster_state (made when first asked); none for a reader
// fat_live_cluster_state does not answer.
std::vector<fat_cut_chain> fat_live_cut_chains(disk_handle *disk, const partition_rec *partition,
                                               const dir_data *reader);
// Whether a deleted entry of a live folder names `cluster` as its first: a
// file began there once, whatever holds it now.
bool fat_deleted_entry_starts(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                              u32 cluster);

// What the files of a reader's finished listing are known to hold, for the
// walks that guess (fat_claim_listing).
struct listing_claims {
  // Clusters another file holds: the first of every file with data, and the
  // whole run of a file whose data has no chain.
  cluster_runs held;
  // First clusters past which another deleted file's data goes on: that
  // file's walk along the free clusters came to one short of its size, so
  // the rest of its data lies in free clusters after it. exFAT only: a FAT
  // entry does not say whether its file lay in pieces, and a FAT listing
  // leaves this empty.
  cluster_bitmap contested;
  // Whose data the clusters that two files claim hold (decide_cluster_owners).
  cluster_owners owners;
};

// What the search for the later clusters of a deleted FAT or exFAT folder
// whose chain is gone knows of the folder read so far: where the data of
// the files its entries name lies, taken from each cluster's entries once,
// as the folder is read, so that a search costs the clusters it looks at,
// never the folder again. One per folder being read.
struct folder_growth {
  // The clusters [first, end) of the files' data, by first cluster; of the
  // runs that start at one cluster, the longest.
  std::map<u32, u32> runs;
  // Bytes of the folder whose entries were taken.
  size_t taken = 0;
  // FAT: an entry whose first byte is 0 ended the folder's entries; none
  // after it is taken.
  bool ended = false;
  // FAT: an entry taken is neither deleted nor a dot entry.
  bool live = false;
  // FAT: the cluster past the data of the files and folders the live
  // entries taken name; 0 when they name none.
  u64 live_end = 0;
  // FAT: the same for the deleted entries taken.
  u64 deleted_end = 0;

  void add_run(u32 first, u32 end) {
    u32 &longest = runs[first];
    if (end > longest)
      longest = end;
  }
};

// The free clusters a search for where a folder went on looks at: a few
// hundred, where the data of the files written while it grew lie.
constexpr u32 FOLDER_GROWTH_LOOKS = 256;

// How a reader looks at the clusters a folder may have gone on in.
struct folder_growth_look {
  u32 last_cluster;
  // The first cluster from `from` on that the folder may have gone on in:
  // free now (a reader passes over those it knows to hold another folder
  // or this one already); past last_cluster when there is none.
  u32 (*next_free)(void *context, u32 from);
  // Whether the folder goes on in `cluster`, read from the disk; false too
  // when it cannot be read.
  bool (*goes_on)(void *context, u32 cluster);
  void *context;
  // Free clusters looked at before the search gives up.
  u32 looks = FOLDER_GROWTH_LOOKS;
};

// The cluster a deleted folder went on in after `cluster`. Its writer took
// it after the data of the files the folder named by then: it is sought
// among the free clusters after `cluster` that are none of those files'
// data (`growth.runs`), the first one that goes on as the folder; a few
// hundred of them are looked at. 0 when none is found.
u32 folder_growth_next(const folder_growth &growth, u32 cluster, const folder_growth_look &look);

// Where a FAT or exFAT file's data lies, cluster by cluster. A reader embeds
// this record first in its own, keeps its own state beside it and fills the
// hooks; cluster_source_next walks it, the same way for both file systems.
struct cluster_source {
  u32 cluster_size;
  u32 last_cluster;  // highest valid cluster number; the first is 2
  u32 sector_size;   // for the log line only
  u32 first;         // the file's first cluster
  // How the walk goes on: along the table's chain, along the free clusters
  // (the chain of a deleted file is gone), along consecutive clusters where
  // a chain broke, or along the run of a file that has no chain (its
  // clusters follow one another, as its entry says: no guess).
  enum walk_mode : u8 { FOLLOW, FREE_SPACE, CONSECUTIVE, RUN } mode;
  // Whether a first cluster without a link means a deleted file whose chain
  // was cleared, so that its data goes on in the free clusters after it.
  bool chain_may_be_gone;
  // Whether the file's entry says its data lay in pieces when it was
  // written (a deleted exFAT file with a FAT chain: a writer gives a file
  // whose clusters follow one another no chain), so that the free clusters
  // after its first are not all its own.
  bool in_pieces;
  // A deleted file: a cluster of it is its own only while free. One that
  // belongs to a file now holds that file's data, whatever link leads to it.
  bool deleted;
  // Why the walk ended before the file's data did, set by the walk: another
  // file holds a cluster of the deleted file now (its data was
  // overwritten); a link of the table the walk needed could not be read;
  // or the guessed walk came to a cluster that
  // another file of the listing holds (`claims`).
  enum walk_end : u8 { RAN_OUT, OVERWRITTEN, UNREADABLE, CLAIMED } ended;
  // The cluster the walk came to and did not take when it ended early; 0
  // when it did not.
  u32 stopped_at;
  // The walk took a cluster whose state no source could tell (the
  // allocation table or bitmap and the live files cannot say there): the
  // data may be another file's now, so the copy is written but not
  // confirmed.
  bool unsure;
  // What the other files of the reader's listing are known to hold
  // (fat_claim_listing); null when nothing is known. A walk that guesses,
  // along free or consecutive clusters, goes as far as the decision on
  // their owners found it goes (`claim`), or, without a claim, takes no
  // cluster they hold; that of a file in pieces whose first cluster is
  // contested guesses nothing.
  const listing_claims *claims;
  // The decision on the file's own claim in `claims` (its verdict, whether
  // its guessed walk ends at a newer file); null when none was made.
  const owner_claim *claim;
  // Disk offset of the cluster's first byte; ~0 when it has none.
  u64 (*offset)(cluster_source *source, u32 cluster);
  // The table's link from the cluster into `*next`: the next cluster of its
  // chain, 0 for a free entry. False when the table cannot be read there.
  bool (*link)(cluster_source *source, u32 cluster, u32 *next);
  // 1 when the cluster belongs to a file now, 0 when it is free, -1 when
  // that cannot be told.
  int (*in_use)(cluster_source *source, u32 cluster);
};

// Whether the file's first cluster still holds its data: not when the file
// is deleted and another file holds that cluster now, or a newer file's
// claim overwrote it (`ended` then says so). Where whether another file
// holds it cannot be told it is taken, noting `unsure`. A walk starts here.
bool cluster_source_start(cluster_source *source);
// The cluster that holds the data after `cluster`, or 0 when there is none.
// Along the chain while its links are clusters of the volume; where the
// first cluster has no link and the chain may be gone, along the free
// clusters after it; where the chain breaks later, along consecutive
// clusters. A deleted file's walk never takes a cluster in use; one whose
// state cannot be told it takes, noting `unsure`, and such a first cluster
// whose link cannot be read either goes on along the free clusters as a
// cleared chain would; so does, noting `unsure`, the walk of a file that
// is not deleted from a first cluster whose chain may be gone (a file of a
// formatted volume's old tree) whose link and state no source tells. No
// other walk goes on past a link that cannot be read; a walk along free or
// consecutive clusters never takes a cluster of `claims`. Each ends there,
// saying why in `ended`.
u32 cluster_source_next(cluster_source *source, u32 cluster);

// The clusters of the entry's data: along the FAT; from a first cluster
// whose entry is free (a deleted file), along the free clusters after it;
// where the chain breaks later, along consecutive clusters. A deleted file
// whose first cluster's entry is not 0 has none left: a file holds it now.
// A file numbered in an old folders' layout, whose table is gone, is walked
// as a deleted one against what the volume holds now: the boot sector's
// layout's boot sector and tables, and the clusters its table (or, where
// that cannot be read, its live files) gives to files. The walk starts at
// entry->inode. Owned by the caller (free); null when the
// reader is not a FAT reader.
cluster_source *fat_file_clusters(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                                  const file_entry *entry);

struct fat_result_list;  // fat_results.h
// The decision on the claim of the listed file `entry`, whose first cluster
// is `first`, in `claims` (may be null); null when none was made.
const owner_claim *owner_claim_of(const listing_claims *claims, u32 first, const file_entry *entry);
// Records, once a listing is finished, what its files are known to hold,
// for the later copies of the reader (FAT or exFAT): the first cluster of
// every file with data, and the whole run of one whose data has no FAT
// chain when the volume holds that run; on exFAT also the first clusters
// that the walk of a deleted file with a chain came to short of its size
// (listing_claims). A walk that guesses (a chain gone or broken, the
// allocation table of a formatted volume) then never takes what they hold.
// False, and nothing recorded, when `reader` is neither a FAT nor an exFAT
// reader. The record is kept in the reader's own state until it is closed
// or given another layout; on a FAT reader given the old folders' layout,
// each layout records the files numbered in its clusters.
bool fat_claim_listing(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                       const fat_result_list *results);
// The clusters held by the files of a listing on a volume of clusters 2 to
// `last_cluster`, made anew in `held`; the readers' shared part of
// fat_claim_listing. Only the files whose first cluster carries `mark`
// (FAT_FOLDER_LAYOUT_INODE, or 0 for none) are numbered in these clusters.
// Costs the files' number, not their clusters.
void claim_listed_files(cluster_runs *held, u32 cluster_size, u32 last_cluster, const fat_result_list *results,
                        u64 mark = 0);

// Disk offset of a cluster's first byte (cluster 0: the root directory);
// ~0 when the reader is not a FAT reader.
u64 fat_cluster_to_offset(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u32 cluster);
// Cluster holding a disk offset; the first data cluster gives 0 (taken as
// the root). ~0 when the reader is not a FAT reader.
u32 fat_offset_to_cluster(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 offset);

// One block of a file allocation table, read on demand, for the FAT and
// exFAT readers. Where a sector of the first copy cannot be read, the same
// sector of the next copy answers, as the file system's own check reads it.
struct fat_table_cache {
  u64 table_offset;  // disk offset of the first copy's first byte
  u64 copy_bytes;    // length of one copy: the next starts that far on
  u32 copies;        // copies on the volume; 0 counts as 1
  u64 block_start;   // table offset of the block held
  u32 block_length;  // bytes of the block before the disk's end; 0 when none was read
  u8 unread;         // bit i: bytes [512 i, 512 i + 512) of the block, read from no copy
  u8 block[4096];
};
// The table's byte at `rel`; false when no copy of it can be read.
bool fat_table_byte(fat_table_cache *cache, disk_handle *disk, u64 rel, u8 *out);

// Unix seconds of a DOS date and time read as UTC, without any zone offset.
s64 dos_time_to_seconds(u16 time, u16 date);
// Checksum of an 11-byte short name, as long-name entries carry it.
u8 fat_short_name_checksum(const u8 *name);
// Seconds west of UTC in force now, summer time included.
int local_time_offset_now(void);
