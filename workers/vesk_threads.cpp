// The worker threads.
#include "workers/vesk_threads.h"

#include <QDir>

#include "engine/common/partition_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "workers/job_procedures.h"

VeskScanningThread::VeskScanningThread(const VeskJobChoice &job, QObject *parent) : QThread(parent), job(job) {}

void VeskScanningThread::run() {
  setTerminationEnabled(true);
  switch (job.mode) {
    case recovery_mode::deep_scan:
      scanDeep(job.disk, job.partition);
      break;
    case recovery_mode::deleted_files:
      if (job.ntfs)
        scanDeletedNtfs(job.disk, job.partition);
      else if (job.fat)
        scanDeletedFat(job.disk, job.partition);
      break;
    case recovery_mode::formatted_partition:
      if (job.fat)
        scanFormattedFat(job.disk, job.partition);
      else if (job.ntfs)
        scanFormattedNtfs(job.disk, job.partition);
      break;
  }
}

VeskRecoveryThread::VeskRecoveryThread(const VeskJobChoice &job, QObject *parent) : QThread(parent), job(job) {}

void VeskRecoveryThread::run() {
  QDir().mkdir(targetPath);
  setTerminationEnabled(true);
  failures = {};
  if (job.mode == recovery_mode::deep_scan)
    successCount = recoverCarvedFiles(job.disk, targetPath, &failures);
  else if (job.ntfs)
    successCount = recoverNtfsFiles(job.mode, targetPath, &failures);
  else if (job.fat)
    successCount = recoverFatFiles(job.disk, job.partition, targetPath, &failures);
}

VeskScanningDiskThread::VeskScanningDiskThread(disk_handle *disk, QObject *parent) : QThread(parent), disk_(disk) {}

VeskScanningDiskThread::~VeskScanningDiskThread() {
  part_list_free(found_);
}

partition_node *VeskScanningDiskThread::takeFoundPartitions() {
  partition_node *found = found_;
  found_ = nullptr;
  return found;
}

void VeskScanningDiskThread::run() {
  // The list of an earlier run is replaced, not kept.
  part_list_free(found_);
  found_ = search_part_entry(disk_, nullptr, 0, 0, 1, 1, 1);
  align_found_partitions(disk_, found_, &alignment_);
}
