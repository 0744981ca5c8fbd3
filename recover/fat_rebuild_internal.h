// What the parts of the FAT and exFAT directory reconstruction share
// (fat_rebuild.cpp and the fat_rebuild_*.cpp files beside it): the shapes
// and helpers one part calls in another. Not for use outside recover/.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "recover/fat_rebuild.h"
#include "recover/fat_sweep.h"

namespace fat_rebuild_internal {

constexpr size_t PATH_ROOM = sizeof(dir_data::current_dir);  // 1023 bytes and the terminator

// fat_rebuild_nodes.cpp: the directory nodes.
// Copies `text` into a node's path, cut between UTF-8 characters.
void set_path(char *dst, const std::string &text);

// fat_rebuild_recycle.cpp: the recycle bin.
bool recycle_style_name(const char *name);
bool in_recycle_bin(const dir_node *node);
// Finds the recycle bin's folder, marks it and names its recycled folders.
void handle_recycle_bin(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *root_dirs,
                        dir_node *all_dirs);

// fat_rebuild_tree.cpp: the directories the listings reach from the root.
// A directory met on a walk down the listings from the root.
struct tree_dir {
  u64 cluster;
  u64 parent;  // 0 for the root's own sub-directories
  std::string path;
  bool deleted;      // its own entry, or one of its parents', is deleted
  bool dot = false;  // its listing starts with a "." entry naming its own cluster
};

bool dot_name(const char *name);
std::vector<tree_dir> exfat_dir_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader);
void place_walked_dirs(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *all_dirs);

// fat_rebuild_layouts.cpp: the layouts of the old folders after a format.
// A folder the sweep met at its first cluster: the sector it sits at,
// counted in the volume's sectors from the disk's start (a layout whose
// data area begins before the partition is one of another partition), and
// the clusters its "." and ".." entries name.
struct folder_place {
  u64 sector;
  u32 cluster;
  u32 parent;
};

// The folders the sweep met, and the partition's bounds in the same
// sectors: `first` its first sector, `end` the one after its last.
struct folder_places {
  std::vector<folder_place> places;
  u64 first = 0;
  u64 end = 0;
  u32 bytes_per_sector = 0;
};

// Where a layout puts its clusters on the disk: cluster 2 at disk byte
// `cluster2`, each `cluster_bytes` long, the last of them ending by disk
// byte `end`. All zero: no cluster.
struct cluster_grid {
  u64 cluster2 = 0;
  u64 cluster_bytes = 0;
  u64 end = 0;
};

folder_places places_met(const partition_rec *partition, const fat_sweep_record &record, u32 bytes_per_sector);
bool grid_puts(const cluster_grid &grid, u64 cluster, u64 offset);
bool grid_starts_cluster(const cluster_grid &grid, u64 offset);
cluster_grid reader_grid(const partition_rec *partition, const dir_data *reader);
u64 place_offset(const folder_places &met, const folder_place &place);
bool use_old_folder_layout(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                           dir_data *old_reader, bool *before, std::vector<cluster_grid> *taken);
void use_older_folder_layouts(disk_handle *disk, const partition_rec *partition, const fat_sweep_record &record,
                              const dir_data *boot, const dir_data &first, std::vector<cluster_grid> taken,
                              bool *before, std::vector<dir_data> *olds);

// fat_rebuild_blocks.cpp: the layout each swept block is read with.
dir_node *old_root_node(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        const fat_sweep_record &record);
std::vector<dir_data *> readers_of_blocks(disk_handle *disk, const partition_rec *partition,
                                          const fat_sweep_record &record, dir_data *boot,
                                          const std::vector<dir_data *> &olds,
                                          const std::map<u64, dir_data *> &roots, fat_formatted_layouts *layouts);
bool boot_segments_unproven(const partition_rec *partition, const fat_sweep_record &record, const dir_data *boot,
                            const std::vector<dir_data *> &readers);

}  // namespace fat_rebuild_internal
