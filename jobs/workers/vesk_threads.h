// The three worker threads: a file scan, a file recovery and the disk scan of
// the partition-recovery wizard. Each reads its job from the shared globals,
// runs the engine and ends; the page that started it reacts to finished().
#pragma once

#include <QString>
#include <QThread>

#include "jobs/copy_failure.h"

class VeskScanningThread : public QThread {
  Q_OBJECT

 public:
  explicit VeskScanningThread(QObject *parent = nullptr);

 protected:
  void run() override;
};

class VeskRecoveryThread : public QThread {
  Q_OBJECT

 public:
  explicit VeskRecoveryThread(QObject *parent = nullptr);

  // Files written successfully, and the files that failed by reason, set
  // by the recovery procedure.
  int successCount = 0;
  copy_tally failures = {};
  // The output folder, set by the recovery page before the start.
  QString targetPath;

 protected:
  void run() override;
};

class VeskScanningDiskThread : public QThread {
  Q_OBJECT

 public:
  explicit VeskScanningDiskThread(QObject *parent = nullptr);

 protected:
  void run() override;
};
