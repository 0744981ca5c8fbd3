// Deleted-files benchmark driver: opens the drive named by VESK_DISKS as the
// interface does, takes its first partition (or the whole drive as one
// volume of the given kind when it has no table), runs the deleted-files
// scan and then the recovery of every shown result into OUTDIR through the
// worker procedures, and prints the counts and the time of each step.
//
//   VESK_DISKS=volume.img fs_recovery_bench fat|exfat|ntfs OUTDIR
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QString>

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/fs/dir.h"
#include "workers/job_procedures.h"

namespace {

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Rows the results page never shows are never ticked.
bool hidden_row(const char *name) {
  return strstr(name, ":Zone.Identifier") != nullptr || strstr(name, "$I") != nullptr ||
         strstr(name, "$RECYCLE.BIN") != nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 || getenv("VESK_DISKS") == nullptr) {
    fprintf(stderr, "usage: VESK_DISKS=volume.img %s fat|exfat|ntfs OUTDIR\n", argv[0]);
    return 2;
  }
  const bool ntfs = strcmp(argv[1], "ntfs") == 0;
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
  whole.upart_type = ntfs ? UP_NTFS : strcmp(argv[1], "exfat") == 0 ? UP_EXFAT : UP_UNK;
  const partition_rec *partition = parts != nullptr && parts->part != nullptr ? parts->part : &whole;

  printf("partition %s, %llu bytes at %llu\n", fs_kind_name(partition->upart_type),
         static_cast<unsigned long long>(partition->part_size), static_cast<unsigned long long>(partition->part_offset));
  auto start = std::chrono::steady_clock::now();
  int rows = 0, ticked = 0;
  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = partition;
  recovery_job job(choice);
  if (ntfs) {
    scanDeletedNtfs(&job);
    for (ntfs_file_node *node = ntfs_list_first(&job.ntfsResults); node != nullptr;
         node = ntfs_list_next(&job.ntfsResults, node)) {
      rows++;
      node->status = hidden_row(ntfs_node_path(node).c_str()) ? 0u : FILE_STATUS_SELECTED;
      ticked += node->status != 0;
    }
  } else {
    scanDeletedFat(&job);
    for (fat_result &r : job.fatResults.items) {
      rows++;
      fat_result_select(&r, !hidden_row(fat_result_path(&r).c_str()));
      ticked += fat_result_selected(&r);
    }
  }
  const double scan_ms = elapsed_ms(start);
  start = std::chrono::steady_clock::now();
  const QString target = QString::fromLocal8Bit(argv[2]);
  const int written = recoverSelected(&job, target).written;
  const double copy_ms = elapsed_ms(start);
  printf("results %d ticked %d written %d\nscan %.1f ms  recovery %.1f ms\n", rows, ticked, written, scan_ms, copy_ms);
  // The job's readers read the disk until they close: before it goes.
  job.releaseResults();
  part_list_free(parts);
  disk_list_free(drives);
  return 0;
}
