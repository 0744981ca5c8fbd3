// The benchmarks' volume: the disk's first partition, or the whole disk as
// one volume of `kind` where the disk holds no partition table (an image of
// one volume, as mkfs makes it).
#pragma once

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"

struct bench_volume {
  partition_node *parts = nullptr;  // the disk's partitions, or null
  partition_rec whole{};            // the whole disk, when it holds none
  const partition_rec *partition = nullptr;
};

inline void bench_volume_open(bench_volume *volume, disk_handle *disk, u32 kind) {
  volume->parts = read_disk_partitions_unit(disk);
  volume->whole = partition_rec{};
  volume->whole.part_size = disk->disk_size;
  volume->whole.upart_type = kind;
  volume->partition =
      volume->parts != nullptr && volume->parts->part != nullptr ? volume->parts->part : &volume->whole;
}
