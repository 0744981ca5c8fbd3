// Probes that infer a FAT layout from surviving directory clusters: the
// entry test, the cluster-size vote, the FAT32 root search and the
// root-directory size probes.
#include "engine/fs/fat_probe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/support.h"
#include "engine/disk/file_disk.h"
#include "engine/disk/read_at.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_table.h"
#include "engine/fs/recogniser.h"

namespace {

// Values of the short-entry attribute byte (offset 11) and the deletion mark, plus limits of the
// probes below.
enum : u32 {
  ATTR_LONG_NAME_MASK = 0x3F,
  ATTR_LONG_NAME = 0x0F,
  ATTR_VOLUME = 0x08,
  ATTR_DIR = 0x10,
  DELETED_MARK = 0xE5,
  // Number of sectors that find_dir_entries and find_dir_entries_end read, backwards and forwards
  // respectively, before they give up.
  PROBE_SECTORS = 200,
  // Most FAT steps fat32_find_root_cluster takes back from a confirmed cluster in search of the
  // directory's first cluster.
  ROOT_WALK_BACK = 10,
  // Sectors per cluster of a FAT are at most 128 and sectors at most 4096
  // bytes; anything larger is not a cluster to read.
  MAX_CLUSTER_BYTES = 128 * 4096,
  // First-level directory listings kept for the report of a failed search.
  MAX_FIRST_LEVEL_DIRS = 64,
};

// Names padded with spaces to the 11 bytes of a short entry; the comparisons cover those 11 bytes
// and never the terminator.
const char DOT_NAME[] = ".          ";
const char DOTDOT_NAME[] = "..         ";

bool is_dot_entry(const u8 *entry) { return memcmp(entry, DOT_NAME, 11) == 0; }
bool is_dotdot_entry(const u8 *entry) { return memcmp(entry, DOTDOT_NAME, 11) == 0; }

// Both words: the probe reads entries before it knows the FAT kind.
u32 entry_cluster(const u8 *entry) { return fat_entry_first_cluster(entry, UP_FAT32); }

bool is_directory_attr(u8 attr) { return attr != ATTR_LONG_NAME && (attr & ATTR_DIR) != 0; }

// Disk offset of sector `sector` of the partition (counted in the disk's
// sector size); false when the disk has no sector size or the offset does
// not fit 64 bits.
bool partition_sector_offset(const disk_handle *disk, const partition_rec *partition, u64 sector, u64 *offset) {
  // Both checks keep the multiplication and the addition inside 64 bits; *offset is left untouched
  // on failure.
  const u64 ss = disk->sector_size;
  if (ss == 0 || sector > ~0ULL / ss)
    return false;
  const u64 rel = sector * ss;
  if (rel > ~0ULL - partition->part_offset)
    return false;
  *offset = partition->part_offset + rel;
  return true;
}

// Sector of cluster `cluster` (from 2) with data starting at `data_start`;
// false on overflow.
bool cluster_sector(u64 data_start, u32 sectors_per_cluster, u64 cluster, u64 *sector) {
  // Clusters 0 and 1 have no data sectors. Example: data_start 1000, 8 sectors per cluster,
  // cluster 5 gives sector 1000 + 3 * 8 = 1024.
  if (cluster < 2)
    return false;
  const u64 index = cluster - 2;
  if (sectors_per_cluster != 0 && index > (~0ULL - data_start) / sectors_per_cluster)
    return false;
  *sector = data_start + index * sectors_per_cluster;
  return true;
}

// Any kind other than UP_FAT32 or UP_FAT16 is printed as FAT 12.
const char *fat_kind_text(u32 kind) {
  return kind == UP_FAT32 ? "FAT : 32\n" : kind == UP_FAT16 ? "FAT : 16\n" : "FAT : 12\n";
}

// State of the FAT32 root search's walk over one cluster's entries.
struct root_walk {
  // 0 until a free (all-zero) entry is seen, 1 after one, 2 once a used entry follows a free one.
  // A root cluster would have no entries after its free tail.
  int etat = 0;
  bool stopped = false;
  std::vector<u32> subdirs;  // first clusters of the walked directory entries
};

// Walks the cluster entry by entry and stops at the first entry of kind 2 (not a directory entry)
// or at a used entry after a free one. Passing i % eps as the index applies the volume-label
// allowance to the first ten entries of every sector. Directory entries met up to and including
// the stopping entry are collected, with the top four bits of the cluster masked off.
root_walk walk_root_candidate(const u8 *buffer, u32 cluster_bytes, u32 eps, u64 cluster, int verbose) {
  root_walk walk;
  for (u32 i = 0; i < cluster_bytes / FAT_DIR_ENTRY_SIZE && !walk.stopped; i++) {
    const u8 *entry = buffer + static_cast<size_t>(i) * FAT_DIR_ENTRY_SIZE;
    const int res = fat_dir_entry_kind(entry, i % eps);
    if (res == 0) {
      if (walk.etat == 0)
        walk.etat = 1;
    } else if (res == 1) {
      if (walk.etat == 1) {
        walk.etat = 2;
        walk.stopped = true;
      }
    } else {
      walk.stopped = true;
    }
    if (entry[0] != DELETED_MARK && is_directory_attr(entry[11]))
      walk.subdirs.push_back(entry_cluster(entry) & 0x0FFFFFFF);
    if (verbose > 2)
      log_message(LVL_VERBOSE, "fat32_find_root_cluster root_cluster=%lu i=%u etat=%d res=%d\n",
                  static_cast<unsigned long>(cluster), i, walk.etat, res);
  }
  return walk;
}

// Every entry has kind 1, so the cluster has no free slot and no foreign data. An earlier cluster
// of a directory chain is full in this way.
bool all_entries_plausible(const u8 *buffer, u32 cluster_bytes, u32 eps) {
  for (u32 i = 0; i < cluster_bytes / FAT_DIR_ENTRY_SIZE; i++)
    if (fat_dir_entry_kind(buffer + static_cast<size_t>(i) * FAT_DIR_ENTRY_SIZE, i % eps) != 1)
      return false;
  return true;
}

// Each listing is owned by the entry and freed only through free_first_level_dirs.
struct first_level_dir {
  std::string name;
  file_entry *listing;
};

void free_first_level_dirs(std::vector<first_level_dir> *dirs) {
  for (first_level_dir &dir : *dirs)
    free_file_list(dir.listing);
  dirs->clear();
}

}  // namespace

// Sorts a 32-byte entry: 1 for a plausible used, deleted or long-name entry; 0 for a free entry
// that is all zeros; 2 for bytes no directory entry holds. The order of tests matters: long-name
// entries are accepted before their name bytes are checked.
int fat_dir_entry_kind(const u8 *entry, unsigned int index) {
  if ((entry[11] & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME)
    return 1;
  if (entry[0] == 0) {
    for (u32 i = 0; i < FAT_DIR_ENTRY_SIZE; i++)
      if (entry[i] != 0)
        return 2;
    return 0;
  }
  // A short name never starts with a space.
  if (entry[0] == 0x20)
    return 2;
  if (entry[0] == DELETED_MARK)
    return 1;
  // Within the first ten entries of a sector (index is that position), a volume-label attribute is
  // accepted without looking at its name.
  if (index <= 9 && (entry[11] & ATTR_VOLUME) != 0)
    return 1;
  // Rejects control bytes (0x05 excepted, the escaped 0xE5 lead byte), lower-case letters and the
  // punctuation FAT keeps out of short names, '.' included.
  for (u32 i = 0; i < 11; i++) {
    const u8 c = entry[i];
    if ((c >= 0x01 && c <= 0x04) || (c >= 0x06 && c <= 0x1F) || c == 0x22 || (c >= 0x2A && c <= 0x2C) || c == 0x2E ||
        c == 0x2F || (c >= 0x3A && c <= 0x3F) || (c >= 0x5B && c <= 0x5D) || (c >= 0x61 && c <= 0x7A) || c == 0x7C)
      return 2;
  }
  return 1;
}

// Returns the cluster of the ".." entry when the sector at `offset` starts with a "." entry
// pointing at `cluster` followed by "..". Otherwise it returns 1, which is never a directory's
// parent cluster. A result of 0 means the parent is the root.
u32 get_subdirectory(disk_handle *disk, u64 offset, u32 cluster) {
  u8 buffer[512];
  if (disk_read_at(disk, buffer, sizeof(buffer), offset) != read_status::ok) {
    log_message(LVL_ERROR, "fat_dir, get_subdirectory(), can't read directory\n");
    return 1;
  }
  if (is_dot_entry(buffer) && entry_cluster(buffer) == cluster && is_dotdot_entry(buffer + FAT_DIR_ENTRY_SIZE))
    return entry_cluster(buffer + FAT_DIR_ENTRY_SIZE);
  return 1;
}

// Samples sectors that begin with "." and ".." entries, each paired with the cluster its "." entry
// names, and hands them to find_sectors_per_cluster_aux. The two unnamed int parameters are not
// used.
int find_sectors_per_cluster(disk_handle *disk, const partition_rec *partition, int verbose, int, int,
                             u32 *sectors_per_cluster, u64 *offset) {
  const u32 ss = disk->sector_size;
  if (!image_disk_sector_size_ok(ss))
    return 0;
  // Unsigned arithmetic as the FAT area estimate has always used it: a
  // partition of fewer than 32 sectors puts the start past its end.
  const u64 n = (partition->part_size - 32ULL * ss) / ss;
  const u64 m = n / 128;
  // Skips the smallest plausible FAT area: about n / 128 clusters at 1.5 bytes each, two FATs.
  // Example: 1 GiB with 512-byte sectors gives n = 2097120, m = 16383, and trunc(1.5 * 16383 / 512
  // * 2) = 95 sectors.
  const u64 skip_sectors = static_cast<u64>(std::trunc(((1.5 * static_cast<double>(m)) / ss) * 2));
  if (verbose > 0)
    log_message(LVL_VERBOSE, "find_sectors_per_cluster skip_sectors=%lu (skip_offset=%lu)\n",
                static_cast<unsigned long>(skip_sectors), static_cast<unsigned long>(skip_sectors * ss));
  cluster_sample samples[CLUSTER_SAMPLE_MAX];
  unsigned int count = 0;
  // The scan starts only when the byte offset of its first sector fits 64 bits. With no samples,
  // the aux call returns 0.
  if (skip_sectors <= ~0ULL / ss) {
    u8 *buffer = static_cast<u8 *>(alloc_or_die(ss));
    for (u64 sector = skip_sectors; sector < partition->part_size / ss && count < CLUSTER_SAMPLE_MAX; sector++) {
      // A sample holds a 32-bit sector number.
      if (sector > 0xFFFFFFFFULL)
        break;
      if (partition_read_sectors(disk, partition, buffer, 1, sector) != read_status::ok)
        continue;
      if (is_dot_entry(buffer) && is_dotdot_entry(buffer + FAT_DIR_ENTRY_SIZE)) {
        samples[count].sector = static_cast<u32>(sector);
        samples[count].cluster = entry_cluster(buffer);
        log_message(LVL_INFO, "sector %lu, cluster %lu\n", static_cast<unsigned long>(samples[count].sector),
                    static_cast<unsigned long>(samples[count].cluster));
        count++;
      }
    }
    free(buffer);
  }
  return find_sectors_per_cluster_aux(samples, count, sectors_per_cluster, offset, verbose, partition->part_size / ss);
}

// Each pair of samples (j before k) proposes a cluster size and the sector of cluster 2.
// Candidates with the same pair of values are merged. Returns 1 with the outputs set, or 0
// (outputs untouched) when fewer than two samples or no consistent pair exist.
int find_sectors_per_cluster_aux(const cluster_sample *samples, unsigned int count, u32 *sectors_per_cluster,
                                 u64 *offset, int verbose, u64 partition_sectors) {
  if (count < 2)
    return 0;
  log_message(LVL_INFO, "find_sectors_per_cluster_aux\n");
  // count * count slots exceed the count * (count - 1) / 2 pairs, so `used` never overruns.
  cluster_size_candidate *candidates = static_cast<cluster_size_candidate *>(
      alloc_or_die(sizeof(cluster_size_candidate) * static_cast<size_t>(count) * count));
  unsigned int used = 0;
  for (unsigned int j = 0; j < count; j++) {
    for (unsigned int k = j + 1; k < count; k++) {
      // A pair whose sectors do not grow with its clusters describes no layout.
      if (samples[j].cluster >= samples[k].cluster || samples[j].sector >= samples[k].sector)
        continue;
      // Example: samples (sector 1000, cluster 10) and (sector 1032, cluster 14) give 32 / 4 = 8
      // sectors per cluster and cluster 2 at 1000 - 8 * 8 = 936.
      const u32 spc = (samples[k].sector - samples[j].sector) / (samples[k].cluster - samples[j].cluster);
      if (!is_cluster_sectors(spc) || samples[j].cluster < 2)
        continue;
      const u64 before = static_cast<u64>(spc) * (samples[j].cluster - 2);
      if (samples[j].sector <= before)
        continue;
      const u32 cluster2 = static_cast<u32>(samples[j].sector - before);
      unsigned int i = 0;
      while (i < used && (candidates[i].sectors_per_cluster != spc || candidates[i].offset != cluster2))
        i++;
      if (i < used) {
        // A candidate counts only the pairs that start at the sample which first produced it. With
        // samples at clusters 10, 14 and 18 that agree, pairs (0,1) and (0,2) count, giving nbr 2,
        // and pair (1,2) adds nothing.
        if (candidates[i].first == j)
          candidates[i].nbr++;
      } else {
        candidates[used++] = {spc, cluster2, 1, j};
      }
    }
  }
  // Highest nbr wins; on a tie the candidate found first stays.
  unsigned int best = used;
  for (unsigned int i = 0; i < used; i++) {
    if (verbose > 0) {
      const cluster_size_candidate &c = candidates[i];
      log_message(LVL_VERBOSE, "sectors_per_cluster=%u offset=%lu nbr=%u ", c.sectors_per_cluster,
                  static_cast<unsigned long>(c.offset), c.nbr);
      const u64 data = partition_sectors > c.offset ? partition_sectors - c.offset : 0;
      log_message(LVL_INFO, "%s", fat_kind_text(fat_type_from_clusters(data / c.sectors_per_cluster)));
    }
    if (best == used || candidates[i].nbr > candidates[best].nbr)
      best = i;
  }
  int found = 0;
  if (best < used) {
    *sectors_per_cluster = candidates[best].sectors_per_cluster;
    *offset = candidates[best].offset;
    log_message(LVL_INFO, "Selected: sectors_per_cluster=%u, cluster 2 at sector %lu, nbr=%u\n",
                candidates[best].sectors_per_cluster, static_cast<unsigned long>(candidates[best].offset),
                candidates[best].nbr);
    found = 1;
  }
  free(candidates);
  return found;
}

// Cluster-count thresholds of the FAT kinds: up to 4084 clusters is FAT12, up to 65524 is FAT16,
// more is FAT32.
u32 fat_type_from_clusters(u64 count) {
  if (count > 65524)
    return UP_FAT32;
  if (count > 4084)
    return UP_FAT16;
  return UP_FAT12;
}

// Scans data clusters from 2 for a cluster whose directory entries mostly lead to first-level
// directories (whose ".." names cluster 0). From that cluster it steps back through the FAT to the
// start of its chain. Returns that root cluster, or 0. The unnamed int, expert and
// first_free_cluster are used only in the trace.
u32 fat32_find_root_cluster(disk_handle *disk, const partition_rec *partition, u32 sectors_per_cluster,
                            u64 no_of_cluster, u32 reserved, u32 fat_length, int, int verbose, u32 expert,
                            u32 first_free_cluster, u32 fats) {
  if (verbose > 0)
    log_message(LVL_TRACE,
                "fat32_find_root_cluster(sectors_per_cluster=%u,no_of_cluster=%lu,reserved=%u,fat_length=%u,"
                "expert=%u,first_free_cluster=%u)\n",
                sectors_per_cluster, static_cast<unsigned long>(no_of_cluster), reserved, fat_length, expert,
                first_free_cluster);
  const u32 ss = disk->sector_size;
  if (sectors_per_cluster == 0 || !image_disk_sector_size_ok(ss) ||
      static_cast<u64>(sectors_per_cluster) * ss > MAX_CLUSTER_BYTES)
    return 0;
  const u32 cluster_bytes = sectors_per_cluster * ss;
  const u32 eps = ss / FAT_DIR_ENTRY_SIZE;
  // Sector of cluster 2: the reserved area followed by all FAT copies. This gives no FAT32 root
  // area in between.
  const u64 data_start = reserved + static_cast<u64>(fat_length) * fats;
  const u64 last = no_of_cluster + 2;
  // fat32_get_prev_cluster takes a 32-bit cluster count, so larger counts are clamped.
  const u32 table_count = no_of_cluster > 0xFFFFFFFFULL ? 0xFFFFFFFF : static_cast<u32>(no_of_cluster);
  u8 *buffer = static_cast<u8 *>(alloc_or_die(cluster_bytes));
  u8 *prev_buffer = static_cast<u8 *>(alloc_or_die(cluster_bytes));
  std::vector<first_level_dir> first_level;
  u32 dir_count = 0;
  u32 result = 0;
  for (u64 cluster = 2; cluster < last && result == 0; cluster++) {
    u64 sector;
    // Clusters past the partition's end belong to no file system here.
    if (!cluster_sector(data_start, sectors_per_cluster, cluster, &sector) || sector >= partition->part_size / ss)
      break;
    if (partition_read_sectors(disk, partition, buffer, sectors_per_cluster, sector) != read_status::ok)
      continue;
    if (verbose > 1)
      log_message(LVL_VERBOSE, "fat32_find_root_cluster test cluster=%lu\n", static_cast<unsigned long>(cluster));
    // A cluster opening with a "." directory entry is a subdirectory, never the FAT32 root. It is
    // only recorded for the failure report when its ".." names the root and a third entry follows.
    if (is_dot_entry(buffer) && is_directory_attr(buffer[11])) {
      const u8 *second = buffer + FAT_DIR_ENTRY_SIZE;
      if (is_dotdot_entry(second) && is_directory_attr(second[11]) && entry_cluster(second) == 0 && buffer[64] != 0) {
        log_message(LVL_INFO, "First-level directory found at cluster %lu\n", static_cast<unsigned long>(cluster));
        char name[16];
        snprintf(name, sizeof(name), "DIR%05u", ++dir_count);
        // dir_count still numbers every directory found, past the 64 kept.
        if (first_level.size() < MAX_FIRST_LEVEL_DIRS)
          first_level.push_back({name, fat_parse_dir_entries(buffer, cluster_bytes, 0)});
      }
      continue;
    }
    // Two identical leading entries, such as zero fill, reject the cluster before the walk.
    if (memcmp(buffer, buffer + FAT_DIR_ENTRY_SIZE, FAT_DIR_ENTRY_SIZE) == 0)
      continue;
    const root_walk walk = walk_root_candidate(buffer, cluster_bytes, eps, cluster, verbose);
    u32 confirmed = 0;
    // A walk that stopped on a kind-2 entry or on data after free entries confirms nothing, so the
    // test below fails.
    if (!walk.stopped) {
      for (u32 sub : walk.subdirs) {
        u64 sub_sector;
        u64 sub_offset;
        if (sub <= last && cluster_sector(data_start, sectors_per_cluster, sub, &sub_sector) &&
            partition_sector_offset(disk, partition, sub_sector, &sub_offset) &&
            get_subdirectory(disk, sub_offset, sub) == 0)
          confirmed++;
      }
    }
    const u32 nb_subdir = static_cast<u32>(walk.subdirs.size());
    // More than 90% of over two subdirectories must name this cluster's directory as their parent.
    // Example: 3 subdirectories need all 3 confirmed, since 2 is not above 2.7.
    if (confirmed > 0.9 * nb_subdir && nb_subdir > 2) {
      u32 root = static_cast<u32>(cluster);
      for (u32 step = 0; step < ROOT_WALK_BACK; step++) {
        // A return of 0 ends the walk, leaving the cluster reached so far as the result.
        const u32 prev = fat32_get_prev_cluster(disk, partition, reserved, root, table_count);
        if (prev == 0)
          break;
        if (prev < 2 || prev >= last) {
          log_message(LVL_ERROR, "bad cluster number\n");
          break;
        }
        u64 prev_sector;
        if (!cluster_sector(data_start, sectors_per_cluster, prev, &prev_sector) ||
            partition_read_sectors(disk, partition, prev_buffer, sectors_per_cluster, prev_sector) != read_status::ok) {
          log_message(LVL_CRITICAL, "cluster can't be read\n");
          break;
        }
        // A cluster before another in a directory chain must be full of entries, with no free
        // slot.
        if (!all_entries_plausible(prev_buffer, cluster_bytes, eps)) {
          log_message(LVL_ERROR, "cluster data is not a directory structure\n");
          break;
        }
        // root moves back at most nine clusters. The tenth previous cluster is only checked.
        if (step + 1 < ROOT_WALK_BACK)
          root = prev;
      }
      result = root;
      continue;
    }
    if (verbose > 1)
      log_message(LVL_VERBOSE, "cluster %lu, etat=%d, found=%u, nb_subdir=%d, nb_subdir_ok=%d\n",
                  static_cast<unsigned long>(cluster), walk.etat, walk.stopped ? 1u : 0u, static_cast<int>(nb_subdir),
                  static_cast<int>(confirmed));
    // Lists clusters that failed the test but parse to entries, as candidates for the user. A
    // listing whose first two entries share an inode is left out.
    if (verbose > 0) {
      file_entry *listing = fat_parse_dir_entries(buffer, cluster_bytes, 0);
      if (listing != nullptr && (listing->next == nullptr || listing->inode != listing->next->inode)) {
        log_message(LVL_INFO, "Potential root_cluster %lu\n", static_cast<unsigned long>(cluster));
        log_file_list(nullptr, listing);
      }
      free_file_list(listing);
    }
  }
  if (result == 0) {
    log_message(LVL_ERROR, "Search root cluster failed\n");
    if (first_level.empty())
      log_message(LVL_WARNING, "No first-level directory found.\n");
    for (const first_level_dir &dir : first_level) {
      log_message(LVL_INFO, "%s\n", dir.name.c_str());
      log_file_list(nullptr, dir.listing);
    }
  }
  free_first_level_dirs(&first_level);
  free(prev_buffer);
  free(buffer);
  return result;
}

// Reads backwards from start_sector, one sector at a time, skipping entry 0 of each sector. Counts
// the sectors whose entries stay of kind 1 until a non-entry appears. Returns that size in
// entries, or 0 when the first entry met is of kind 2 or no end is found.
u32 find_dir_entries(disk_handle *disk, const partition_rec *partition, u64 start_sector, int verbose) {
  const u32 ss = disk->sector_size;
  if (!image_disk_sector_size_ok(ss))
    return 0;
  const u32 eps = ss / FAT_DIR_ENTRY_SIZE;
  // s stays below start_sector, so sector 0 is never read.
  const u64 total = start_sector < static_cast<u64>(PROBE_SECTORS) ? start_sector : static_cast<u64>(PROBE_SECTORS);
  u8 *buffer = static_cast<u8 *>(alloc_or_die(ss));
  bool in_run = false;
  u32 result = 0;
  bool done = false;
  for (u64 s = 0; s < total && !done; s++) {
    if (partition_read_sectors(disk, partition, buffer, 1, start_sector - s) != read_status::ok) {
      log_message(LVL_ERROR, "dir_entries: read error, dir_entries>=%u (%u sectors)\n", static_cast<u32>(s * eps),
                  static_cast<u32>(s));
      continue;
    }
    for (u32 i = eps - 1; i >= 1 && !done; i--) {
      const int kind = fat_dir_entry_kind(buffer + static_cast<size_t>(i) * FAT_DIR_ENTRY_SIZE, i);
      if (verbose > 1)
        log_message(LVL_VERBOSE, "find_dir_entries sector=%u entry=%u dir_entry_found=%d\n",
                    static_cast<u32>(start_sector - s), i, in_run ? 1 : 0);
      // The run state carries across sectors. Unread sectors are skipped without ending it.
      // Example: eps 16 and a run ending at s = 33 gives 32 * 16 = 512 entries.
      if (!in_run) {
        if (kind == 1)
          in_run = true;
        else if (kind == 2)
          done = true;
      } else if (kind != 1) {
        // The entry that ends the run lies in the sector before the
        // directory: the sectors passed, less this one, hold the directory.
        result = s == 0 ? 0 : static_cast<u32>((s - 1) * eps);
        done = true;
      }
    }
  }
  free(buffer);
  return result;
}

// Reads forward from start_sector for the first free entry, then for the first entry that is not
// free after it. Returns that sector's offset from start_sector in entries, or 0 when the first
// entry is already free, when both fall in one sector, or when neither is found within
// PROBE_SECTORS.
u32 find_dir_entries_end(disk_handle *disk, const partition_rec *partition, u64 start_sector, int verbose) {
  const u32 ss = disk->sector_size;
  if (!image_disk_sector_size_ok(ss))
    return 0;
  const u32 eps = ss / FAT_DIR_ENTRY_SIZE;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(ss));
  bool marked = false;
  u64 mark_sector = 0;
  u32 result = 0;
  bool done = false;
  for (u64 s = 0; s < PROBE_SECTORS && !done; s++) {
    if (start_sector > ~0ULL - s ||
        partition_read_sectors(disk, partition, buffer, 1, start_sector + s) != read_status::ok) {
      log_message(LVL_ERROR, "dir_entries: read error, dir_entries>=%u (%u sectors)\n", static_cast<u32>(s * eps),
                  static_cast<u32>(s));
      continue;
    }
    for (u32 i = 0; i < eps && !done; i++) {
      const int kind = fat_dir_entry_kind(buffer + static_cast<size_t>(i) * FAT_DIR_ENTRY_SIZE, i);
      if (!marked) {
        if (kind != 0)
          continue;
        if (s == 0 && i == 0) {
          done = true;
          continue;
        }
        marked = true;
        mark_sector = s;
        if (verbose > 0)
          log_message(LVL_VERBOSE, "dir_entries 0->1 %u\n", static_cast<u32>(s * eps + i));
      } else if (kind != 0) {
        // Example: eps 16, free entries starting in sector 3 and data resuming in sector 32 gives
        // 512.
        result = s == mark_sector ? 0 : static_cast<u32>(s * eps);
        if (verbose > 0)
          log_message(LVL_VERBOSE, "dir_entries 1->2 %u\n", result);
        done = true;
      }
    }
  }
  free(buffer);
  return result;
}

// Takes the first directory in the FAT12/16 root as read with `dir_entries` slots. For each root
// size of a whole number of sectors, it checks whether that directory's cluster then starts with
// "." naming itself and ".." naming the root. Returns the first size that fits, else dir_entries.
u32 confirm_dir_entries(disk_handle *disk, const partition_rec *partition, u32 reserved, u32 fat_length, int verbose,
                        u32 dir_entries, u32 kind, u32 fats) {
  const u32 ss = disk->sector_size;
  if (!image_disk_sector_size_ok(ss))
    return 0;
  // 4096 entries is the size read when the caller gives none.
  if (dir_entries == 0)
    dir_entries = 4096;
  const u32 eps = ss / FAT_DIR_ENTRY_SIZE;
  // The root directory directly follows the FAT copies.
  const u64 root = reserved + static_cast<u64>(fat_length) * fats;
  const u64 root_bytes = static_cast<u64>(dir_entries) * FAT_DIR_ENTRY_SIZE;
  const u64 root_sectors = (root_bytes + ss - 1) / ss;
  // A FAT12/16 root directory holds at most 65535 entries (2 MiB).
  if (root_sectors > (65536ULL * FAT_DIR_ENTRY_SIZE) / 512)
    return 0;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(root_sectors * ss));
  if (partition_read_sectors(disk, partition, buffer, static_cast<u32>(root_sectors), root) != read_status::ok) {
    log_message(LVL_ERROR, "FAT 1x can't read root directory\n");
    free(buffer);
    return 0;
  }
  const u64 partition_sectors = partition->part_size / ss;
  const u32 flags = kind == UP_FAT12 ? DIR_FAT12 : DIR_FAT16;
  const u32 mask = kind == UP_FAT12 ? 0xFFF : 0xFFFF;
  file_entry *listing = fat_parse_dir_entries(buffer, static_cast<u32>(root_sectors * ss), flags);
  free(buffer);
  if (verbose > 1)
    log_file_list(nullptr, listing);
  const file_entry *dir = listing;
  // inode of a directory entry is taken as its first cluster below.
  while (dir != nullptr && !file_entry_is_dir(dir))
    dir = dir->next;
  if (dir == nullptr) {
    log_message(LVL_WARNING, "No directory found\n");
    free_file_list(listing);
    return dir_entries;
  }
  if (verbose > 1)
    log_message(LVL_VERBOSE, "Directory %s used inode=%lu\n", dir->name, static_cast<unsigned long>(dir->inode));
  const u64 dir_cluster = dir->inode;
  free_file_list(listing);
  u8 sector_buffer[4096];
  // v is where data would start behind a root of r entries. The cluster size is recomputed for
  // each v, since it depends on the data sectors left.
  for (u32 r = eps; r <= dir_entries; r += eps) {
    const u64 v = root + r / eps;
    const u64 spc = calcul_sectors_per_cluster(kind, partition_sectors > v ? partition_sectors - v : 0, fat_length, ss);
    if (verbose > 1)
      log_message(LVL_VERBOSE, "dir_entries %u, sectors_per_cluster %u\n", r, static_cast<u32>(spc));
    u64 sector;
    if (spc == 0 || !cluster_sector(v, static_cast<u32>(spc), dir_cluster, &sector) ||
        partition_read_sectors(disk, partition, sector_buffer, 1, sector) != read_status::ok)
      continue;
    if (!is_dot_entry(sector_buffer) || !is_dotdot_entry(sector_buffer + FAT_DIR_ENTRY_SIZE))
      continue;
    const u32 dot = entry_cluster(sector_buffer) & mask;
    const u32 dotdot = entry_cluster(sector_buffer + FAT_DIR_ENTRY_SIZE) & mask;
    if (verbose > 1)
      log_message(LVL_VERBOSE, "Cluster %lu, directory .. found link to %lu\n", static_cast<unsigned long>(dot),
                  static_cast<unsigned long>(dotdot));
    if (dotdot == 0 && dot == dir_cluster)
      return r;
  }
  return dir_entries;
}

// Smallest power of two that, multiplied by entries - 1, reaches data_sectors, from the number of
// entries fat_length sectors hold for this kind. Example: FAT16, fat_length 256, ss 512 gives
// 65536 entries. 2000000 data sectors give a quotient of 30, hence 32. Returns 0 for an unknown
// kind or a FAT of fewer than two entries.
u32 calcul_sectors_per_cluster(u32 kind, u64 data_sectors, u32 fat_length, u32 ss) {
  if (fat_length == 0)
    return 0;
  u64 entries;
  switch (kind) {
    case UP_FAT12:
      // 1.5 bytes per FAT12 entry.
      entries = 2ULL * fat_length * ss / 3;
      break;
    case UP_FAT16:
      entries = static_cast<u64>(fat_length) * ss / 2;
      break;
    case UP_FAT32:
      entries = static_cast<u64>(fat_length) * ss / 4;
      break;
    default:
      log_message(LVL_CRITICAL, "calcul_sectors_per_cluster: severe error\n");
      return 0;
  }
  if (entries < 2)
    return 0;
  const u64 quotient = data_sectors / (entries - 1);
  // No power of two of 32 bits covers a larger quotient.
  if (quotient > 0x80000000ULL)
    return 0;
  // A quotient of 0 or 1 gives 1.
  u32 spc = 1;
  while (spc < quotient)
    spc <<= 1;
  return spc;
}

// Finds the FAT12/16 root directory ending at data_start. It reads at most the largest root before
// it, never sector 0. It drops trailing all-zero sectors, then extends back over sectors full of
// valid entries. Sets *root_start and returns the root's length in sectors, or 0 when no valid
// entries end the area.
u64 fat_root_before_data(disk_handle *disk, const partition_rec *partition, u32 bytes_per_sector, u64 data_start,
                         const fat_entry_limits &limits, u64 *root_start) {
  if (disk == nullptr || partition == nullptr || root_start == nullptr ||
      !image_disk_sector_size_ok(bytes_per_sector) || data_start < 2)
    return 0;
  // The format's largest root directory; sector 0 is the boot sector.
  const u64 most = (65536ULL * FAT_DIR_ENTRY_SIZE) / bytes_per_sector;
  // Example: 512-byte sectors allow 4096 root sectors. data_start 600 gives lower 1 and 599
  // sectors read.
  const u64 lower = data_start - 1 > most ? data_start - most : 1;
  const u64 count = data_start - lower;
  if (lower > ~0ULL / bytes_per_sector || lower * bytes_per_sector > ~0ULL - partition->part_offset)
    return 0;
  // count * bytes_per_sector is at most the 2 MiB bound, so the 32-bit read size holds it.
  std::vector<u8> area(count * bytes_per_sector);
  if (disk_read_at(disk, area.data(), static_cast<u32>(area.size()),
                   partition->part_offset + lower * bytes_per_sector) != read_status::ok)
    return 0;
  const auto sector = [&](u64 i) { return area.data() + i * bytes_per_sector; };
  const auto all_zero = [&](u64 i) {
    const u8 *p = sector(i);
    for (u32 k = 0; k < bytes_per_sector; k++)
      if (p[k] != 0)
        return false;
    return true;
  };
  // The free entries at the end of the root directory.
  u64 last = count;
  while (last > 0 && all_zero(last - 1))
    last--;
  if (last == 0 || !fat_entries_valid(sector(last - 1), bytes_per_sector, limits))
    return 0;
  // Entries are packed from the directory's start: every sector before the
  // one where they end is full of them.
  u64 first = last - 1;
  while (first > 0 &&
         fat_valid_entry_run(sector(first - 1), bytes_per_sector, limits) == bytes_per_sector / FAT_DIR_ENTRY_SIZE)
    first--;
  *root_start = lower + first;
  // Example: data_start 600, lower 1, last nonzero sector at index 570, full sectors back to 568
  // gives *root_start 569 and 31 sectors.
  return data_start - *root_start;
}
