// FAT and exFAT directory reconstruction: the two orders the scans run it
// in, after deletion and after a format, and the block size of the sweep.
#include "recover/fat_rebuild_internal.h"

#include <map>
#include <string>
#include <vector>

#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_dir.h"
#include "recover/content_owner.h"

using namespace fat_rebuild_internal;

namespace {

std::string dump_path(const char *folder, const char *name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + name;
}

// After the sweep, in either order of the rebuild: the sub-directories it
// listed go to the directories known by name.
void move_listed_nodes(dir_node *all_dirs, dir_node *root_dirs) {
  for (dir_node *n = all_dirs->next; n != nullptr;) {
    dir_node *next = n->next;
    if (n->state == DIR_NODE_LISTED) {
      dir_node_unlink(n);
      dir_node_append(root_dirs, n);
    }
    n = next;
  }
}

// The end of either order of the rebuild: the names kept by the recycle bin
// given back, the paths of directory segments resolved, and the lists freed.
// Returns the inodes of the folders listed, for the ownership decision.
std::vector<u64> finish_rebuild(disk_handle *disk, const partition_rec *partition, fat_result_list *result_list,
                                dir_node *root_dirs, dir_node *all_dirs) {
  dir_node *recycle = nullptr;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (in_recycle_bin(n))
      recycle = n;
  if (recycle != nullptr)
    recover_recycle_bin_names(disk, partition, recycle, result_list);
  resolve_dir_seg_paths(all_dirs, result_list);
  std::vector<u64> folders;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (n->dir != nullptr)
      folders.push_back(n->dir->current_inode);
  dir_node_list_free(root_dirs);
  dir_node_list_free(all_dirs);
  return folders;
}

// Where the sweep met blocks of entries that begin no folder: later
// clusters of folders, by disk offset.
std::vector<u64> segment_offsets(const fat_sweep_record &record) {
  std::vector<u64> offsets;
  for (const swept_block &b : record.blocks)
    if (b.segment)
      offsets.push_back(b.offset);
  return offsets;
}

}  // namespace

u32 fat_sweep_block_size(disk_handle *disk, const partition_rec *partition) {
  if (disk == nullptr || partition == nullptr)
    return 0;
  u8 boot[512];
  if (disk_read_at(disk, boot, sizeof(boot), partition->part_offset) != read_status::ok)
    return 0;
  // Clusters are counted in the volume's own sectors, whatever the disk's.
  const u32 sector_size = fat_sector_size(boot);
  return image_disk_sector_size_ok(sector_size) ? static_cast<u32>(boot[13]) * sector_size : 0;
}

int fat_rebuild_deleted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                        fat_result_list *result_list, const char *temp_folder, u32 block_size,
                        const std::atomic<bool> *stop) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || result_list == nullptr ||
      temp_folder == nullptr || reader->read_dir == nullptr)
    return -1;
  dir_node *root = dir_node_new(reader, "/", reader->current_inode, DIR_NODE_PLACED, DIR_NODE_LIVE, 0);
  // Every file of the root is taken, so that the sweep knows their
  // clusters; only the deleted ones are found.
  collect_dir_files(disk, partition, root, result_list, 0, COLLECT_REPORT_DELETED);
  set_path(root->dir->current_dir, "/");
  dir_node *root_dirs = dir_node_list_new();
  dir_node *all_dirs = dir_node_list_new();
  list_subdirs_into_nodes(disk, partition, root->dir, root_dirs);
  int sweep = 0;
  if (reader->read_dir == exfat_read_dir) {
    // exFAT directories have no "." and ".." entries for the sweep to find,
    // but every entry set names its folder: the tree is walked instead,
    // deleted folders whose entry sets survive included.
    // The files found are counted and shown as each folder is met.
    fat_result_list found;
    for (const tree_dir &d : exfat_dir_tree(disk, partition, reader)) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed))
        break;
      dir_node *node = dir_node_new(reader, d.path.c_str(), d.cluster, DIR_NODE_JOINED,
                                    d.deleted ? DIR_NODE_DELETED : DIR_NODE_LIVE, d.parent);
      dir_node_append(all_dirs, node);
      if (!in_recycle_bin(node))
        collect_dir_files(disk, partition, node, &found, 1, COLLECT_REPORT);
      fat_results_clear(&found);
    }
  } else {
    sweep = run_fat_dir_sweep(disk, partition, 0, temp_folder, 1, all_dirs, reader, result_list, block_size,
                              COLLECT_REPORT_DELETED, stop);
    move_listed_nodes(all_dirs, root_dirs);
    handle_recycle_bin(disk, partition, reader, root_dirs, all_dirs);
  }
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "2root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "2all_dir.txt").c_str());
  merge_dir_lists(root_dirs, all_dirs);
  if (reader->read_dir != exfat_read_dir)
    place_walked_dirs(disk, partition, reader, all_dirs);
  build_dir_paths(all_dirs);
  fat_results_clear(result_list);
  collect_dir_files(disk, partition, root, result_list, 1, COLLECT_QUIET);
  dir_node_list_free(root);
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (!in_recycle_bin(n))
      collect_dir_files(disk, partition, n, result_list, 1, COLLECT_QUIET);
  const std::vector<u64> folders = finish_rebuild(disk, partition, result_list, root_dirs, all_dirs);
  claim_listing_by_content(disk, partition, reader, result_list, folders);
  if (stop != nullptr && stop->load(std::memory_order_relaxed))
    return PASS_STOPPED;
  return sweep;
}

int fat_rebuild_formatted(disk_handle *disk, const partition_rec *partition, dir_data *reader,
                          fat_result_list *result_list, const char *temp_folder, const std::atomic<bool> *stop,
                          fat_formatted_layouts *layouts, const std::function<void()> &count_again) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || result_list == nullptr ||
      temp_folder == nullptr || reader->read_dir == nullptr)
    return -1;
  fat_formatted_layouts used;
  dir_node *root_dirs = dir_node_list_new();
  dir_node *all_dirs = dir_node_list_new();
  fat_sweep_record record;
  const int sweep = run_fat_dir_sweep(disk, partition, 0, temp_folder, 1, all_dirs, reader, result_list, 0,
                                      COLLECT_REPORT, stop, &record);
  const bool stopped = stop != nullptr && stop->load(std::memory_order_relaxed);
  // The walk read only the folders that the boot sector's layout puts where
  // they sit. When the others agree on the old layout, every folder met is
  // taken again with the layout it fits: a card used again after a format
  // holds folders of both. The old root directory comes first, so that the
  // walk knows its files.
  dir_data old_reader = *reader;
  std::vector<dir_data> older;
  older.reserve(FAT_FOLDER_LAYOUTS_MAX);
  std::vector<cluster_grid> refused;
  // The old root directories in the data areas are folders of their
  // layouts too, for the later clusters that follow them. The boot sector's
  // own root is none: its clusters are the live tree's, along its chain.
  std::map<u64, dir_data *> roots;
  if (sweep == 0 && !stopped &&
      use_old_folder_layout(disk, partition, record, &old_reader, &used.folders_before_partition, &refused)) {
    use_older_folder_layouts(disk, partition, record, reader, old_reader, refused, &used.folders_before_partition,
                             &older);
    std::vector<dir_data *> olds = {&old_reader};
    for (dir_data &r : older)
      olds.push_back(&r);
    dir_node_list_free(all_dirs);
    all_dirs = dir_node_list_new();
    if (count_again)
      count_again();
    const std::vector<u64> segments = segment_offsets(record);
    // Each old generation's root directory, when it names one of its
    // folders; the first generation's root is read under /, the older
    // ones' folders are placed by their own listings.
    for (dir_data *old : olds) {
      fat_reader_folder_segments(old, partition, segments);
      dir_node *root = old_root_node(disk, partition, old, record);
      if (root == nullptr)
        continue;
      roots[fat_cluster_to_offset(disk, partition, old, 0)] = old;
      if (old == &old_reader) {
        list_subdirs_into_nodes(disk, partition, root->dir, root_dirs);
        collect_dir_files(disk, partition, root, result_list, 0, COLLECT_REPORT);
      }
      dir_node_list_free(root);
    }
    roots.erase(~0ULL);
    retake_swept_blocks(disk, partition, record, all_dirs,
                        readers_of_blocks(disk, partition, record, reader, olds, roots, &used), result_list,
                        COLLECT_REPORT, stop);
  } else {
    const std::vector<dir_data *> readers = readers_of_blocks(disk, partition, record, reader, {}, {}, &used);
    // A format that kept the layout left the old folders where the boot
    // sector's layout reads them, their chains gone: a folder goes on in
    // the block of entries its writer took next, as on an old layout. When
    // the walk read one to the end of a full cluster, before it met the
    // blocks after it, the blocks are taken again to read the folders on.
    // The walk read the later clusters that the boot sector's layout
    // starts; those that go on from a folder it does not place are no
    // proven part of its folders: they are left out then.
    const std::vector<u64> segments = segment_offsets(record);
    const bool go_on =
        fat_reader_folder_cut(reader) && !segments.empty() && fat_reader_folder_segments(reader, partition, segments);
    if (sweep == 0 && !stopped && (go_on || boot_segments_unproven(partition, record, reader, readers))) {
      dir_node_list_free(all_dirs);
      all_dirs = dir_node_list_new();
      if (count_again)
        count_again();
      retake_swept_blocks(disk, partition, record, all_dirs, readers, result_list, COLLECT_REPORT, stop);
    }
  }
  if (layouts != nullptr)
    *layouts = used;
  move_listed_nodes(all_dirs, root_dirs);
  handle_recycle_bin(disk, partition, reader, root_dirs, all_dirs);
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "2F_root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "2F_all_dir.txt").c_str());
  merge_dir_lists(root_dirs, all_dirs);
  dump_dir_nodes(root_dirs, dump_path(temp_folder, "3F_root_dir.txt").c_str());
  dump_dir_nodes(all_dirs, dump_path(temp_folder, "3F_all_dir.txt").c_str());
  build_dir_paths(all_dirs);
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next)
    if (!in_recycle_bin(n))
      collect_dir_files(disk, partition, n, result_list, 0, COLLECT_QUIET);
  const std::vector<u64> folders = finish_rebuild(disk, partition, result_list, root_dirs, all_dirs);
  claim_listing_by_content(disk, partition, reader, result_list, folders);
  return sweep;
}
