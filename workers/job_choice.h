// What the user chose for a job, as the interface hands it to a worker
// thread when it makes one: the disk, the partition, the recovery mode,
// what the partition's description says of its file system, and the kinds
// a deep scan looks for.
#pragma once

#include "carver/carver.h"
#include "engine/common/types.h"

// The three ways of looking for files the data-recovery wizard offers.
enum class recovery_mode { deleted_files, formatted_partition, deep_scan };

struct VeskJobChoice {
  disk_handle *disk = nullptr;
  const partition_rec *partition = nullptr;
  recovery_mode mode = recovery_mode::deleted_files;
  // Whether the partition's description contains "FAT" (so exFAT too), and
  // whether it contains "NTFS": they choose the procedures.
  bool fat = false;
  bool ntfs = false;
  // The kinds of a deep scan; empty for every kind.
  kind_set kinds;
};
