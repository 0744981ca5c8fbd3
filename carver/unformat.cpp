// FAT unformat pass: recovers the files of a FAT partition whose allocation
// table is lost while its directory clusters survive. The cluster size and
// the position of cluster 2 are voted from the directory clusters found in
// the search space; then every regular file a surviving directory lists is
// copied from its first cluster on, taken as contiguous, kept as a result,
// and cut out of the search space with its directory cluster.
#include "carver/unformat.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "carver/read_area.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/fat_probe.h"
#include "output/copy_out.h"
#include "output/safe_path.h"

namespace {

enum : u32 {
  UNFORMAT_BUFFER_SIZE = 524288,
  SAMPLE_SIZE = 512,
  MIN_READ_SIZE = 65536,
};

bool starts_directory_cluster(const u8 *data) {
  return memcmp(data, ".          ", 11) == 0 && memcmp(data + 32, "..         ", 11) == 0;
}

// Disk offset of a cluster's first byte; false when the cluster number is
// below 2 or the offset does not fit 64 bits.
bool cluster_offset(u64 data_start, u32 cluster_size, u64 cluster, u64 *offset) {
  if (cluster < 2)
    return false;
  const u64 index = cluster - 2;
  if (index > (~0ULL - data_start) / cluster_size)
    return false;
  *offset = data_start + index * cluster_size;
  return true;
}

// First byte past the partition (the top of the offsets when the record's
// end does not fit them).
u64 partition_end(const partition_rec *partition) {
  return partition->part_size > ~0ULL - partition->part_offset ? ~0ULL : partition->part_offset + partition->part_size;
}

// The file's data [start, start + length) rounded to whole clusters, when it
// lies wholly inside the partition.
bool file_run_in_partition(const partition_rec *partition, u64 data_start, u32 cluster_size, const file_entry *entry,
                           u64 *start, u64 *length) {
  if (!cluster_offset(data_start, cluster_size, entry->inode, start))
    return false;
  const u64 clusters = entry->size / cluster_size + (entry->size % cluster_size != 0 ? 1 : 0);
  if (clusters > ~0ULL / cluster_size)
    return false;
  *length = clusters * cluster_size;
  const u64 part_end = partition_end(partition);
  return *start <= part_end && *length <= part_end - *start;
}

// Keeps a copied file as a result node: its name, its one contiguous run
// of clusters, its size and its date.
void keep_result(unformat_file *results, const char *name, u64 start, u64 length, const file_entry *entry) {
  file_recovery rec;
  file_recovery_reset(&rec);
  snprintf(rec.name, sizeof(rec.name), "%s", name);
  rec.location.start = start;
  rec.location.end = start + length - 1;
  rec.location.data = 1;
  rec.file_size = entry->size;
  rec.size_on_disk = length;
  rec.time = static_cast<time_t>(entry->mtime);
  list_append_tail(results, new_unformat_file(&rec));
}

// The entry's name as the last part of an output file name: a name from a
// damaged disk must not add folder levels. The safe join does the rest.
std::string entry_file_name(const file_entry *entry) {
  std::string name = entry->name;
  for (char &c : name)
    if (c == '/' || c == '\\')
      c = '_';
  return name;
}

}  // namespace

int fat_unformat(carve_params *params, const carve_options *options, search_range *head) {
  disk_handle *disk = params->disk;
  const partition_rec *partition = params->partition;
  u32 sectors_per_cluster = 0;
  u64 cluster2_sector = 0;
  params->blocksize = 0;
  if (fat_unformat_cluster_size(disk, partition, options->verbose, &sectors_per_cluster, &cluster2_sector, head) == 0) {
    log_message(LVL_INFO, "Can't find FAT cluster size\n");
    return 0;
  }
  const u64 data_start = cluster2_sector * disk->sector_size;
  if (partition->part_offset >= data_start) {
    log_message(LVL_INFO, "FAT filesystem was beginning before the actual partition.");
    return 0;
  }
  // FAT dates are local time: the listings read them as a FAT reader does.
  fat_time_offset = local_time_offset_now();
  search_space_delete(head, partition->part_offset, data_start - 1);
  params->blocksize = disk->sector_size * sectors_per_cluster;
  search_space_align(params->blocksize, head, data_start);
  return fat_unformat_scan(params, options, data_start, head);
}

int fat_unformat_cluster_size(disk_handle *disk, const partition_rec *partition, int verbose, u32 *sectors_per_cluster,
                              u64 *cluster2_sector, search_range *head) {
  const u32 ss = disk->sector_size;
  cluster_sample samples[CLUSTER_SAMPLE_MAX];
  unsigned int count = 0;
  if (ss == 0)
    return 0;
  space_cursor cursor = {search_range_next(head), search_range_next(head)->start};
  if (verbose > 0)
    log_search_space_summary(head, cursor.range, ss, 0, verbose);
  if (cursor.range == head)
    return 0;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(UNFORMAT_BUFFER_SIZE));
  read_disk_area(disk, buffer, UNFORMAT_BUFFER_SIZE, cursor.offset);
  u32 pos = 0;
  while (cursor.range != head && count < CLUSTER_SAMPLE_MAX) {
    const u64 sector = cursor.offset / ss;
    // A sample holds a 32-bit sector number; a directory further on cannot
    // take part in the vote.
    if (starts_directory_cluster(buffer + pos) && sector <= 0xFFFFFFFFULL) {
      samples[count].sector = static_cast<u32>(sector);
      samples[count].cluster = static_cast<u32>(get_le16(buffer + pos + 20)) << 16 | get_le16(buffer + pos + 26);
      log_message(LVL_INFO, "sector %lu, cluster %lu\n", static_cast<unsigned long>(samples[count].sector),
                  static_cast<unsigned long>(samples[count].cluster));
      log_flush();
      count++;
    }
    const u64 previous = cursor.offset;
    search_space_advance(head, &cursor, SAMPLE_SIZE);
    if (cursor.range == head)
      break;
    if (cursor.offset == previous + SAMPLE_SIZE && pos + 2 * SAMPLE_SIZE <= UNFORMAT_BUFFER_SIZE) {
      pos += SAMPLE_SIZE;
    } else {
      pos = 0;
      if (verbose > 1)
        log_message(LVL_VERBOSE, "Reading sector %10llu/%llu\n", static_cast<unsigned long long>(cursor.offset / ss),
                    static_cast<unsigned long long>((partition->part_offset + partition->part_size - 1) / ss));
      read_disk_area(disk, buffer, UNFORMAT_BUFFER_SIZE, cursor.offset);
    }
  }
  free(buffer);
  return find_sectors_per_cluster_aux(samples, count, sectors_per_cluster, cluster2_sector, verbose,
                                      partition->part_size / ss);
}

int fat_unformat_scan(carve_params *params, const carve_options *options, u64 data_start, search_range *head) {
  disk_handle *disk = params->disk;
  const partition_rec *partition = params->partition;
  const u32 ss = disk->sector_size;
  const u32 cluster_size = params->blocksize;
  const u32 read_size = cluster_size > MIN_READ_SIZE ? cluster_size : MIN_READ_SIZE;
  const u32 buffer_size = read_size > UNFORMAT_BUFFER_SIZE ? read_size : UNFORMAT_BUFFER_SIZE;
  if (list_is_empty(&head->list) || cluster_size == 0 || ss == 0)
    return 0;
  const u64 end = search_range_prev(head)->end;
  search_range *cursor_range = search_range_next(head);
  u64 offset = next_start_offset(params, &cursor_range, head);
  if (options->verbose > 0)
    log_search_space_summary(head, cursor_range, ss, options->keep_bad_files, options->verbose);
  u8 *buffer = static_cast<u8 *>(alloc_or_die(buffer_size));
  read_disk_area(disk, buffer, buffer_size, offset);
  u32 pos = 0;
  while (offset < end) {
    file_entry *listing =
        starts_directory_cluster(buffer + pos) ? fat_parse_dir_entries(buffer + pos, read_size, 0) : nullptr;
    if (listing != nullptr) {
      log_message(LVL_INFO, "Sector %llu\n", static_cast<unsigned long long>(offset / ss));
      log_file_list(nullptr, listing);
      search_space_delete(head, offset, offset + (cluster_size - 1));
      for (const file_entry *entry = listing; entry != nullptr; entry = entry->next) {
        // A "." further on starts the next directory cluster, which the
        // walk reaches on its own.
        if (entry != listing && file_entry_is_dir(entry) && strcmp(entry->name, ".") == 0)
          break;
        if (entry->inode <= 2 || (entry->mode & FILE_MODE_TYPE) != FILE_MODE_FILE)
          continue;
        u64 start;
        u64 length;
        if (!file_run_in_partition(partition, data_start, cluster_size, entry, &start, &length))
          break;
        if (fat_copy_file(disk, partition, cluster_size, data_start, params->output_base, params->dir_number, entry,
                          params->results) == 0) {
          params->file_count++;
          if (length > 0)
            search_space_delete(head, start, start + (length - 1));
        }
      }
      free_file_list(listing);
    }
    if (cluster_size > ~0ULL - offset)
      break;
    offset += cluster_size;
    pos += cluster_size;
    if (read_size > buffer_size - pos) {
      pos = 0;
      if (options->verbose > 1)
        log_message(LVL_VERBOSE, "Reading sector %10llu/%llu\n", static_cast<unsigned long long>(offset / ss),
                    static_cast<unsigned long long>(end / ss));
      read_disk_area(disk, buffer, buffer_size, offset);
    }
  }
  free(buffer);
  return 0;
}

int fat_copy_file(disk_handle *disk, const partition_rec *partition, u32 cluster_size, u64 data_start,
                  const char *output_base, u32 dir_number, const file_entry *entry, unformat_file *results) {
  u64 first_offset;
  if (cluster_size == 0 || !cluster_offset(data_start, cluster_size, entry->inode, &first_offset) ||
      first_offset < partition->part_offset)
    return -1;
  const u32 first_sector = static_cast<u32>((first_offset - partition->part_offset) / disk->sector_size);
  char folder[2048];
  char relative[sizeof(folder)];
  snprintf(folder, sizeof(folder), "%s.%u", output_base, dir_number);
  snprintf(relative, sizeof(relative), "f%07u-%s", first_sector, entry_file_name(entry).c_str());
  log_message(LVL_INFO, "fat_copy_file %s/%s\n", folder, relative);
  std::string name;
  FILE *out = safe_create_file(folder, relative, &name, 0);
  // The result keeps the name in a record of 2048 bytes.
  if (out != nullptr && name.size() >= sizeof(file_recovery::name)) {
    fclose(out);
    unlink(name.c_str());
    out = nullptr;
  }
  if (out == nullptr) {
    log_message(LVL_CRITICAL, "Can't create file %s: \n", name.empty() ? relative : name.c_str());
    return -1;
  }
  const u64 part_end = partition_end(partition);
  const u64 last_cluster = part_end > data_start ? (part_end - data_start) / cluster_size + 2 : 1;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(cluster_size));
  u64 remaining = entry->size;
  bool failed = false;
  for (u64 cluster = entry->inode; cluster >= 2 && cluster <= last_cluster && remaining > 0 && !failed; cluster++) {
    const u32 count = remaining < cluster_size ? static_cast<u32>(remaining) : cluster_size;
    u64 offset;
    if (!cluster_offset(data_start, cluster_size, cluster, &offset) ||
        disk_read_at(disk, buffer, count, offset) != read_status::ok) {
      // A copy with holes would pass for the file: it fails instead.
      log_message(LVL_ERROR, "fat_copy_file: Can't read cluster %u.\n", static_cast<u32>(cluster));
      failed = true;
    } else if (fwrite(buffer, 1, count, out) != count) {
      log_message(LVL_ERROR, "fat_copy_file: no space left on destination.\n");
      failed = true;
    } else {
      remaining -= count;
    }
  }
  free(buffer);
  if (fclose(out) != 0 && !failed) {
    log_message(LVL_ERROR, "fat_copy_file: no space left on destination.\n");
    failed = true;
  }
  if (failed || remaining > 0) {
    unlink(name.c_str());
    return -1;
  }
  set_file_date(name.c_str(), entry->atime, entry->mtime);
  if (results != nullptr) {
    const u64 clusters = entry->size / cluster_size + (entry->size % cluster_size != 0 ? 1 : 0);
    keep_result(results, name.c_str(), first_offset, clusters * cluster_size, entry);
  }
  return 0;
}
