// The directories the listings reach from the root, live and deleted: the
// whole exFAT tree with its lost folders, and the FAT folders placed by the
// live tree.
#include "recover/fat_rebuild_internal.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/fs/exfat_dir.h"

using namespace fat_rebuild_internal;

namespace {

// The directories below `start` as the listings give them. First the live
// tree: live entries only, each first cluster taken once (`seen`). Then,
// when `with_deleted`, the deleted entry sets of every directory met,
// recursively, except those whose first cluster now belongs to a directory
// already met: their old contents are gone and what is there is the other
// directory's. Below a deleted directory everything counts as deleted.
std::vector<tree_dir> walk_dir_tree(disk_handle *disk, const partition_rec *partition, const dir_data *reader,
                                    const tree_dir &start, bool with_deleted, std::unordered_set<u64> *seen) {
  std::vector<tree_dir> dirs;
  dir_data dir = *reader;
  for (int phase = 0; phase < (with_deleted ? 2 : 1); phase++) {
    // Index -1 stands for `start`.
    for (long i = -1; i < static_cast<long>(dirs.size()); i++) {
      const tree_dir &at = i < 0 ? start : dirs[static_cast<size_t>(i)];
      const u64 cluster = at.cluster;
      const std::string path = at.path;
      const bool parent_deleted = at.deleted;
      const u64 parent = i < 0 && start.path.empty() ? 0 : cluster;
      if (phase == 0 && parent_deleted)
        continue;
      file_entry *first = dir.read_dir(disk, partition, &dir, cluster);
      if (i >= 0 && first != nullptr && strcmp(first->name, ".") == 0 && first->inode == cluster)
        dirs[static_cast<size_t>(i)].dot = true;
      for (const file_entry *e = first; e != nullptr; e = e->next) {
        if (!file_entry_is_dir(e) || dot_name(e->name) || e->inode < 2 || e->name[0] == '\0')
          continue;
        const bool deleted = parent_deleted || (e->status & FILE_STATUS_DELETED) != 0;
        if ((phase == 0) == deleted)
          continue;
        if (path.size() + 1 + strlen(e->name) >= PATH_ROOM || !seen->insert(e->inode).second)
          continue;
        dirs.push_back({e->inode, parent, path + "/" + e->name, deleted});
      }
      free_file_list(first);
    }
  }
  return dirs;
}

}  // namespace

namespace fat_rebuild_internal {

bool dot_name(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Every exFAT directory the tree reaches, deleted ones included, then the
// lost ones: folders whose clusters still hold deleted entry sets though no
// entry set names them any more, each as /LOSTDIR/DIRn with what lies below.
std::vector<tree_dir> exfat_dir_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader) {
  std::unordered_set<u64> seen;
  seen.insert(reader->current_inode);
  const tree_dir root = {reader->current_inode, 0, std::string(), false};
  std::vector<tree_dir> dirs = walk_dir_tree(disk, partition, reader, root, true, &seen);
  std::unordered_set<u64> known(seen);
  const std::vector<u32> lost = exfat_lost_dir_clusters(disk, partition, reader, known);
  // A lost folder named in another lost folder's listing is reached from it.
  const std::unordered_set<u64> lost_set(lost.begin(), lost.end());
  std::unordered_set<u64> named;
  dir_data dir = *reader;
  for (u32 cluster : lost) {
    file_entry *first = dir.read_dir(disk, partition, &dir, cluster);
    for (const file_entry *e = first; e != nullptr; e = e->next)
      if (file_entry_is_dir(e) && e->inode != cluster && lost_set.count(e->inode) != 0)
        named.insert(e->inode);
    free_file_list(first);
  }
  unsigned long number = 1;
  for (int pass = 0; pass < 2; pass++) {
    for (u32 cluster : lost) {
      // The second pass takes what only a loop of lost folders names.
      if ((pass == 0 && named.count(cluster) != 0) || !seen.insert(cluster).second)
        continue;
      const tree_dir top = {cluster, 0, "/LOSTDIR/DIR" + std::to_string(number++), true};
      dirs.push_back(top);
      for (tree_dir &d : walk_dir_tree(disk, partition, reader, top, true, &seen))
        dirs.push_back(std::move(d));
    }
  }
  return dirs;
}

// Places the FAT directories the tree reaches. A live one is that live
// directory, whatever a deleted entry that once had its cluster called it:
// it keeps its live path and only its deleted entries are results; one the
// sweep did not find is added. A deleted folder whose entry survives in a
// live one, and whose cluster still starts with its own "." entry, is added
// when the sweep did not find it.
void place_walked_dirs(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *all_dirs) {
  std::unordered_set<u64> seen;
  seen.insert(reader->current_inode);
  const tree_dir root = {reader->current_inode, 0, std::string(), false};
  for (const tree_dir &d : walk_dir_tree(disk, partition, reader, root, true, &seen)) {
    bool known = false;
    for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
      if (n->dir->current_inode != d.cluster)
        continue;
      known = true;
      // The recycle bin's folders keep the names and places its own
      // handling gave them.
      if (d.deleted || in_recycle_bin(n) || n->deleted == DIR_NODE_RECYCLE_ORPHAN ||
          d.path.find("$RECYCLE.BIN") != std::string::npos)
        continue;
      set_path(n->dir->current_dir, d.path);
      n->state = DIR_NODE_PLACED;
      n->deleted = DIR_NODE_LIVE;
    }
    if (known || (d.deleted && !d.dot))
      continue;
    dir_node_append(all_dirs, dir_node_new(reader, d.path.c_str(), d.cluster, DIR_NODE_PLACED,
                                           d.deleted ? DIR_NODE_DELETED : DIR_NODE_LIVE, d.parent));
  }
}

}  // namespace fat_rebuild_internal
