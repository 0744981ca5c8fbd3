// Bytes a FAT scan reads: opens the drive named by VESK_DISKS as the
// interface does, takes its first partition (or the whole drive as one
// FAT volume when it has no table), runs the deleted-files or the formatted
// scan through the worker procedures and prints how many bytes the process
// read (/proc/self/io) against the volume's size, and the time taken.
//
//   VESK_DISKS=volume.img formatted_reads_bench deleted|formatted
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/io_counts.h"
#include "bench/first_partition.h"
#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "workers/job_procedures.h"

int main(int argc, char **argv) {
  if (argc != 2 || getenv("VESK_DISKS") == nullptr ||
      (strcmp(argv[1], "deleted") != 0 && strcmp(argv[1], "formatted") != 0)) {
    fprintf(stderr, "usage: VESK_DISKS=volume.img %s deleted|formatted\n", argv[0]);
    return 2;
  }
  const bool formatted = strcmp(argv[1], "formatted") == 0;
  disk_node *drives = enumerate_disks(nullptr);
  if (drives == nullptr) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  disk_handle *disk = drives->disk;
  bench_volume volume;
  bench_volume_open(&volume, disk, UP_FAT32);
  const partition_rec *partition = volume.partition;

  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = partition;
  recovery_job job(choice);
  const io_counts before = read_io();
  const auto start = std::chrono::steady_clock::now();
  if (formatted)
    scanFormattedFat(&job);
  else
    scanDeletedFat(&job);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const io_counts after = read_io();
  const double mib = 1024.0 * 1024.0;
  const double read = static_cast<double>(after.rchar - before.rchar);
  const double size = static_cast<double>(partition->part_size);
  printf("%s: %zu results; read %.0f MiB of a %.0f MiB volume (%.2f times) in %.0f ms\n", argv[1],
         job.fatResults.items.size(), read / mib, size / mib, size > 0 ? read / size : 0.0, ms);
  job.releaseResults();
  part_list_free(volume.parts);
  disk_list_free(drives);
  return 0;
}
