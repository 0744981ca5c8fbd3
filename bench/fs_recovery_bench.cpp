// Deleted-files benchmark driver: opens the drive named by VESK_DISKS as the
// interface does, takes its first partition (or the whole drive as one
// volume of the given kind when it has no table), runs the deleted-files
// scan (or the formatted mode's, given "formatted") and then the recovery
// of every shown result into OUTDIR through the worker procedures, and
// prints the counts, the failures by reason, the files written but counted
// apart (one "apart: PATH" line each) and the time of each step.
//
// Given "rows", each shown result is recovered on its own, ticked alone,
// into OUTDIR/N (N its place in the list), and a line "row N OUTCOME PATH"
// tells how it ended (written, apart, or the failure's reason), so that
// every file written can be told by its row even where names repeat.
//
//   VESK_DISKS=volume.img fs_recovery_bench fat|exfat|ntfs OUTDIR [formatted] [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QString>

#include "engine/common/partition_list.h"
#include "engine/partition/disk_list.h"
#include "engine/fs/dir.h"
#include "output/copy_failure.h"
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

// The failure reasons in the order of copy_failure.
constexpr const char *kReasons[] = {"no-space", "write", "read",   "name",     "overwritten",
                                    "interleaved", "encoded", "past-end", "unconfirmed", "other"};
static_assert(sizeof(kReasons) / sizeof(kReasons[0]) == COPY_FAILURE_KINDS, "a name for every copy_failure");

// How the recovery of one row ended.
const char *row_outcome(const recovery_tally &tally) {
  if (tally.written > 0)
    return "written";
  for (int why = 0; why < COPY_FAILURE_KINDS; why++)
    if (tally.failures.failed[why] != 0)
      return why == COPY_WRITTEN_UNCONFIRMED ? "apart" : kReasons[why];
  return "none";
}

void add_tally(recovery_tally *sum, const recovery_tally &one) {
  sum->written += one.written;
  sum->failed += one.failed;
  for (int why = 0; why < COPY_FAILURE_KINDS; why++)
    sum->failures.failed[why] += one.failures.failed[why];
  sum->failures.unconfirmed.insert(sum->failures.unconfirmed.end(), one.failures.unconfirmed.begin(),
                                   one.failures.unconfirmed.end());
}

}  // namespace

int main(int argc, char **argv) {
  bool formatted = false, rows_alone = false, usage = argc < 3 || getenv("VESK_DISKS") == nullptr;
  for (int i = 3; i < argc; i++) {
    if (strcmp(argv[i], "formatted") == 0)
      formatted = true;
    else if (strcmp(argv[i], "rows") == 0)
      rows_alone = true;
    else
      usage = true;
  }
  if (usage) {
    fprintf(stderr, "usage: VESK_DISKS=volume.img %s fat|exfat|ntfs OUTDIR [formatted] [rows]\n", argv[0]);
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
  choice.mode = formatted ? recovery_mode::formatted_partition : recovery_mode::deleted_files;
  recovery_job job(choice);
  if (formatted)
    runScan(&job);
  else if (ntfs)
    scanDeletedNtfs(&job);
  else
    scanDeletedFat(&job);
  // Each row's tick, and its path, in the list's order.
  std::vector<u32 *> ntfs_ticks;
  std::vector<fat_result *> fat_ticks;
  std::vector<std::string> paths;
  if (ntfs) {
    for (ntfs_file_node *node = ntfs_list_first(&job.ntfsResults); node != nullptr;
         node = ntfs_list_next(&job.ntfsResults, node)) {
      rows++;
      paths.push_back(ntfs_node_path(node));
      node->status = hidden_row(paths.back().c_str()) ? 0u : FILE_STATUS_SELECTED;
      ticked += node->status != 0;
      ntfs_ticks.push_back(&node->status);
    }
  } else {
    for (fat_result &r : job.fatResults.items) {
      rows++;
      paths.push_back(fat_result_path(&r));
      fat_result_select(&r, !hidden_row(paths.back().c_str()));
      ticked += fat_result_selected(&r);
      fat_ticks.push_back(&r);
    }
  }
  const double scan_ms = elapsed_ms(start);
  start = std::chrono::steady_clock::now();
  recovery_tally tally;
  if (!rows_alone) {
    tally = recoverSelected(&job, QString::fromLocal8Bit(argv[2]));
  } else {
    // Every shown row alone, the others unticked.
    std::vector<bool> shown(static_cast<size_t>(rows));
    for (size_t i = 0; i < shown.size(); i++) {
      shown[i] = ntfs ? *ntfs_ticks[i] != 0 : fat_result_selected(fat_ticks[i]);
      if (ntfs)
        *ntfs_ticks[i] = 0;
      else
        fat_result_select(fat_ticks[i], false);
    }
    for (size_t i = 0; i < shown.size(); i++) {
      if (!shown[i])
        continue;
      if (ntfs)
        *ntfs_ticks[i] = FILE_STATUS_SELECTED;
      else
        fat_result_select(fat_ticks[i], true);
      const std::string folder = std::string(argv[2]) + "/" + std::to_string(i);
      const recovery_tally one = recoverSelected(&job, QString::fromLocal8Bit(folder.c_str()));
      printf("row %zu %s %s\n", i, row_outcome(one), paths[i].c_str());
      add_tally(&tally, one);
      if (ntfs)
        *ntfs_ticks[i] = 0;
      else
        fat_result_select(fat_ticks[i], false);
    }
  }
  const double copy_ms = elapsed_ms(start);
  printf("results %d ticked %d written %d\n", rows, ticked, tally.written);
  const int apart = tally.failures.failed[COPY_WRITTEN_UNCONFIRMED];
  printf("apart %d failed %d:", apart, tally.failed - apart);
  for (int why = 0; why < COPY_FAILURE_KINDS; why++)
    if (why != COPY_WRITTEN_UNCONFIRMED && tally.failures.failed[why] != 0)
      printf(" %s %d", kReasons[why], tally.failures.failed[why]);
  printf("\nscan %.1f ms  recovery %.1f ms\n", scan_ms, copy_ms);
  for (const std::string &path : tally.failures.unconfirmed)
    printf("apart: %s\n", path.c_str());
  // The job's readers read the disk until they close: before it goes.
  job.releaseResults();
  part_list_free(parts);
  disk_list_free(drives);
  return 0;
}
