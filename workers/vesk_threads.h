// The worker threads: a file scan, a file recovery, a preview copy and the
// disk scan of the partition-recovery wizard. Each is made with its job,
// runs the engine and ends; the page that started it reacts to finished().
// A scan, recovery or preview stops at its next safe point once its job's
// stop flag is raised (requestStop).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QString>
#include <QThread>

#include "engine/common/types.h"
#include "output/copy_failure.h"
#include "workers/job_choice.h"
#include "workers/job_procedures.h"
#include "workers/recovery_job.h"

class VeskScanningThread : public QThread {
  Q_OBJECT

 public:
  // Makes the scan's job from the user's choice; the thread owns it.
  explicit VeskScanningThread(const VeskJobChoice &choice, QObject *parent = nullptr);
  ~VeskScanningThread() override;

  // The job; null once taken.
  recovery_job *job() const { return job_.get(); }
  // Hands the job over after the run (the pages keep it for the results).
  std::unique_ptr<recovery_job> takeJob();
  // Asks the scan to stop at its next safe point; callable from any thread.
  void requestStop();
  // How the last run ended (also in the job while it is held).
  scan_outcome outcome() const { return outcome_; }

 protected:
  void run() override;

 private:
  std::unique_ptr<recovery_job> job_;
  scan_outcome outcome_;
};

class VeskRecoveryThread : public QThread {
  Q_OBJECT

 public:
  // Recovers the ticked results of `job` (borrowed; it outlives the thread).
  explicit VeskRecoveryThread(recovery_job *job, QObject *parent = nullptr);

  void requestStop();

  recovery_job *const job;
  // What was done, set by the recovery procedure: ticked, written whole,
  // failed (by reason), stopped.
  recovery_tally tally;
  // The output folder, set by the recovery page before the start.
  QString targetPath;

 protected:
  void run() override;
};

// Copies one result into a folder for a preview.
class VeskPreviewThread : public QThread {
  Q_OBJECT

 public:
  // `node` is a result of `job` (borrowed; it outlives the thread); it is
  // copied here, in the caller's thread.
  VeskPreviewThread(recovery_job *job, const void *node, const QString &folder, QObject *parent = nullptr);

  // The path the file is expected at; empty when the result cannot be
  // previewed.
  QString expectedPath() const;
  // Whether the copy wrote the file (valid after the run).
  bool written() const { return written_; }
  // Why the copy could not write the file, by reason (valid after the run).
  const copy_tally &failures() const { return copy_.failures(); }
  // Ends the copy soon, within the file; callable from any thread. The
  // file is then not written and leaves nothing.
  void requestStop() { stop_.store(true, std::memory_order_relaxed); }

 protected:
  void run() override;

 private:
  preview_copy copy_;
  std::atomic<bool> stop_{false};
  bool written_ = false;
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
  // The sectors of the disk found unreadable by the end of the last run
  // (search_unread_sectors): partitions there may be missing from the list.
  u64 unreadSectors() const { return unreadSectors_; }
  // Hands the list over to the caller, who frees it.
  partition_node *takeFoundPartitions();

 protected:
  void run() override;

 private:
  disk_handle *const disk_;
  partition_node *found_ = nullptr;
  int alignment_ = 0;
  u64 unreadSectors_ = 0;
};
