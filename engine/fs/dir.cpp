// Directory readers: the result lists, the reader dispatcher, the tree walk,
// the listings written to the log and the NTFS result-list operations.
#include "engine/fs/dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <malloc.h>
#include <unordered_set>

#include "engine/common/string_pool.h"
#include "engine/common/support.h"
#include "engine/disk/redirect.h"
#include "engine/fs/fat.h"
#include "engine/fs/ntfs.h"
#include "engine/partition/scheme.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs_dir.h"

namespace {

// Both the recursion limit and the length of tree_walk::stack. A walk that reaches this depth
// returns without listing, so the array is never written past its end.
enum { WALK_DEPTH = 256 };

// Directories on the path of the walk in progress, and every directory the
// walk has listed: cross-linked directories of a damaged volume would
// otherwise be walked again under every path that reaches them.
struct tree_walk {
  // Inodes of the directories on the current path, valid in [0, depth).
  u64 stack[WALK_DEPTH];
  int depth = 0;
  // Filled for the whole walk and never cleared, so a directory reached by two paths is listed
  // once.
  std::unordered_set<u64> seen;

  bool on_stack(u64 inode) const {
    for (int i = 0; i < depth; i++)
      if (stack[i] == inode)
        return true;
    return false;
  }
};

// Marks the inode seen and lists it. It then pushes the inode and recurses into each child
// directory, appending the child's name to reader->current_dir and cutting it back afterwards.
void walk_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode, tree_walk *walk) {
  if (walk->depth >= WALK_DEPTH)
    return;
  walk->seen.insert(inode);
  if (reader->verbosity > 0)
    log_message(LVL_INFO, "\ndir_partition inode=%llu\n", static_cast<unsigned long long>(inode));
  // The list stays alive until every child has been walked, because the loop follows its entries.
  // It is freed only at the end.
  file_entry *first = reader->read_dir(disk, partition, reader, inode);
  log_file_list(reader, first);
  // The push comes before the loop. An entry "." carries this directory's own inode, so on_stack
  // then skips it.
  walk->stack[walk->depth++] = inode;
  for (const file_entry *entry = first; entry != nullptr; entry = entry->next) {
    // Inodes 0 and 1 are skipped, as are directories already on the path (loops), directories
    // already listed, and "..".
    if (!file_entry_is_dir(entry) || entry->inode == 0 || entry->inode == 1 || walk->on_stack(entry->inode) ||
        walk->seen.count(entry->inode) != 0 || strcmp(entry->name, "..") == 0)
      continue;
    const size_t length = strlen(reader->current_dir);
    // current_dir has 1024 bytes. A length of at most 1022 after the separator and name leaves
    // room for the NUL. For example, "/a" (2) plus "/" plus "b" gives 4. A subtree whose path
    // would be longer is skipped.
    if (length + 1 + strlen(entry->name) > 1022)
      continue;
    // The root already ends in "/", so "etc" becomes "/etc", not "//etc".
    if (strcmp(reader->current_dir, "/") != 0)
      strcat(reader->current_dir, "/");
    strcat(reader->current_dir, entry->name);
    walk_tree(disk, partition, reader, entry->inode, walk);
    // Truncating at the saved length removes both the "/" and the name, restoring the parent's
    // path for the next child.
    reader->current_dir[length] = '\0';
  }
  free_file_list(first);
  // Each call that got past the depth check pushed exactly once, and pops once here.
  walk->depth--;
}

// The dispatcher's two stages. `by_kind` tells whether the kind stage ran.
int open_reader(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity, bool *by_kind) {
  // Stays -3 when neither stage finds an opener for the partition.
  int result = -3;
  *by_kind = false;
  // First stage: the partition-table type.
  if (is_fat_type(partition)) {
    result = dir_partition_fat_init(disk, partition, reader, verbosity);
  } else if (is_ntfs_type(partition)) {
    result = dir_partition_ntfs_init(disk, partition, reader, verbosity);
    // exFAT shares the NTFS partition type. An NTFS volume that could not be
    // read is no exFAT one either: its read failure is the answer.
    if (result != 0) {
      const int exfat = dir_partition_exfat_init(disk, partition, reader, verbosity);
      // An NTFS read failure is kept only when exFAT answers -1. Any other exFAT answer wins,
      // including -1 after an NTFS -1. For example, NTFS -4 with exFAT -1 gives -4; NTFS -1 with
      // exFAT 0 gives 0.
      result = exfat == -1 && result == DIR_OPEN_READ_FAILED ? result : exfat;
    }
  } else if (is_part_linux_type(partition)) {
    result = dir_partition_ext2_init(disk, partition, reader, verbosity);
    // Both Linux openers here always return -2, so a Linux partition ends this stage with -2.
    if (result != 0)
      result = dir_partition_reiser_init(disk, partition, reader, verbosity);
  }
  // Second stage, by upart_type. It runs only when the first stage did not open. It may run the
  // same opener again, for example the FAT opener for a FAT partition typed UP_FAT16.
  if (result == 0)
    return 0;
  *by_kind = true;
  switch (partition->upart_type) {
    case UP_FAT12:
    case UP_FAT16:
    case UP_FAT32:
      return dir_partition_fat_init(disk, partition, reader, verbosity);
    case UP_EXFAT:
      return dir_partition_exfat_init(disk, partition, reader, verbosity);
    case UP_NTFS:
      return dir_partition_ntfs_init(disk, partition, reader, verbosity);
    case UP_EXT2:
    case UP_EXT3:
    case UP_EXT4:
      return dir_partition_ext2_init(disk, partition, reader, verbosity);
    case UP_RFS:
    case UP_RFS2:
    case UP_RFS3:
      return dir_partition_reiser_init(disk, partition, reader, verbosity);
    default:
      *by_kind = false;
      return result;
  }
}

const char *skip_commas(const char *p) {
  while (*p == ',')
    p++;
  return p;
}

// Consumes the word at *cursor (after commas) when it is `word`.
bool take_option(char **cursor, const char *word) {
  const char *p = skip_commas(*cursor);
  const size_t length = strlen(word);
  if (strncmp(p, word, length) != 0)
    return false;
  *cursor = const_cast<char *>(p + length);
  return true;
}

}  // namespace

void file_list_link_after(file_entry *tail, file_entry *entry) {
  // The entry becomes the new tail, and next is cleared so the list stays terminated.
  entry->prev = tail;
  entry->next = nullptr;
  if (tail != nullptr)
    tail->next = entry;
}

file_entry *file_list_drop(file_entry *first, file_entry *entry) {
  // An entry without prev is the first. The list then starts at its successor, which is null when
  // it was the only entry.
  if (entry->prev != nullptr)
    entry->prev->next = entry->next;
  else
    first = entry->next;
  if (entry->next != nullptr)
    entry->next->prev = entry->prev;
  // Freed here, so the caller must not use `entry` afterwards.
  free(entry);
  return first;
}

void dir_reader_setup(dir_data *reader, int verbosity, u32 list_flags, dir_read_fn read_dir, dir_close_fn close,
                      void *fs_private) {
  strcpy(reader->current_dir, "/");
  reader->current_inode = 0;
  reader->verbosity = verbosity;
  reader->list_flags = list_flags;
  reader->capabilities = 1;
  reader->read_dir = read_dir;
  reader->copy_file = nullptr;
  reader->close = close;
  reader->fs_private = fs_private;
}

int dir_partition_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity) {
  bool by_kind;
  const int result = open_reader(disk, partition, reader, verbosity, &by_kind);
  // reserved is cleared when a reader opened, and also when the kind stage ran, even if that stage
  // failed.
  if (result == 0 || by_kind)
    reader->reserved = 0;
  return result;
}

// Without ext2 or ReiserFS readers, both openers answer -2, "recognised but without a reader".
int dir_partition_ext2_init(disk_handle *, const partition_rec *, dir_data *, int) { return -2; }

int dir_partition_reiser_init(disk_handle *, const partition_rec *, dir_data *, int) { return -2; }

const char *ext2_lib_version(void) { return "none"; }

// The same type code, 0x83, is checked in the field of each of the three schemes. Any other scheme
// gives 0.
int is_part_linux_type(const partition_rec *partition) {
  if (partition->scheme == &scheme_i386)
    return partition->mbr_type == 0x83;
  if (partition->scheme == &scheme_sun)
    return partition->sun_type == 0x83;
  if (partition->scheme == &scheme_mac)
    return partition->mac_type == 0x83;
  return 0;
}

int redirect_boot_sector_to_backup(disk_handle *disk, const partition_rec *partition) {
  // Without both a backup offset and a size, nothing is redirected.
  if (partition->boot_offset == 0 || partition->boot_size == 0)
    return -1;
  // Maps boot_size bytes at the boot record's place (part_offset + boot_origin) onto those at
  // part_offset + boot_offset.
  return io_redir_add_redir(disk, partition->part_offset + partition->boot_origin, partition->boot_size,
                            partition->part_offset + partition->boot_offset, nullptr);
}

int dir_partition(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode) {
  // A fresh walk state for each call, so the seen set starts empty.
  tree_walk walk;
  walk_tree(disk, partition, reader, inode, &walk);
  return 0;
}

int list_partition_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode) {
  log_partition_size(disk, partition);
  return dir_partition(disk, partition, reader, inode);
}

int list_partition_files(disk_handle *disk, const partition_rec *partition, int verbosity, char **command) {
  dir_data reader;
  // Zeroed so that fields an opener leaves unset start at 0 or null.
  memset(&reader, 0, sizeof(reader));
  bool by_kind;
  const int result = open_reader(disk, partition, &reader, verbosity, &by_kind);
  // With no reader at all, nothing is logged or shown.
  if (result == -3)
    return result;
  if (result == 0 || by_kind)
    reader.reserved = 0;
  log_message(LVL_INFO, "\n");
  // -2 gets its own message; -1 and a read failure share the "damaged" one. No reader was opened
  // here, so none is closed.
  if (result == -2 || result == -1 || result == DIR_OPEN_READ_FAILED) {
    screen_clear();
    screen_part_line(0, disk, partition);
    screen_printf(result == -2 ? "Support for this filesystem hasn't been enable during compilation.\n"
                               : "Can't open filesystem. Filesystem seems damaged.\n");
    screen_to_log();
  } else if (result == 0) {
    bool recursive = false;
    if (command != nullptr && *command != nullptr) {
      bool matched = true;
      // Repeats until neither word matches, so the options may come in any order and repeat.
      // ",fullpathname,recursive" sets both and leaves the cursor after "recursive".
      while (matched) {
        matched = false;
        if (take_option(command, "recursive")) {
          recursive = true;
          matched = true;
        } else if (take_option(command, "fullpathname")) {
          reader.list_flags |= DIR_FULL_PATH;
          matched = true;
        }
      }
    }
    if (recursive) {
      // Starts at current_inode, the directory the opener set to be listed first.
      list_partition_tree(disk, partition, &reader, reader.current_inode);
    } else {
      file_entry *first = reader.read_dir(disk, partition, &reader, reader.current_inode);
      log_file_list(&reader, first);
      free_file_list(first);
    }
    // close frees fs_private. It is reached only when the open succeeded.
    reader.close(&reader);
  }
  fflush(stdout);
  return result;
}

int log_file_list(const dir_data *reader, const file_entry *first) {
  static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Checked once. When logging is off, dates are still converted, so the year test covers every
  // entry.
  const bool logging = log_file != nullptr && (log_mask & LVL_INFO) != 0;
  int in_range = 0;
  if (reader != nullptr)
    log_message(LVL_INFO, "Directory %s\n", reader->current_dir);
  for (const file_entry *entry = first; entry != nullptr; entry = entry->next) {
    char date[32];
    struct tm local;
    const time_t when = static_cast<time_t>(entry->mtime);
    // An mtime of 0 or less, or one localtime_r cannot convert, gets a blank date of 17 spaces.
    // That is the width of "dd-Mon-yyyy hh:mm": 2+1+3+1+4+1+2+1+2.
    if (entry->mtime > 0 && localtime_r(&when, &local) != nullptr) {
      // A single entry in range is enough to return 1.
      if (local.tm_year + 1900 >= 2000 && local.tm_year + 1900 <= 2014)
        in_range = 1;
      snprintf(date, sizeof(date), "%2d-%s-%4d %02d:%02d", local.tm_mday, months[local.tm_mon],
               local.tm_year + 1900, local.tm_hour, local.tm_min);
    } else {
      snprintf(date, sizeof(date), "%17s", "");
    }
    if (!logging)
      continue;
    char mode[16];
    mode_to_text(entry->mode, mode);
    // Columns: "X" when deleted, then inode, mode text, uid, gid, size, date, and the name on the
    // lines below.
    log_message(LVL_INFO, "%s%7llu %s %5u  %5u %9llu %s ", (entry->status & FILE_STATUS_DELETED) ? "X" : " ",
                static_cast<unsigned long long>(entry->inode), mode, entry->uid, entry->gid,
                static_cast<unsigned long long>(entry->size), date);
    // For the root only "/" is written; otherwise the directory and "/". For example, "/Docs" and
    // "a.txt" give "/Docs/a.txt".
    if (reader != nullptr && (reader->list_flags & DIR_FULL_PATH)) {
      if (strcmp(reader->current_dir, "/") == 0)
        log_message(LVL_INFO, "/");
      else
        log_message(LVL_INFO, "%s/", reader->current_dir);
    }
    log_message(LVL_INFO, "%s\n", entry->name);
  }
  return in_range;
}

int free_file_list(file_entry *first) {
  int count = 0;
  while (first != nullptr) {
    file_entry *next = first->next;
    free(first);
    first = next;
    count++;
  }
  return count;
}

namespace {

// Splits `path` at its last "/" into the node's folder (interned, so that a
// folder's files share it) and leaf. A leaf equal to the node's present one
// is kept where it is.
void node_store_path(ntfs_file_node *node, const char *path, size_t length) {
  // memrchr looks only at the first `length` bytes. "/Docs/a.txt" splits into folder "/Docs/" (6)
  // and leaf "a.txt"; "a.txt" gives folder "" and the whole leaf.
  const char *slash = static_cast<const char *>(memrchr(path, '/', length));
  const size_t folder_length = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  // Interned, so equal folders in one pool share a pointer. compare_paths uses that as a shortcut.
  node->folder = folder_length > 0 ? string_pool_intern(node->pool, path, folder_length) : "";
  const char *leaf = path + folder_length;
  const size_t leaf_length = length - folder_length;
  // Keeping an equal leaf avoids adding another copy of it to the pool.
  if (node->leaf == nullptr || strlen(node->leaf) != leaf_length || memcmp(node->leaf, leaf, leaf_length) != 0)
    node->leaf = string_pool_add(node->pool, leaf, leaf_length);
}

ntfs_file_node *node_append(ntfs_file_node *head) {
  // The head's pool is made on the first append, and every node points at it.
  if (head->pool == nullptr)
    head->pool = string_pool_new();
  ntfs_file_node *node = static_cast<ntfs_file_node *>(alloc_or_die(sizeof(ntfs_file_node)));
  node->pool = head->pool;
  list_add_tail(&node->list, &head->list);
  return node;
}

}  // namespace

ntfs_file_node *ntfs_list_add(ntfs_file_node *head, const char *path, u64 inode, u16 mode, u64 size, s64 time,
                              u32 status) {
  ntfs_file_node *node = node_append(head);
  // A null path is stored as folder "" and leaf "".
  node_store_path(node, path != nullptr ? path : "", path != nullptr ? strlen(path) : 0);
  node->inode = inode;
  node->mode = mode;
  node->size = size;
  node->time = time;
  node->status = status;
  return node;
}

ntfs_file_node *ntfs_list_add_copy(ntfs_file_node *head, const ntfs_file_node *node) {
  // Rebuilt from the whole path so the copy's texts go into the destination list's pool, not the
  // source's.
  const std::string path = ntfs_node_path(node);
  return ntfs_list_add(head, path.c_str(), node->inode, node->mode, node->size, node->time, node->status);
}

namespace {

// The node at `link`; null at the head, and for a head never set up.
ntfs_file_node *node_at(const ntfs_file_node *head, list_link *link) {
  return link == nullptr || link == &head->list ? nullptr : list_entry(link, ntfs_file_node, list);
}

}  // namespace

ntfs_file_node *ntfs_list_first(const ntfs_file_node *head) { return node_at(head, head->list.next); }

ntfs_file_node *ntfs_list_next(const ntfs_file_node *head, const ntfs_file_node *node) {
  return node_at(head, node->list.next);
}

size_t path_parts_copy(const char *folder, const char *leaf, char *out, size_t size) {
  const size_t folder_length = strlen(folder);
  const size_t leaf_length = strlen(leaf);
  if (size > 0) {
    // The folder is cut first, and the leaf gets what room remains. With size 8, folder "/Docs/"
    // (6) and leaf "a.txt" (5): first = 6, second = 1, out = "/Docs/a". The return value is 11, so
    // a result >= size shows a cut.
    const size_t first = folder_length < size - 1 ? folder_length : size - 1;
    memcpy(out, folder, first);
    const size_t second = leaf_length < size - 1 - first ? leaf_length : size - 1 - first;
    memcpy(out + first, leaf, second);
    out[first + second] = '\0';
  }
  return folder_length + leaf_length;
}

void free_ntfs_node_list(ntfs_file_node *head) {
  // Each node is unlinked, then freed. The head itself is not freed. The pool goes last, after
  // every node that points into it.
  while (head->list.next != &head->list) {
    list_link *link = head->list.next;
    list_unlink(link);
    free(list_entry(link, ntfs_file_node, list));
  }
  string_pool_free(head->pool);
  // Cleared so a later add makes a new pool.
  head->pool = nullptr;
}

size_t ntfs_list_bytes(const ntfs_file_node *head) {
  size_t bytes = string_pool_bytes(head->pool);
  // malloc's own header word comes on top of what it hands out.
  for (const list_link *link = head->list.next; link != &head->list; link = link->next)
    bytes += malloc_usable_size(list_entry(const_cast<list_link *>(link), ntfs_file_node, list)) + sizeof(size_t);
  return bytes;
}

std::string ntfs_node_path(const ntfs_file_node *node) { return std::string(node->folder) + node->leaf; }

size_t ntfs_node_path(const ntfs_file_node *node, char *out, size_t size) {
  return path_parts_copy(node->folder, node->leaf, out, size);
}

void ntfs_node_set_path(ntfs_file_node *node, const char *path) { node_store_path(node, path, strlen(path)); }

// A nonzero selected_only counts only nodes with FILE_STATUS_SELECTED.
int ntfs_list_count(const ntfs_file_node *head, int selected_only) {
  int count = 0;
  for (const list_link *link = head->list.next; link != &head->list; link = link->next) {
    const ntfs_file_node *node = list_entry(const_cast<list_link *>(link), ntfs_file_node, list);
    if (!selected_only || (node->status & FILE_STATUS_SELECTED))
      count++;
  }
  return count;
}

// Flips the selection of every node and returns the number of nodes, not the number now selected.
int ntfs_list_toggle_all(ntfs_file_node *head) {
  int count = 0;
  for (list_link *link = head->list.next; link != &head->list; link = link->next) {
    list_entry(link, ntfs_file_node, list)->status ^= FILE_STATUS_SELECTED;
    count++;
  }
  return count;
}

namespace {

// Byte order of the two paths, each read as its folder then its leaf.
int compare_paths(const ntfs_file_node *a, const ntfs_file_node *b) {
  // One interned pointer means one folder, so the leaves decide. Equal folders at different
  // pointers, for example from two pools, fall through to the full walk.
  if (a->folder == b->folder)
    return strcmp(a->leaf, b->leaf);
  const unsigned char *pa = reinterpret_cast<const unsigned char *>(a->folder);
  const unsigned char *pb = reinterpret_cast<const unsigned char *>(b->folder);
  bool a_leaf = false, b_leaf = false;
  // Reads each path as folder then leaf, switching to the leaf once at the folder's NUL, without
  // building the path. For example, "/d/" + "ab" against "/d/a/" + "c": "/d/a" matches, then 'b'
  // (0x62) > '/' (0x2F), giving 1.
  while (true) {
    if (*pa == 0 && !a_leaf) {
      pa = reinterpret_cast<const unsigned char *>(a->leaf);
      a_leaf = true;
      continue;
    }
    if (*pb == 0 && !b_leaf) {
      pb = reinterpret_cast<const unsigned char *>(b->leaf);
      b_leaf = true;
      continue;
    }
    // Stops at the first differing byte, or at the shared end of both paths, which gives 0.
    if (*pa != *pb || *pa == 0)
      return *pa < *pb ? -1 : *pa > *pb ? 1 : 0;
    pa++;
    pb++;
  }
}

bool path_is(const ntfs_file_node *node, const char *text) {
  // Only a path with no "/" can match, since "." is stored as folder "" and leaf ".".
  return node->folder[0] == '\0' && strcmp(node->leaf, text) == 0;
}

}  // namespace

int compare_ntfs_nodes(list_link *a, list_link *b) {
  const ntfs_file_node *na = list_entry(a, ntfs_file_node, list);
  const ntfs_file_node *nb = list_entry(b, ntfs_file_node, list);
  const bool a_dir = ntfs_node_is_dir(na);
  const bool b_dir = ntfs_node_is_dir(nb);
  if (a_dir != b_dir)
    return a_dir ? -1 : 1;
  if (a_dir) {
    // Tested in this order, so "." sorts before "..". For "." against "..", the first pass finds
    // a_is true and returns -1.
    for (const char *special : {".", ".."}) {
      const bool a_is = path_is(na, special);
      const bool b_is = path_is(nb, special);
      if (a_is || b_is)
        return a_is == b_is ? 0 : a_is ? -1 : 1;
    }
  }
  // Files, and directories that are neither "." nor "..", fall to byte order of the whole path.
  return compare_paths(na, nb);
}
