// Deep scan of a volume's free space, as the worker runs it for a partition
// with a file system: opens IMAGE as a whole-disk volume (its first
// partition when it holds a table), deep-scans it with every kind enabled
// and prints the kept-file count and the scan's seconds, and writes the kept
// files (name, size, runs) to LIST, and the scan's log to LOG when given.
//
//   deep_scan_healthy_bench IMAGE LIST [LOG]
#include <chrono>
#include <cstdio>

#include "bench/result_list.h"
#include "bench/first_partition.h"
#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/disk_list.h"
#include "platform/temp_dir.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s IMAGE LIST [LOG]\n", argv[0]);
    return 2;
  }
  if (argc == 4) {
    FILE *log = fopen(argv[3], "w");
    if (log == nullptr) {
      perror(argv[3]);
      return 1;
    }
    log_attach(log);
  }
  disk_handle *disk = file_disk_open(argv[1], 0, 512, 0);
  if (disk == nullptr) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  bench_volume volume;
  bench_volume_open(&volume, disk, UP_FAT32);
  const partition_rec *partition = volume.partition;
  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = partition;
  choice.mode = recovery_mode::deep_scan;
  auto *job = new recovery_job(choice);
  const auto start = std::chrono::steady_clock::now();
  scanDeep(job);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("seconds %.3f\nfiles %d\n", seconds, job->carved != nullptr ? unformat_list_count(job->carved) : 0);
  const bool listed = write_result_list(argv[2], job->carved);
  delete job;
  part_list_free(volume.parts);
  disk->close(disk);
  vesk_temp_dir_remove();
  return listed ? 0 : 1;
}
