// Shared by the NTFS copy targets: a 2 MiB volume made once by mkntfs,
// mounted through our device over a memory disk for the whole run, its free
// clusters filled with bytes of their own, so that data read from the wrong
// place shows. The target includes tests/support/disk_doubles.cpp first.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/common/types.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"

struct base_volume {
  disk_handle *disk = nullptr;
  partition_rec part{};
  dir_data reader{};
  ntfs_volume *volume = nullptr;
  u64 mft = 0;  // byte offset of the MFT's first record
};

// Makes the volume with clusters of `cluster` bytes in the folder `dir`
// (the image is removed once loaded); null when mkntfs or the mount fails.
inline base_volume *make_base_volume(const std::string &dir, u32 cluster) {
  const std::string image = dir + "/base-" + std::to_string(cluster) + ".img";
  const std::string command = "truncate -s 2M '" + image + "' && mkntfs -F -Q -c " + std::to_string(cluster) + " '" +
                              image + "' >/dev/null 2>&1";
  if (system(command.c_str()) != 0)
    return nullptr;
  base_volume *b = new base_volume;
  b->disk = mem_disk_load(image);
  unlink(image.c_str());
  if (b->disk != nullptr) {
    b->part.part_size = b->disk->disk_size;
    b->part.upart_type = UP_NTFS;
  }
  if (b->disk == nullptr || dir_partition_ntfs_init(b->disk, &b->part, &b->reader, 0) != 0) {
    if (b->disk != nullptr)
      disk_double_free(b->disk);
    delete b;
    return nullptr;
  }
  b->volume = ntfs_reader_volume(&b->reader);
  b->mft = static_cast<u64>(b->volume->mft_lcn) * b->volume->cluster_size;
  const u64 clusters = ntfs_clusters_held(b->volume);
  for (u64 c = 0; c < clusters; c++)
    if (ntfs_free_clusters(b->volume, c, 1) == 1)
      mem_disk_poke(b->disk, c * cluster, pattern_bytes(c * cluster, cluster));
  return b;
}
