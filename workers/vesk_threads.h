// The three worker threads: a file scan, a file recovery and the disk scan of
// the partition-recovery wizard. Each is made with its job, runs the engine
// and ends; the page that started it reacts to finished().
#pragma once

#include <QString>
#include <QThread>

#include "engine/common/types.h"
#include "output/copy_failure.h"
#include "workers/job_choice.h"

class VeskScanningThread : public QThread {
  Q_OBJECT

 public:
  explicit VeskScanningThread(const VeskJobChoice &job, QObject *parent = nullptr);

  const VeskJobChoice job;

 protected:
  void run() override;
};

class VeskRecoveryThread : public QThread {
  Q_OBJECT

 public:
  // Recovers the ticked results of the scan `job` was scanned with.
  explicit VeskRecoveryThread(const VeskJobChoice &job, QObject *parent = nullptr);

  const VeskJobChoice job;
  // Files written successfully, and the files that failed by reason, set
  // by the recovery procedure.
  int successCount = 0;
  copy_tally failures = {};
  // The output folder, set by the recovery page before the start.
  QString targetPath;

 protected:
  void run() override;
};

// Searches a disk for lost partitions. The list found stays the thread's
// until someone takes it, and goes with the thread otherwise.
class VeskScanningDiskThread : public QThread {
  Q_OBJECT

 public:
  explicit VeskScanningDiskThread(disk_handle *disk, QObject *parent = nullptr);
  ~VeskScanningDiskThread() override;

  // The partitions of the last run, null before a run or when none were
  // found, and their alignment (0 sector, 1 head, 2 cylinder).
  const partition_node *foundPartitions() const { return found_; }
  int partitionAlignment() const { return alignment_; }
  // Hands the list over to the caller, who frees it.
  partition_node *takeFoundPartitions();

 protected:
  void run() override;

 private:
  disk_handle *const disk_;
  partition_node *found_ = nullptr;
  int alignment_ = 0;
};
