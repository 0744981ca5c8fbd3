// The directory nodes of the reconstruction: their lists, the folders and
// files a node's listing gives, the merge of the folders listings name with
// those the sweep found, and the paths built from the root down.
#include "recover/fat_rebuild_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/common/charset.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/fat_dir.h"
#include "recover/result_names.h"

using namespace fat_rebuild_internal;

namespace fat_rebuild_internal {

// Copies `text` into a path buffer of PATH_ROOM bytes; a longer text is cut
// between UTF-8 characters.
void set_path(char *dst, const std::string &text) {
  const size_t n = utf8_cut(text, PATH_ROOM - 1);
  memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

}  // namespace fat_rebuild_internal

namespace {

bool ends_with_slash(const char *text) {
  const size_t n = strlen(text);
  return n > 0 && text[n - 1] == '/';
}

// The parent of each found folder, as its ".." entry gives it (the first
// folder found at a cluster counts).
class folder_parents {
 public:
  explicit folder_parents(const dir_node *all_dirs) {
    for (const dir_node *s = all_dirs->next; s != nullptr; s = s->next)
      parent_.emplace(s->dir->current_inode, s->parent);
  }
  // Whether a listing of folder `parent` that names folder `inode` closes a
  // cycle: `inode` is `parent` itself or a folder above it.
  bool closes_cycle(u64 parent, u64 inode) const {
    std::unordered_set<u64> met;
    for (u64 at = parent; at != 0 && met.insert(at).second;) {
      if (at == inode)
        return true;
      const auto up = parent_.find(at);
      if (up == parent_.end())
        break;
      at = up->second;
    }
    return false;
  }

 private:
  std::unordered_map<u64, u64> parent_;
};

}  // namespace

dir_node *dir_node_list_new(void) { return static_cast<dir_node *>(alloc_or_die(sizeof(dir_node))); }

dir_node *dir_node_new(const dir_data *reader, const char *name, u64 inode, int state, u32 deleted, u64 parent) {
  dir_node *node = static_cast<dir_node *>(alloc_or_die(sizeof(dir_node)));
  node->dir = static_cast<dir_data *>(alloc_or_die(sizeof(dir_data)));
  *node->dir = *reader;
  set_path(node->dir->current_dir, name);
  node->dir->current_inode = inode;
  node->state = state;
  node->deleted = deleted;
  node->parent = parent;
  return node;
}

int dir_node_append(dir_node *list, dir_node *node) {
  if (list == nullptr || node == nullptr)
    return -1;
  dir_node *last = list;
  while (last->next != nullptr)
    last = last->next;
  last->next = node;
  node->prev = last;
  node->next = nullptr;
  return 0;
}

int dir_node_unlink(dir_node *node) {
  if (node == nullptr || node->prev == nullptr)
    return -1;
  node->prev->next = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  return 0;
}

void dir_node_list_free(dir_node *list) {
  while (list != nullptr) {
    dir_node *next = list->next;
    free(list->dir);
    free(list);
    list = next;
  }
}

int list_subdirs_into_nodes(disk_handle *disk, const partition_rec *partition, dir_data *dir, dir_node *list) {
  if (dir == nullptr || list == nullptr || dir->read_dir == nullptr)
    return -1;
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  const bool in_segment = strstr(dir->current_dir, "DIR_SEG") != nullptr;
  for (file_entry *e = first; e != nullptr; e = e->next) {
    if (!file_entry_is_dir(e) || strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
      continue;
    std::string name = e->name;
    if (in_segment)
      name = std::string(dir->current_dir) + (ends_with_slash(dir->current_dir) ? "" : "/") + e->name;
    dir_node_append(list, dir_node_new(dir, name.c_str(), e->inode, DIR_NODE_LISTED, e->status & FILE_STATUS_DELETED,
                                       dir->current_inode));
  }
  free_file_list(first);
  return 0;
}

int collect_dir_files(disk_handle *disk, const partition_rec *partition, dir_node *node, fat_result_list *result_list,
                      int deleted_only, int report) {
  if (node == nullptr || node->dir == nullptr || node->dir->read_dir == nullptr || result_list == nullptr)
    return -1;
  dir_data *dir = node->dir;
  // A size past what the volume holds names no file.
  fat_entry_limits limits;
  const bool fat = fat_entry_limits_of(dir, &limits);
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  for (file_entry *e = first; e != nullptr; e = e->next) {
    if (file_entry_is_dir(e) || (fat && e->size > limits.max_size))
      continue;
    if (deleted_only && node->deleted == DIR_NODE_LIVE && (e->status & FILE_STATUS_DELETED) == 0)
      continue;
    if (!ends_with_slash(dir->current_dir))
      set_path(dir->current_dir, std::string(dir->current_dir) + "/");
    const std::string path = std::string(dir->current_dir) + e->name;
    if (report != COLLECT_QUIET) {
      const bool listed = report != COLLECT_REPORT_DELETED || node->deleted != DIR_NODE_LIVE ||
                          (e->status & FILE_STATUS_DELETED) != 0;
      // Judged by the path, as the list judges it. A swept folder's place
      // is learnt only at the end: a name that may be a recycle-bin record
      // in it is left to the count the scan settles on.
      const bool placed = node->state >= DIR_NODE_PLACED;
      if (listed && !result_name_hidden(path) && (placed || !recycle_record_name(e->name)))
        gFoundCount++;
      status_add_file(e->name);
    }
    fat_results_add(result_list, e, path);
  }
  free_file_list(first);
  return 0;
}

int merge_dir_node(dir_node *found, const dir_node *listed) {
  if (found == nullptr || listed == nullptr)
    return 1;
  if (found->state == DIR_NODE_PLACED || found->state == DIR_NODE_JOINED)
    return 1;
  const char *name = listed->dir->current_dir;
  if (found->state == DIR_NODE_NAMED && (strstr(name, ".tmp") != nullptr || strstr(name, "MSI") != nullptr ||
                                         strstr(name, "DIR_SEG") != nullptr || recycle_style_name(name)))
    return 1;
  memcpy(found->dir->current_dir, name, PATH_ROOM);
  found->state = DIR_NODE_NAMED;
  if (found->deleted == DIR_NODE_LIVE)
    found->deleted = listed->deleted;
  else
    found->deleted = DIR_NODE_DELETED;
  return 0;
}

int merge_dir_lists(dir_node *root_dirs, dir_node *all_dirs) {
  if (root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  const folder_parents parents(all_dirs);
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->state != DIR_NODE_LISTED)
      continue;
    for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
      if (s->dir->current_inode == r->dir->current_inode && !parents.closes_cycle(r->parent, s->dir->current_inode) &&
          merge_dir_node(s, r) == 0) {
        r->state = DIR_NODE_NAMED;
        break;
      }
    }
  }
  // A deleted FAT32 entry often lost the high half of its first cluster.
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    if (s->state != DIR_NODE_FOUND)
      continue;
    for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
      if (r->state == DIR_NODE_LISTED && (r->dir->current_inode & 0xFFFF) == (s->dir->current_inode & 0xFFFF) &&
          !parents.closes_cycle(r->parent, s->dir->current_inode) && merge_dir_node(s, r) == 0) {
        r->state = DIR_NODE_NAMED;
        break;
      }
    }
  }
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next)
    if (s->state == DIR_NODE_FOUND)
      s->state = DIR_NODE_NAMED;
  return 0;
}

int build_dir_paths(dir_node *all_dirs) {
  if (all_dirs == nullptr)
    return -1;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    if (n->parent == 0 && n->state == DIR_NODE_NAMED) {
      n->state = DIR_NODE_PLACED;
      if (n->dir->current_dir[0] != '/')
        set_path(n->dir->current_dir, std::string("/") + n->dir->current_dir);
    }
  }
  // Every pass turns at least one placed node into a joined one, and nodes
  // are placed only once, so the passes end.
  bool placed_any = true;
  while (placed_any) {
    placed_any = false;
    for (dir_node *p = all_dirs->next; p != nullptr; p = p->next) {
      if (p->state != DIR_NODE_PLACED)
        continue;
      placed_any = true;
      const char *path = p->dir->current_dir;
      for (dir_node *c = all_dirs->next; c != nullptr; c = c->next) {
        if (c->state != DIR_NODE_NAMED || c->parent != p->dir->current_inode)
          continue;
        const char *name = c->dir->current_dir;
        const bool slash = name[0] != '/' && !ends_with_slash(path);
        set_path(c->dir->current_dir, std::string(path) + (slash ? "/" : "") + name);
        c->state = DIR_NODE_PLACED;
        if (p->deleted == DIR_NODE_DELETED || p->deleted == DIR_NODE_RECYCLE_ORPHAN)
          c->deleted = DIR_NODE_DELETED;
      }
      p->state = DIR_NODE_JOINED;
    }
  }
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    if (n->state != DIR_NODE_NAMED)
      continue;
    const char *name = n->dir->current_dir;
    set_path(n->dir->current_dir, std::string("/LOSTDIR") + (name[0] == '/' ? "" : "/") + name);
  }
  return 0;
}

int resolve_dir_seg_paths(dir_node *all_dirs, fat_result_list *result_list) {
  if (all_dirs == nullptr || result_list == nullptr)
    return -1;
  for (dir_node *n = all_dirs->next; n != nullptr; n = n->next) {
    char *path = n->dir->current_dir;
    char *seg = strstr(path, "/DIR_SEG");
    if (seg == nullptr || seg == path)
      continue;
    char *word_end = strchr(seg + 1, '/');
    if (word_end == nullptr)
      continue;
    const std::string word(seg + 1, word_end);
    const std::string before(path, seg);
    const std::string own = "/" + word + "/";
    for (fat_result &r : result_list->items) {
      // `own` ends with '/' and a result's own name holds none: a path
      // that contains it contains it in its folder.
      if (strstr(fat_result_folder(&r), own.c_str()) == nullptr)
        continue;
      const std::string name = fat_result_path(&r);
      const size_t at = name.find(own);
      const std::string start = at == 0 ? before : name.substr(0, at);
      fat_result_set_path(result_list, &r, start + name.substr(at + 1 + word.size()));
    }
    set_path(path, before + word_end);
  }
  return 0;
}

int dump_dir_nodes(const dir_node *list, const char *path) {
  if (list == nullptr)
    return -1;
  FILE *out = path != nullptr ? fopen(path, "wt") : nullptr;
  if (out == nullptr)
    return -2;
  fprintf(out, "NAME\tPINODE\tINODE\tDELETED\tRENAMED\n");
  for (const dir_node *n = list->next; n != nullptr; n = n->next)
    fprintf(out, "%s\t%lx\t%lx\t%d\t%d\n", n->dir->current_dir, static_cast<unsigned long>(n->parent),
            static_cast<unsigned long>(n->dir->current_inode), static_cast<int>(n->deleted), n->state);
  fclose(out);
  return 0;
}
