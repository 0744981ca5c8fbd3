// The worker threads.
#include "workers/vesk_threads.h"

#include <algorithm>
#include <climits>

#include <QFile>

#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/partition/found_list.h"
#include "engine/partition/search.h"

VeskScanningThread::VeskScanningThread(const VeskJobChoice &choice, QObject *parent)
    : QThread(parent), job_(std::make_unique<recovery_job>(choice)) {}

// A job still held goes with the thread, which has ended by then: its owner
// waits for it before deleting it.
VeskScanningThread::~VeskScanningThread() = default;

std::unique_ptr<recovery_job> VeskScanningThread::takeJob() {
  return std::move(job_);
}

void VeskScanningThread::requestStop() {
  if (job_ != nullptr)
    job_->stop.store(true, std::memory_order_relaxed);
}

void VeskScanningThread::run() {
  if (job_ == nullptr)
    return;
  outcome_ = runScan(job_.get());
  // What a procedure counted while it ran is settled as what its list
  // offers: a rebuild learns only at its end which files it lists.
  gFoundCount = static_cast<int>(std::min<u64>(outcome_.found, INT_MAX));
}

VeskRecoveryThread::VeskRecoveryThread(recovery_job *job, QObject *parent) : QThread(parent), job(job) {
  // A stop asked of the scan or of an earlier recovery is not this one's.
  if (job != nullptr)
    job->stop.store(false, std::memory_order_relaxed);
}

void VeskRecoveryThread::requestStop() {
  if (job != nullptr)
    job->stop.store(true, std::memory_order_relaxed);
}

void VeskRecoveryThread::run() {
  tally = {};
  if (job == nullptr)
    return;
  tally = recoverSelected(job, targetPath);
}

VeskPreviewThread::VeskPreviewThread(recovery_job *job, const void *node, const QString &folder, QObject *parent)
    : QThread(parent), copy_(job, node, QFile::encodeName(folder).toStdString()) {}

QString VeskPreviewThread::expectedPath() const {
  return QFile::decodeName(QByteArray::fromStdString(copy_.expectedPath()));
}

void VeskPreviewThread::run() {
  written_ = copy_.run(&stop_);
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
  unreadSectors_ = search_unread_sectors(disk_);
}
