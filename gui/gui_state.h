// The interface's state: the rows of the disks and partitions of the last
// collection, the user's choices (mode, partition, disk), the engine lists
// those rows point into, and the partitions the last disk search found.
// What a running job reports (counters, scan log) is in
// engine/common/progress.h; a worker gets the choices when it is made.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "engine/common/types.h"
#include "workers/job_choice.h"

// One disk of the last collection.
struct VeskDiskRow {
  disk_handle *disk = nullptr;  // owned by gEngineDisks
  QString model;                // empty when the device reports none
  QString name;                 // image or device path, with the model when there is one
  int index = 0;                // position in the engine's disk list
};

// One partition of the last collection.
struct VeskPartitionRow {
  partition_rec *part = nullptr;  // owned by gEnginePartitions
  QString infoText;               // the engine's file-system description
  QString driveLetter;            // mount point of the volume, empty when none
  int diskIndex = 0;              // index of the row's disk in gDiskRows
  int partitionIndex = 0;         // position in gPartitionRows
  bool wholeDisk = false;         // a disk with no recognised partition or file system, offered whole
  // Sectors of its start that could not be read when it was listed, no file
  // system named: its infoText names the read error.
  u64 startUnread = 0;
};

// The choice of the mode page.
extern recovery_mode gRecoveryMode;
// True while no worker thread runs.
extern bool gIdle;

// The choice of the partition page; `part` is null when nothing is chosen.
extern VeskPartitionRow gSelectedPartition;
extern disk_handle *gSelectedDisk;
extern QString gSelectedDiskName;
extern int gSelectedDiskIndex;

extern QVector<VeskDiskRow> gDiskRows;
// The drives of the last collection that could not be opened, each as
// "entry (reason)", in the order the drive map lists them.
extern QStringList gUnopenedDrives;
extern QVector<VeskPartitionRow> gPartitionRows;
// The engine's disk list and one partition list per disk (null entries for
// disks without a table), then one list per whole-disk row; the rows point
// into them until the next collection.
extern disk_node *gEngineDisks;
extern QVector<partition_node *> gEnginePartitions;

// Found partitions of the last disk search and their alignment (0 sector,
// 1 head, 2 cylinder).
extern partition_node *gFoundPartitions;
extern int gPartitionAlignment;

// The job the user chose, as a worker thread is made with it.
inline VeskJobChoice chosenJob() {
  VeskJobChoice job;
  job.disk = gSelectedDisk;
  job.partition = gSelectedPartition.part;
  job.mode = gRecoveryMode;
  return job;
}
