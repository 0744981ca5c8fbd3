// What the deleted-files listing of an exFAT volume costs: opens the image
// named by VESK_DISKS as the interface does, takes it as one exFAT volume
// (or its first partition), runs the deleted-files scan through the worker
// procedures and prints the rows it listed and the time taken.
//
//   VESK_DISKS=volume.img owner_cost_bench
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/common/partition_list.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "engine/partition/disk_list.h"
#include "workers/job_procedures.h"

int main(int argc, char **argv) {
  if (argc != 1 || getenv("VESK_DISKS") == nullptr) {
    fprintf(stderr, "usage: VESK_DISKS=volume.img %s\n", argv[0]);
    return 2;
  }
  disk_node *drives = enumerate_disks(nullptr);
  if (drives == nullptr) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  disk_handle *disk = drives->disk;
  partition_node *parts = read_disk_partitions_unit(disk);
  partition_rec whole;
  memset(&whole, 0, sizeof(whole));
  whole.part_size = disk->disk_size;
  whole.upart_type = UP_EXFAT;
  const partition_rec *partition = parts != nullptr && parts->part != nullptr ? parts->part : &whole;

  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = partition;
  recovery_job job(choice);
  const auto start = std::chrono::steady_clock::now();
  scanDeletedFat(&job);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  size_t deleted = 0;
  for (const fat_result &r : job.fatResults.items)
    deleted += (r.status & FILE_STATUS_DELETED) != 0;
  printf("rows %zu deleted %zu scan %.0f ms\n", job.fatResults.items.size(), deleted, ms);
  job.releaseResults();
  part_list_free(parts);
  disk_list_free(drives);
  return 0;
}
