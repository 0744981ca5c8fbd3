// The interface's side of the shared job state: the rows of the disks and
// partitions of the last collection, the chosen partition and disk, and the
// engine lists those rows point into. The engine's side (mode, counters,
// scan log, chosen disk handle) is in jobs/shared_state.h.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include "engine/common/types.h"
#include "jobs/shared_state.h"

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
};

// The choice of the partition page; `part` is null when nothing is chosen.
extern VeskPartitionRow gSelectedPartition;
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

// Which procedures serve a partition, by its description (an exFAT text
// contains "FAT").
inline bool isFatPartition(VeskPartitionRow row) {
  return row.infoText.contains(QLatin1String("FAT"));
}
inline bool isNtfsPartition(VeskPartitionRow row) {
  return row.infoText.contains(QLatin1String("NTFS"));
}
