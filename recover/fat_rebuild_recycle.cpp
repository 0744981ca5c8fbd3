// The recycle bin in the reconstruction: its folder found by name or by
// the names of its folders, recycled folders and files given their former
// names from the bin's information records.
#include "recover/fat_rebuild_internal.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/common/charset.h"
#include "engine/disk/read_at.h"
#include "engine/fs/fat_dir.h"

using namespace fat_rebuild_internal;

namespace {

constexpr u32 RECYCLE_PATH_START = 24;

// Reads a recycle-bin information record from a file's first cluster.
bool read_recycle_info(disk_handle *disk, const partition_rec *partition, const dir_data *reader, u64 cluster,
                       u8 *record) {
  // Cluster 0 would name the root directory, and FAT clusters have 28 bits.
  const u64 number = cluster & ~FAT_LAYOUT_MARKS;
  // The range test uses the number with the layout marks masked off, but `fat_inode_offset` still
  // receives the cluster value as given.
  if (number < 2 || number > 0x0FFFFFFF)
    return false;
  const u64 offset = fat_inode_offset(disk, partition, reader, cluster);
  // False when the cluster has no disk offset (~0) or the read fails; callers then never look at
  // `record`.
  return offset != ~0ULL && disk_read_at(disk, record, RECYCLE_INFO_SIZE, offset) == read_status::ok;
}

// The UTF-16LE text of the record from byte `from` to its end, with '\'
// turned into '/'.
std::string record_text(const u8 *record, u32 from) {
  // An empty result makes `name_dir_from_recycle_info` give up on the record.
  if (from >= RECYCLE_INFO_SIZE)
    return std::string();
  char text[PATH_ROOM];
  text_from_utf16le(text, sizeof(text), record + from, (RECYCLE_INFO_SIZE - from) / 2);
  for (char *p = text; *p != '\0'; p++)
    if (*p == '\\')
      *p = '/';
  return text;
}

// Linear search over the results; the first entry with that first cluster wins, null when none has
// it.
fat_result *find_by_inode(fat_result_list *results, u64 inode) {
  for (fat_result &r : results->items)
    if (r.inode == inode)
      return &r;
  return nullptr;
}

}  // namespace

namespace fat_rebuild_internal {

// Exactly seven characters with a leading underscore: "_ABCDEF" passes, "_ABC" and "_ABCDEF.DOC"
// do not.
bool recycle_style_name(const char *name) { return strlen(name) == 7 && name[0] == '_'; }

// A substring test, so any path below the bin, such as "/$RECYCLE.BIN/x", counts as inside it.
bool in_recycle_bin(const dir_node *node) { return strstr(node->dir->current_dir, "$RECYCLE.BIN") != nullptr; }

// Finds the bin, then gives its nodes the bin's path and moves its children out, then names the
// recycle-style folders from their information records.
void handle_recycle_bin(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *root_dirs,
                        dir_node *all_dirs) {
  const long cluster = find_recycle_bin_cluster(disk, partition, reader, root_dirs, all_dirs);
  // Both -1 (missing arguments) and 0 (no bin found) stop here.
  if (cluster <= 0)
    return;
  mark_recycle_bin_dir(static_cast<u64>(cluster), root_dirs, all_dirs);
  rename_recycled_dirs(disk, partition, static_cast<u64>(cluster), reader, root_dirs, all_dirs);
}

}  // namespace fat_rebuild_internal

// Returns 1 only when `cluster` is a top-level folder in `all_dirs` and has at least one child in
// `root_dirs`, all of them recycle-style names; a single other child gives 0.
int has_recycle_style_children(const dir_node *root_dirs, const dir_node *all_dirs, u64 cluster) {
  if (cluster == 0 || root_dirs == nullptr || all_dirs == nullptr)
    return 0;
  bool top_level = false;
  for (const dir_node *s = all_dirs->next; s != nullptr && !top_level; s = s->next)
    top_level = s->dir->current_inode == cluster && s->parent == 0;
  if (!top_level)
    return 0;
  int children = 0;
  for (const dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->parent != cluster)
      continue;
    if (!recycle_style_name(r->dir->current_dir))
      return 0;
    children++;
  }
  return children > 0;
}

// Returns the bin's cluster as a long: first a top-level folder named "$RECYCLE.BIN", else a
// folder whose children look like recycled ones; -1 on missing arguments, 0 when neither is found.
long find_recycle_bin_cluster(disk_handle *disk, const partition_rec *partition, dir_data *reader, dir_node *root_dirs,
                              dir_node *all_dirs) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next)
    if (strcmp(r->dir->current_dir, "$RECYCLE.BIN") == 0 && r->parent == 0)
      return static_cast<long>(r->dir->current_inode);
  // For each folder present in both lists under the same first cluster, the parent recorded in
  // `root_dirs` is tried first, then a different parent from `all_dirs`.
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
      if (r->dir->current_inode != s->dir->current_inode)
        continue;
      if (has_recycle_style_children(root_dirs, all_dirs, r->parent))
        return r->parent;
      if (s->parent != r->parent && has_recycle_style_children(root_dirs, all_dirs, s->parent))
        return s->parent;
    }
  }
  return 0;
}

// Gives every node at the bin's cluster the path "/$RECYCLE.BIN". Each of the bin's children takes
// the first other parent `root_dirs` gives its cluster; otherwise it goes to the top level as
// `DIR_NODE_RECYCLE_ORPHAN`, which `place_walked_dirs` then leaves alone.
int mark_recycle_bin_dir(u64 cluster, dir_node *root_dirs, dir_node *all_dirs) {
  if (root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  for (dir_node *s = all_dirs->next; s != nullptr; s = s->next) {
    if (s->dir->current_inode == cluster) {
      set_path(s->dir->current_dir, "/$RECYCLE.BIN");
      s->state = DIR_NODE_PLACED;
    }
  }
  for (dir_node *c = all_dirs->next; c != nullptr; c = c->next) {
    if (c->parent != cluster)
      continue;
    bool placed = false;
    for (dir_node *r = root_dirs->next; r != nullptr && !placed; r = r->next) {
      if (r->dir->current_inode == c->dir->current_inode && r->parent != cluster) {
        c->parent = r->parent;
        placed = true;
      }
    }
    if (!placed) {
      c->parent = 0;
      c->deleted = DIR_NODE_RECYCLE_ORPHAN;
    }
  }
  return 0;
}

// Reads the bin's listing through the bin's own node. For each recycle-style folder under the bin,
// the non-directory entry with exactly the same name supplies the cluster of its information
// record. Returns -1 when the bin node or its listing is missing.
int rename_recycled_dirs(disk_handle *disk, const partition_rec *partition, u64 cluster, dir_data *reader,
                         dir_node *root_dirs, dir_node *all_dirs) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || all_dirs == nullptr)
    return -1;
  dir_node *bin = all_dirs->next;
  while (bin != nullptr && bin->dir->current_inode != cluster)
    bin = bin->next;
  if (bin == nullptr)
    return -1;
  file_entry *listing = bin->dir->read_dir(disk, partition, bin->dir, cluster);
  if (listing == nullptr)
    return -1;
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next) {
    if (r->parent != cluster || !recycle_style_name(r->dir->current_dir))
      continue;
    const file_entry *info = listing;
    while (info != nullptr && (file_entry_is_dir(info) || strcmp(info->name, r->dir->current_dir) != 0))
      info = info->next;
    if (info != nullptr &&
        name_dir_from_recycle_info(disk, partition, info->inode, reader, root_dirs, r) != 0)
      r->state = DIR_NODE_PLACED;
  }
  // The listing is freed once, after every folder has been matched against it.
  free_file_list(listing);
  return 0;
}

// The path is UTF-16LE: a '\\' is a whole code unit, never the byte 0x5C
// inside a character such as U+4F5C or U+5C0F.
u32 recycle_info_last_backslash(const u8 *record) {
  // Walks backwards over whole code units, so the last '\' wins: in "C:\a\Doc" it returns the
  // offset of the '\' before "Doc". Any match lies at offset 24 or beyond, so 0 can only mean that
  // none was found.
  for (u32 i = RECYCLE_INFO_SIZE - 2; i >= RECYCLE_PATH_START; i -= 2)
    if (record[i] == '\\' && record[i + 1] == 0)
      return i;
  return 0;
}

int recycle_info_path_valid(const u8 *record) {
  if (record == nullptr)
    return 0;
  // The drive letter is read as a little-endian code unit and must be 'A'..'Z', followed by ':'
  // and '\'.
  const u16 drive = static_cast<u16>(record[24] | record[25] << 8);
  if (drive < 'A' || drive > 'Z' || record[26] != ':' || record[27] != 0 || record[28] != '\\' || record[29] != 0)
    return 0;
  // Rejects any code unit whose low byte is zero but whose high byte is not, such as U+0100.
  for (u32 i = RECYCLE_PATH_START; i < RECYCLE_INFO_SIZE; i += 2)
    if (record[i] == 0 && record[i + 1] != 0)
      return 0;
  return 1;
}

// Names `target` from the text after the last '\' in the record at `info_cluster`. Every other
// `root_dirs` node with the same first cluster gets the same name. Returns 0 on success, -1
// otherwise.
int name_dir_from_recycle_info(disk_handle *disk, const partition_rec *partition, u64 info_cluster, dir_data *reader,
                               dir_node *root_dirs, dir_node *target) {
  if (disk == nullptr || partition == nullptr || reader == nullptr || root_dirs == nullptr || target == nullptr)
    return -1;
  u8 record[RECYCLE_INFO_SIZE];
  if (!read_recycle_info(disk, partition, reader, info_cluster, record))
    return -1;
  const u32 backslash = recycle_info_last_backslash(record);
  if (backslash == 0 || !recycle_info_path_valid(record))
    return -1;
  const std::string name = record_text(record, backslash + 2);
  if (name.empty())
    return -1;
  set_path(target->dir->current_dir, name);
  for (dir_node *r = root_dirs->next; r != nullptr; r = r->next)
    if (r != target && r->dir->current_inode == target->dir->current_inode)
      set_path(r->dir->current_dir, name);
  return 0;
}

// Pairs each data file in the bin's listing with its information record and gives it its former
// path. Returns -1 on missing arguments or an unreadable listing, -2 when the node is not in the
// bin, and 0 otherwise.
int recover_recycle_bin_names(disk_handle *disk, const partition_rec *partition, dir_node *recycle_node,
                              fat_result_list *result_list) {
  if (disk == nullptr || partition == nullptr || recycle_node == nullptr || result_list == nullptr)
    return -1;
  if (!in_recycle_bin(recycle_node))
    return -2;
  dir_data *dir = recycle_node->dir;
  file_entry *first = dir->read_dir(disk, partition, dir, dir->current_inode);
  if (first == nullptr)
    return -1;
  std::vector<file_entry *> entries;
  for (file_entry *e = first; e != nullptr; e = e->next)
    entries.push_back(e);
  // The listing's first entry never becomes `a`; it cannot be `b` either, because `j` starts after
  // `i`.
  size_t i = 1;
  while (i < entries.size()) {
    file_entry *a = entries[i];
    const char *dot = strchr(a->name, '.');
    // A candidate has its first '.' at index 7, as in "_ABCDEF.DOC", and is not a directory.
    if (file_entry_is_dir(a) || dot == nullptr || dot - a->name != 7) {
      i++;
      continue;
    }
    size_t j = i + 1;
    for (; j < entries.size(); j++) {
      const file_entry *b = entries[j];
      // `b`'s whole name must be a prefix of `a`'s: "_ABCDEF" matches "_ABCDEF.DOC". At least one
      // of the two must have the size of an information record.
      if (b->inode != a->inode && strncmp(a->name, b->name, strlen(b->name)) == 0 &&
          (a->size == RECYCLE_INFO_SIZE || b->size == RECYCLE_INFO_SIZE))
        break;
    }
    if (j == entries.size()) {
      i++;
      continue;
    }
    // By default `j` is the record; the roles swap only when `a` alone has the record's size.
    size_t info_at = j, data_at = i;
    if (entries[j]->size != RECYCLE_INFO_SIZE && a->size == RECYCLE_INFO_SIZE) {
      info_at = i;
      data_at = j;
    }
    const file_entry *info = entries[info_at];
    const file_entry *data = entries[data_at];
    u8 record[RECYCLE_INFO_SIZE];
    const bool read = read_recycle_info(disk, partition, dir, info->inode, record);
    const u32 backslash = read ? recycle_info_last_backslash(record) : 0;
    fat_result *known = find_by_inode(result_list, data->inode);
    if (backslash != 0 && recycle_info_path_valid(record)) {
      if (known != nullptr) {
        // A file already in the results keeps its folder; only its name is replaced by the one
        // from the record.
        fat_result_set_path(result_list, known, fat_result_folder(known) + record_text(record, backslash + 2));
      } else {
        // The original path without its drive: from the '\' after "X:".
        fat_results_add(result_list, data, record_text(record, 28));
      }
    } else if (known == nullptr) {
      // A file with no usable record that is not already in the results goes under /LOSTFILE/ with
      // its name in the bin. A known file in that case is left as it is.
      fat_results_add(result_list, data, std::string("/LOSTFILE/") + data->name);
    }
    // Resumes after the data entry. With data at `j`, the entries between `i` and `j` are skipped;
    // with data at `i`, `j` can still be met later as `a`.
    i = data_at + 1;
  }
  free_file_list(first);
  return 0;
}
