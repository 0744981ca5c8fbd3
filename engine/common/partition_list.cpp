// Geometry arithmetic between byte offsets and cylinder/head/sector addresses,
// partition records, the sorted partition list, the disk list, the names of
// the file-system kinds and the guess of heads per cylinder from a list.
#include "engine/common/partition_list.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"

struct fs_kind_row {
  unsigned int code;
  const char *name;
};

// Searched in order by fs_kind_name; the {0, nullptr} row ends the search, so every real row needs
// a non-null name and new kinds go above that row.
static const fs_kind_row fs_kind_names[] = {
    {UP_UNK, "Unknown"},
    {UP_BEOS, "BeFS"},
    {UP_BTRFS, "btrfs"},
    {UP_CRAMFS, "CramFS"},
    {UP_EXFAT, "exFAT"},
    {UP_EXT2, "ext2"},
    {UP_EXT3, "ext3"},
    {UP_EXT4, "ext4"},
    {UP_FAT12, "FAT12"},
    {UP_FAT16, "FAT16"},
    {UP_FAT32, "FAT32"},
    {UP_FREEBSD, "FreeBSD"},
    {UP_GFS2, "GFS2"},
    {UP_HFS, "HFS"},
    {UP_HFSP, "HFS+"},
    {UP_HFSX, "HFSX"},
    {UP_HPFS, "HPFS"},
    {UP_ISO, "ISO"},
    {UP_JFS, "JFS"},
    {UP_LINSWAP, "Linux SWAP"},
    {UP_LINSWAP2, "Linux SWAP 2"},
    {UP_LUKS, "Linux LUKS"},
    {UP_LVM, "Linux LVM"},
    {UP_LVM2, "Linux LVM2"},
    {UP_MD, "Linux md 0.9 RAID"},
    {UP_MD1, "Linux md 1.x RAID"},
    {UP_NETWARE, "Netware"},
    {UP_NTFS, "NTFS"},
    {UP_OPENBSD, "OpenBSD"},
    {UP_OS2MB, "OS2 Multiboot"},
    {UP_RFS, "ReiserFS 3.5"},
    {UP_RFS2, "ReiserFS 3.6"},
    {UP_RFS3, "ReiserFS 3.x"},
    {UP_RFS4, "ReiserFS 4"},
    {UP_SUN, "Sun"},
    {UP_SYSV4, "SysV 4"},
    {UP_UFS, "UFS"},
    {UP_UFS2, "UFS 2"},
    {UP_VMFS, "VMFS"},
    {UP_XFS, "XFS"},
    {UP_XFS2, "XFS 2"},
    {UP_XFS3, "XFS 3"},
    {UP_XFS4, "XFS 4"},
    {UP_ZFS, "ZFS"},
    {0, nullptr},
};

// A linear search of fs_kind_names. A code missing from the table yields nullptr, so callers must
// handle a null name.
const char *fs_kind_name(unsigned int code) {
  for (const fs_kind_row *row = fs_kind_names; row->name != nullptr; row++) {
    if (row->code == code)
      return row->name;
  }
  return nullptr;
}

/* Geometry arithmetic */

u32 chs_to_sector(const disk_handle *disk, u32 cylinder, u32 head, u32 sector) {
  // Turns a 1-based sector within a head and cylinder into a 0-based sector index. With 255 heads
  // and 63 sectors, cylinder 1, head 0, sector 1 gives (1*255+0)*63+1-1 = 16065.
  return (cylinder * disk->geom.heads_per_cylinder + head) * disk->geom.sectors_per_head + sector - 1;
}

u64 chs_to_offset(const disk_handle *disk, const chs_position *chs) {
  // The cylinder is widened to 64 bits before the multiply, so the track and byte offset are
  // computed in 64 bits.
  const u64 track = static_cast<u64>(chs->cylinder) * disk->geom.heads_per_cylinder + chs->head;
  // Example with 255 heads, 63 sectors and 512-byte sectors: cylinder 1, head 0, sector 1 is track
  // 255, sector index 16065 and byte offset 8225280.
  return (track * disk->geom.sectors_per_head + chs->sector - 1) * disk->sector_size;
}

u32 offset_sector(const disk_handle *disk, u64 offset) {
  // Sectors are numbered from 1, hence the + 1. Offset 8225280 under 255/63/512 is sector index
  // 16065, and 16065 % 63 = 0, so it is sector 1.
  return static_cast<u32>(offset / disk->sector_size % disk->geom.sectors_per_head + 1);
}

u32 offset_head(const disk_handle *disk, u64 offset) {
  // In the same example, 16065 / 63 = 255 tracks, and 255 % 255 gives head 0.
  return static_cast<u32>(offset / disk->sector_size / disk->geom.sectors_per_head % disk->geom.heads_per_cylinder);
}

u64 offset_cylinder(const disk_handle *disk, u64 offset) {
  // In the same example, 255 tracks / 255 heads gives cylinder 1. The result is 64-bit, and
  // offset_to_chs cuts it to 32 bits.
  return offset / disk->sector_size / disk->geom.sectors_per_head / disk->geom.heads_per_cylinder;
}

// The inverse of chs_to_offset for offsets on a sector boundary. An offset inside a sector maps to
// that sector's address.
void offset_to_chs(const disk_handle *disk, u64 offset, chs_position *chs) {
  chs->cylinder = static_cast<u32>(offset_cylinder(disk, offset));
  chs->head = offset_head(disk, offset);
  chs->sector = offset_sector(disk, offset);
}

/* Partition records */

partition_rec *partition_new(const scheme_desc *scheme) {
  // alloc_or_die zero-fills the record and never returns null, so any field partition_reset leaves
  // alone, part_offset among them, starts at zero.
  partition_rec *partition = static_cast<partition_rec *>(alloc_or_die(sizeof(partition_rec)));
  partition_reset(partition, scheme);
  return partition;
}

// Puts a record back into an empty, deleted state and attaches `scheme`, which part_line needs.
// part_offset keeps its value, and the names and info text become empty strings.
void partition_reset(partition_rec *partition, const scheme_desc *scheme) {
  partition->part_size = 0;
  partition->boot_origin = 0;
  partition->boot_offset = 0;
  partition->boot_size = 0;
  partition->blocksize = 0;
  partition->mbr_type = 0;
  partition->xbox_type = 0;
  partition->upart_type = UP_UNK;
  // A reset record counts as deleted until a real status is set, and part_list_copy_undeleted
  // skips it.
  partition->status = STATUS_DELETED;
  partition->error_code = 0;
  memset(partition->unique_guid, 0, sizeof(partition->unique_guid));
  memset(partition->type_guid, 0, sizeof(partition->type_guid));
  partition->mac_type = 8;
  partition->sun_type = 255;
  partition->order = 255;
  partition->volume_name[0] = '\0';
  partition->partition_name[0] = '\0';
  partition->info_text[0] = '\0';
  partition->scheme = scheme;
  partition->ebr_offset = 0;
}

// A byte copy: pointer fields such as scheme are shared, not duplicated.
void partition_copy(partition_rec *dst, const partition_rec *src) { memcpy(dst, src, sizeof(*dst)); }

void guid_copy(u8 *dst, const u8 *src) { memcpy(dst, src, 16); }

/* Partition lists */

partition_node *part_node_new(partition_rec *partition) {
  // The node refers to the record without copying it. Its links start null from the zero-filled
  // allocation until the list functions set them.
  partition_node *node = static_cast<partition_node *>(alloc_or_die(sizeof(partition_node)));
  node->part = partition;
  return node;
}

// Whether the new partition `p` goes before the listed partition `n`.
static bool goes_before(const partition_rec *p, const partition_rec *n, int by_boot_offset) {
  if (p->part_offset != n->part_offset)
    return p->part_offset < n->part_offset;
  if (p->part_size != n->part_size)
    return p->part_size < n->part_size;
  // With equal offset and size and by_boot_offset at 0, the new record goes first, so the insert
  // loop stops at the first equal listed record, which is then tested for a duplicate. Otherwise
  // the new record goes before the first equal one with a larger boot_offset, so equal boot
  // offsets keep insertion order.
  return by_boot_offset == 0 || p->boot_offset < n->boot_offset;
}

static bool is_duplicate(const partition_rec *p, const partition_rec *n) {
  // The records match when they share a place and every scheme type field. An unknown upart_type
  // in the new record matches any listed kind, but a known one does not match a listed unknown.
  return p->part_offset == n->part_offset && p->part_size == n->part_size && p->mbr_type == n->mbr_type &&
         p->mac_type == n->mac_type && p->sun_type == n->sun_type && p->xbox_type == n->xbox_type &&
         (p->upart_type == n->upart_type || p->upart_type == UP_UNK);
}

partition_node *part_list_insert_sorted(partition_node *list, partition_rec *partition, int by_boot_offset,
                                        int *already) {
  *already = 0;
  partition_node *prev = nullptr;
  partition_node *node = list;
  // Walks past every listed record the new one does not go before, leaving prev and node as the
  // neighbours of the insertion point.
  while (node != nullptr && !goes_before(partition, node->part, by_boot_offset)) {
    prev = node;
    node = node->next;
  }
  // Duplicates are checked only in offset mode. A match keeps the listed record and hands it the
  // new status when it was deleted. The new record is not freed here, so the caller still owns it.
  if (by_boot_offset == 0 && node != nullptr && is_duplicate(partition, node->part)) {
    if (node->part->status == STATUS_DELETED)
      node->part->status = partition->status;
    *already = 1;
    return list;
  }
  partition_node *added = part_node_new(partition);
  added->prev = prev;
  added->next = node;
  if (node != nullptr)
    node->prev = added;
  // Inserting at the front makes the new node the head the caller must keep.
  if (prev == nullptr)
    return added;
  prev->next = added;
  return list;
}

partition_node *part_list_insert_or_free(partition_node *list, partition_rec *partition) {
  int already;
  list = part_list_insert_sorted(list, partition, 0, &already);
  // After a duplicate the caller's pointer is dangling; when the record is linked, the list owns
  // it.
  if (already)
    free(partition);
  return list;
}

// Rebuilds the list in offset order by moving each record into a new list. The old nodes are
// freed, duplicate records are freed, and the passed list cannot be used afterwards.
partition_node *part_list_sort(partition_node *list) {
  partition_node *sorted = nullptr;
  partition_node *node = list;
  while (node != nullptr) {
    partition_node *next = node->next;
    sorted = part_list_insert_or_free(sorted, node->part);
    free(node);
    node = next;
  }
  return sorted;
}

// Builds a new sorted list of the live records that shares them with `list`. Free it with
// part_list_free_nodes, since part_list_free would free records the original still holds.
partition_node *part_list_copy_undeleted(const partition_node *list) {
  partition_node *copy = nullptr;
  for (const partition_node *node = list; node != nullptr; node = node->next) {
    if (node->part->status != STATUS_DELETED) {
      int already;
      // Boot-offset mode never reports a duplicate, so every live record, equal ones included,
      // gets a node.
      copy = part_list_insert_sorted(copy, node->part, 1, &already);
    }
  }
  return copy;
}

// Frees the records along with the nodes; use it only for lists that own their records.
void part_list_free(partition_node *list) {
  while (list != nullptr) {
    partition_node *next = list->next;
    free(list->part);
    free(list);
    list = next;
  }
}

void part_list_free_nodes(partition_node *list) {
  while (list != nullptr) {
    partition_node *next = list->next;
    free(list);
    list = next;
  }
}

// Only neighbours are compared, so the list must already be sorted by offset, as
// part_list_insert_sorted keeps it.
int part_list_overlaps(const partition_node *list) {
  if (list == nullptr)
    return 0;
  for (const partition_node *node = list; node->next != nullptr; node = node->next) {
    const partition_rec *a = node->part;
    const partition_rec *b = node->next->part;
    // Tests whether a's last byte reaches into b. Example: a at 0 with size 100 ends at 99, so b
    // at 99 overlaps and b at 100 does not.
    if (a->part_offset + a->part_size - 1 >= b->part_offset)
      return 1;
    // A logical partition must not even touch the partition before it.
    if ((a->status == STATUS_PRIM || a->status == STATUS_PRIM_BOOT || a->status == STATUS_LOG) &&
        b->status == STATUS_LOG && a->part_offset + a->part_size >= b->part_offset)
      return 1;
  }
  return 0;
}

/* Disk list */

// Closes a disk and frees the record with its texts.
static void disk_release(disk_handle *disk) {
  // The close callback runs while the record and its texts are still allocated.
  if (disk->close != nullptr)
    disk->close(disk);
  free(disk->device_path);
  free(disk->model);
  free(disk->serial_no);
  free(disk->firmware_rev);
  free(disk);
}

disk_node *disk_list_insert(disk_node *list, disk_handle *disk) {
  if (disk == nullptr)
    return list;
  disk_node *last = nullptr;
  for (disk_node *node = list; node != nullptr; node = node->next) {
    const char *listed = node->disk->device_path;
    // Disks are matched by device_path. A record without a path never matches, so two unnamed
    // disks are both kept.
    if (listed != nullptr && disk->device_path != nullptr && strcmp(listed, disk->device_path) == 0) {
      // The new record is closed and freed, so the caller's pointer to it is dangling after a
      // duplicate.
      disk_release(disk);
      return list;
    }
    last = node;
  }
  // The zero-filled node has the null next that a new tail needs.
  disk_node *added = static_cast<disk_node *>(alloc_or_die(sizeof(disk_node)));
  added->disk = disk;
  added->prev = last;
  if (last == nullptr)
    return added;
  last->next = added;
  return list;
}

int disk_list_free(disk_node *list) {
  int write_used = 0;
  while (list != nullptr) {
    disk_node *next = list->next;
    // The result is nonzero when any listed disk has write_used set; each flag is read before its
    // record is freed.
    write_used |= list->disk->write_used;
    disk_release(list->disk);
    free(list);
    list = next;
  }
  return write_used;
}

/* Geometry guess */

// Points of one partition under the disk's geometry: 1 when it starts on a
// cylinder (sector 1 of head 0 or 1), 2 when it also ends on one.
static unsigned int cylinder_points(const disk_handle *disk, const partition_rec *partition) {
  chs_position start;
  chs_position end;
  // A partition that does not start on sector 1 of head 0 or 1 scores 0, and its end is not
  // examined.
  offset_to_chs(disk, partition->part_offset, &start);
  if (start.sector != 1 || start.head > 1)
    return 0;
  offset_to_chs(disk, partition->part_offset + partition->part_size - 1, &end);
  // Only the end's head is checked. With 255 heads and 63 sectors, a partition starting at sector
  // index 63 (head 1, sector 1) and ending at index 16064 ends on head 254, so it scores 2.
  return end.head == disk->geom.heads_per_cylinder - 1 ? 2 : 1;
}

unsigned int get_geometry_from_list_part_aux(const disk_handle *disk, const partition_node *list, int verbose) {
  unsigned int score = 0;
  for (const partition_node *node = list; node != nullptr; node = node->next)
    score += cylinder_points(disk, node->part);
  // Nothing is logged for a geometry that no partition fits. With verbose above 1, the partitions
  // that score 2 are also logged.
  if (score != 0) {
    log_message(LVL_INFO, "get_geometry_from_list_part_aux head=%u nbr=%u\n", disk->geom.heads_per_cylinder, score);
    if (verbose > 1) {
      for (const partition_node *node = list; node != nullptr; node = node->next) {
        if (cylinder_points(disk, node->part) == 2)
          log_partition_size(disk, node->part);
      }
    }
  }
  return score;
}

unsigned int get_geometry_from_list_part(const disk_handle *disk, const partition_node *list, int verbose) {
  // The heads-per-cylinder values tried after the disk's own value.
  static const unsigned int candidates[] = {8, 16, 32, 64, 128, 240, 255};
  // A heap copy whose geometry is changed for each candidate, so the caller's disk stays
  // unchanged.
  disk_handle *copy = static_cast<disk_handle *>(alloc_or_die(sizeof(disk_handle)));
  memcpy(copy, disk, sizeof(*copy));
  unsigned int best = disk->geom.heads_per_cylinder;
  unsigned int best_score = get_geometry_from_list_part_aux(copy, list, verbose);
  for (unsigned int heads : candidates) {
    copy->geom.heads_per_cylinder = heads;
    const unsigned int score = get_geometry_from_list_part_aux(copy, list, verbose);
    // The >= lets a later candidate win a tie, even over the disk's own value. When no value
    // scores above 0, 255 is returned.
    if (score >= best_score) {
      best_score = score;
      best = heads;
    }
  }
  free(copy);
  return best;
}
