// What the deleted-files listing of an exFAT volume costs: opens the image
// named by VESK_DISKS as the interface does, takes it as one exFAT volume
// (or its first partition), runs the deleted-files scan through the worker
// procedures and prints the rows it listed, the time taken (wall clock and
// the CPU time of all the process's threads) and a digest of the rows (path, size, first cluster, times, flags, in the list's order:
// two builds listed alike give one digest); given a folder, then ticks
// every deleted row and recovers them there (each copy asks the decision of
// the listing whose its clusters are) and prints what was written and the
// time the copies took. The scan's CPU time comes last on the line.
//
//   VESK_DISKS=volume.img owner_cost_bench [FOLDER]
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QString>

#include "bench/first_partition.h"
#include "engine/common/partition_list.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "engine/partition/disk_list.h"
#include "output/copy_failure.h"
#include "workers/job_procedures.h"

namespace {

// The CPU time the process's threads have used, in milliseconds.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// FNV-1a over the bytes of each row's fields.
u64 rows_digest(const fat_result_list &results) {
  u64 digest = 0xcbf29ce484222325ULL;
  const auto add = [&digest](const void *bytes, size_t size) {
    for (size_t i = 0; i < size; i++)
      digest = (digest ^ static_cast<const u8 *>(bytes)[i]) * 0x100000001b3ULL;
  };
  for (const fat_result &r : results.items) {
    const std::string path = fat_result_path(&r);
    add(path.c_str(), path.size() + 1);
    for (const u64 value : {r.size, r.inode, static_cast<u64>(r.ctime), static_cast<u64>(r.mtime),
                            static_cast<u64>(fat_result_atime(&r)), u64{r.status}, u64{r.mode}, u64{r.fs_flags}})
      add(&value, sizeof(value));
  }
  return digest;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 || getenv("VESK_DISKS") == nullptr) {
    fprintf(stderr, "usage: VESK_DISKS=volume.img %s [FOLDER]\n", argv[0]);
    return 2;
  }
  disk_node *drives = enumerate_disks(nullptr);
  if (drives == nullptr) {
    fprintf(stderr, "no drive\n");
    return 1;
  }
  disk_handle *disk = drives->disk;
  bench_volume volume;
  bench_volume_open(&volume, disk, UP_EXFAT);
  const partition_rec *partition = volume.partition;

  VeskJobChoice choice;
  choice.disk = disk;
  choice.partition = partition;
  recovery_job job(choice);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_ms();
  scanDeletedFat(&job);
  const double scan_cpu_ms = cpu_ms() - cpu_start;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  size_t deleted = 0;
  for (fat_result &r : job.fatResults.items) {
    deleted += (r.status & FILE_STATUS_DELETED) != 0;
    fat_result_select(&r, (r.status & FILE_STATUS_DELETED) != 0);
  }
  // The copies print a line per file: the figures come last, on one line.
  recovery_tally tally;
  double copy_ms = 0;
  if (argc == 2) {
    const auto copy_start = std::chrono::steady_clock::now();
    tally = recoverSelected(&job, QString::fromLocal8Bit(argv[1]));
    copy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copy_start).count();
  }
  printf("rows %zu deleted %zu scan %.0f ms digest %016llx", job.fatResults.items.size(), deleted, ms,
         static_cast<unsigned long long>(rows_digest(job.fatResults)));
  if (argc == 2) {
    const int apart = tally.failures.failed[COPY_WRITTEN_UNCONFIRMED];
    printf(" written %d apart %d failed %d copy %.0f ms", tally.written, apart, tally.failed - apart, copy_ms);
  }
  printf(" cpu %.1f ms\n", scan_cpu_ms);
  job.releaseResults();
  part_list_free(volume.parts);
  disk_list_free(drives);
  return 0;
}
