// What the parts of the FAT directory reader share (fat_dir.cpp and the
// fat_*.cpp files beside it): the reader's state, the entry layout and the
// helpers one part calls in another. Not for use outside engine/fs.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "engine/fs/fat_dir.h"

namespace fat_dir_internal {

enum : u32 {
  ENTRY_SIZE = 32,
  ATTR_READ_ONLY = 0x01,
  ATTR_VOLUME = 0x08,
  ATTR_DIR = 0x10,
  ATTR_LONG_NAME = 0x0F,
  DELETED_MARK = 0xE5,
  // A live short name whose first byte really is 0xE5 (a double-byte lead
  // byte in code page 936) stores 0x05 there.
  KANJI_MARK = 0x05,
  LFN_UNITS = 13,
  LFN_MAX_PARTS = 20,
  // The FAT format's own limit: 65536 entries of 32 bytes per directory.
  DIR_MAX_BYTES = 65536 * 32,
};

// What the live files tell of the clusters whose table entries no copy of
// the table holds readable, as the volume's own check rebuilds a table:
// the clusters the live tree's folders and files hold, walked once when
// such an entry is first needed (fat_walk.cpp).
struct fat_live_files {
  cluster_bitmap used;
  // Every live folder was read whole and every link the live tree needed
  // was read: a cluster none of its folders and files holds is free.
  bool complete = true;
  // The live files whose chains stop at a link no copy holds, short of
  // their size, in the order walked.
  std::vector<fat_cut_chain> cut;
  // The first clusters that deleted entries of the live folders name.
  cluster_bitmap named_by_deleted;
};

// The stretches the searches for a free cluster passed: for each cluster a
// search started at, the free cluster it found (past the last cluster when
// none was), every cluster between the two in use.
struct free_cluster_runs {
  std::map<u32, u32> found;
};

struct fat_state {
  u8 boot[512];
  u32 kind;  // UP_FAT12, UP_FAT16 or UP_FAT32
  u32 bytes_per_sector;
  u32 sectors_per_cluster;
  u32 reserved;
  u32 fats;
  u32 sectors_per_fat;
  u32 root_cluster;
  u64 root_dir_sectors;
  u64 root_start;  // FAT12/16: first sector of the root directory
  u64 data_start;  // sectors from the partition start
  u64 total_sectors;  // the boot sector's
  u32 cluster_size;
  u32 last_cluster;  // highest valid cluster; the first is 2
  // False in the state of a layout that came from the old folders: the
  // allocation table on the volume is another layout's, and every cluster
  // reads as free.
  bool table_known;
  // One block of the FAT, read on demand.
  fat_table_cache table;
  // What the files of the finished listing hold (fat_claim_listing); null
  // until then.
  listing_claims *claims;
  // The boot sector's state: the first layout the old folders of a volume
  // formatted over showed, as a state of its own; an old folders' state:
  // the next such layout (an older generation's). Null when there is none.
  fat_state *folders;
  // 0 for the boot sector's layout, n for the nth of the old folders'.
  u32 layout;
  // What next_free_cluster found so far; null until its first search.
  free_cluster_runs *free_runs;
  // The clusters that blocks of entries the sweep met start
  // (fat_reader_folder_segments), in order, each once; null when none were
  // given.
  std::vector<u32> *segments;
  // A folder found by sweeping was read to the end of a full cluster, its
  // chain gone, before any such blocks were given: with them it may go on.
  bool folder_cut;
  // The boot sector's layout only: what the live files hold, for the
  // clusters whose table entries cannot be read; null until first needed.
  fat_live_files *live_files;
  // The clusters past their first that folders found by sweeping were read
  // on in, each holding entries this volume can hold; null until the first.
  std::set<u32> *later_folder_clusters;
  // The clusters of folders found by sweeping that were read and hold
  // their entries: the first, beginning as a folder (its "." and ".."
  // entries), and those in later_folder_clusters; null until the first.
  cluster_bitmap *folder_entry_clusters;
  // After a format: where the data of files lies that a folder's entries
  // in its next cluster named, when that cluster could not be read (from
  // past the data of the files listed to that cluster), as runs [first,
  // end); null until the first.
  std::vector<std::pair<u32, u32>> *unread_folders_data;
};

enum class step { next, again, end };

// The long name that precedes a short entry, as the parser found it.
struct long_name {
  bool present = false;
  u32 length = 0;  // units
  u16 units[LFN_MAX_PARTS * LFN_UNITS + 1];
};

// fat_dir.cpp: the reader's state and geometry.
// The state a reader reads with (see fat_dir.cpp); null for another reader.
fat_state *state_of(const dir_data *reader);
// The state that numbers `inode`, and its cluster.
fat_state *state_of_inode(const dir_data *reader, u64 inode, u64 *cluster);
// The list flags of a reader that reads with old folders' layout `n`.
u32 layout_list_flags(u32 list_flags, u32 n);
void free_state(fat_state *st);
// The listing flags for a FAT kind.
u32 list_flags_of(u32 kind);
// What the directory entries of the volume read with `st` may name.
fat_entry_limits limits_of(const fat_state *st);
// Whether a FAT value of `kind` marks the end of a chain.
bool end_of_chain(u32 kind, u32 value);
// Disk offset of `rel` bytes into the partition; false when it overflows.
bool partition_offset(const partition_rec *partition, u64 rel, u64 *offset);
bool cluster_offset(const fat_state *st, const partition_rec *partition, u32 cluster, u64 *offset);

// fat_table_cache.cpp: the allocation table.
// The FAT's entry for a cluster; false when no copy holds it readable.
bool fat_entry_read(fat_state *st, disk_handle *disk, u32 cluster, u32 *value);
// The same, an unreadable entry taken for 0.
u32 fat_entry(fat_state *st, disk_handle *disk, u32 cluster);

// fat_names.cpp: long names and short-name rules.
bool long_name_ends(const long_name &lfn);
// A deleted or live long name and the short entry after it, from `*pos`.
step collect_deleted_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn);
step collect_live_chain(const u8 *buffer, u32 size, u32 *pos, long_name *lfn);
u32 short_name_bytes(const u8 *name11, u8 *out);
void apply_case_flags(u8 *name11, u8 flags);
bool short_name_allowed(const u8 *e);
bool long_name_allowed(const u16 *units, u32 length);

// fat_folder_growth.cpp: a folder's later clusters.
// A folder's next cluster where its chain is gone (fat_read_dir), with what
// the search knows of the folder so far.
u32 cluster_going_on(fat_state *st, disk_handle *disk, const partition_rec *partition, const std::vector<u8> &folder,
                     u32 cluster, folder_growth *growth);
u32 cluster_going_on_after_files(const dir_data *reader, fat_state *st, disk_handle *disk,
                                 const partition_rec *partition, const std::vector<u8> &buffer, u32 cluster,
                                 folder_growth *growth);

}  // namespace fat_dir_internal
