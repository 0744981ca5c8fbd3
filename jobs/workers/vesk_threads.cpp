// The worker threads.
#include "jobs/workers/vesk_threads.h"

#include <QDir>

#include "engine/common/partition_list.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"
#include "gui/gui_state.h"
#include "jobs/shared_state.h"
#include "jobs/workers/job_procedures.h"

VeskScanningThread::VeskScanningThread(QObject *parent) : QThread(parent) {}

// The disk, partition and mode are read from the globals the page set before start(). Mode 2
// carves without regard to the partition's kind. Modes 0 and 1 pick the NTFS or FAT scanner by the
// selected partition's kind. A partition of neither kind, or any other mode, ends the thread
// without a scan.
void VeskScanningThread::run() {
  setTerminationEnabled(true);
  disk_handle *disk = gSelectedDisk;
  const partition_rec *partition = gSelectedPartition.part;
  switch (gRecoveryMode) {
    case 2:
      scanDeep(disk, partition);
      break;
    case 0:
      if (isNtfsPartition(gSelectedPartition))
        scanDeletedNtfs(disk, partition);
      else if (isFatPartition(gSelectedPartition))
        scanDeletedFat(disk, partition);
      break;
    case 1:
      if (isFatPartition(gSelectedPartition))
        scanFormattedFat(disk, partition);
      else if (isNtfsPartition(gSelectedPartition))
        scanFormattedNtfs(disk, partition);
      break;
    default:
      break;
  }
}

VeskRecoveryThread::VeskRecoveryThread(QObject *parent) : QThread(parent) {}

// The folder is made before anything is written. The failures are reset so a reused thread reports
// only this run. Mode 2 recovers carved files from the whole disk; otherwise the partition's kind
// picks the procedure. A partition of neither kind leaves successCount as it was.
void VeskRecoveryThread::run() {
  QDir().mkpath(targetPath);
  setTerminationEnabled(true);
  failures = {};
  if (gRecoveryMode == 2)
    successCount = recoverCarvedFiles(gSelectedDisk, targetPath, &failures);
  else if (isNtfsPartition(gSelectedPartition))
    successCount = recoverNtfsFiles(gRecoveryMode, targetPath, &failures);
  else if (isFatPartition(gSelectedPartition))
    successCount = recoverFatFiles(gSelectedDisk, gSelectedPartition.part, targetPath, &failures);
}

VeskScanningDiskThread::VeskScanningDiskThread(QObject *parent) : QThread(parent) {}

void VeskScanningDiskThread::run() {
  // The list of an earlier scan is replaced, not kept.
  part_list_free(gFoundPartitions);
  gFoundPartitions = search_part_entry(gSelectedDisk, nullptr, 0, 0, 1, 1, 1);
  // The alignment is judged from the fresh list just stored and written to gPartitionAlignment.
  align_found_partitions(gSelectedDisk, gFoundPartitions, &gPartitionAlignment);
}
