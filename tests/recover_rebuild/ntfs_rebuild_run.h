// The formatted-NTFS tests' rebuild over an image: the reader and the old
// files' rows as the after-format procedure makes them, freed together.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "disk_doubles.h"
#include "engine/fs/dir.h"
#include "ntfs_volume.h"
#include "partition_records.h"
#include "recover/ntfs_unformat.h"

// The whole image as one NTFS partition.
inline partition_rec whole_ntfs_partition(const disk_handle *disk) {
  partition_rec partition = partition_at(0, disk->disk_size);
  partition.upart_type = UP_NTFS;
  return partition;
}

struct ntfs_rebuild {
  dir_data reader;
  ntfs_file_node results;
  int scan_result = -9;

  ntfs_rebuild(disk_handle *disk, const partition_rec *partition) {
    memset(&reader, 0, sizeof(reader));
    memset(&results, 0, sizeof(results));
    list_init(&results.list);
    scan_result = ntfs_rebuild_results(disk, partition, &reader, &results);
  }
  ~ntfs_rebuild() {
    free_ntfs_node_list(&results);
    if (scan_result == 0 && reader.close != nullptr)
      reader.close(&reader);
  }
  ntfs_rebuild(const ntfs_rebuild &) = delete;
  ntfs_rebuild &operator=(const ntfs_rebuild &) = delete;

  // The rows by path.
  std::map<std::string, ntfs_file_node *> by_name() {
    std::map<std::string, ntfs_file_node *> out;
    for (ntfs_file_node *n = ntfs_list_first(&results); n != nullptr; n = ntfs_list_next(&results, n))
      out[ntfs_node_path(n)] = n;
    return out;
  }
};
