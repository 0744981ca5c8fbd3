// One job of the data-recovery wizard: what a scan works on and leaves
// behind (the disk it reads through, the folder readers, the result lists,
// the kind set), what a recovery writes (the output folder, the failure
// tally), the stop flag another thread may raise and how the scan ended.
// The interface makes it from the user's choice; the worker thread owns it
// while it runs, and the pages borrow it after.
#pragma once

#include <atomic>
#include <string>

#include "carver/carver.h"
#include "carver/results.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "output/copy_failure.h"
#include "workers/job_choice.h"

// How a scan ended.
enum class scan_status {
  not_run,
  found,                 // the scan ran to its end and listed files
  nothing_found,         // the scan ran to its end and listed none
  volume_not_opened,     // the partition's file system could not be read (reason says why)
  not_supported,         // the mode does not read the partition's file system (reason names the modes that do)
  temp_folder_unusable,  // the temporary folder could not be made or used (reason says why)
  output_not_writable,   // the scan's working files could not be written (reason says why)
  stopped,               // the user stopped it; what was found until then is listed
  carver_busy,           // another carving run of this process was going on: nothing was done
};

struct scan_outcome {
  scan_status status = scan_status::not_run;
  u64 found = 0;           // results listed
  u64 unread_sectors = 0;  // distinct sectors of the partition known to be unreadable
  std::string reason;      // for the failures: why, in the user's words
  // The formatted NTFS scan met no MFT record past the new MFT's end at
  // all, as on a volume never formatted over.
  bool no_records_past_mft = false;
  // ... and the volume keeps, where the NTFS wrote nothing, an allocation
  // table or folders of a FAT volume: it was made over one.
  bool fat_before_format = false;
  // The deleted-files NTFS scan listed nothing, and records of an MFT from
  // before a format follow the volume's MFT: the formatted mode reads them.
  bool records_past_mft = false;
  // The disk's size, and where the partition, or the volume its boot sector
  // describes, ends on it (past the disk's size when the disk lacks its end).
  u64 disk_size = 0;
  u64 partition_end = 0;
  // The formatted FAT scan read the old folders with the layout they
  // showed, not with the boot sector's: the sector of the partition where
  // that layout's data area starts, and its cluster size in bytes (0 when
  // only the boot sector's layout was used).
  u64 folder_layout_data_start = 0;
  u32 folder_layout_cluster_bytes = 0;
  // Only some folders were read with that layout: the others sit where the
  // boot sector's own layout puts them (a card used again after a format).
  bool folder_layout_partial = false;
  // The formatted FAT scan met old folders that agree on a layout whose
  // volume began before the partition does: the disk was partitioned again,
  // and the partition search finds the old one.
  bool folders_before_partition = false;
  // The deep scan found no free-space map of the volume to read and carved
  // the whole partition on its sectors: its results include files in use.
  bool whole_partition_carved = false;
  // ... or read its map but for a part whose clusters no other source
  // tells, and carved those with the free space: files in use may be among
  // its results.
  bool unknown_clusters_carved = false;
  // The deleted-files scan of an exFAT could not read its root folder's
  // first cluster: the files it lists, if any, are those of folders the
  // sweep for folders found.
  bool root_folder_unread = false;
};

class recovery_job {
 public:
  explicit recovery_job(const VeskJobChoice &choice);
  ~recovery_job();
  recovery_job(const recovery_job &) = delete;
  recovery_job &operator=(const recovery_job &) = delete;

  // Closes the readers and frees the result lists, leaving them empty.
  void releaseResults();
  void closeFatReader();
  void closeNtfsReader();
  // Results listed by the last scan, by the list its mode and file system
  // fill, leaving out those no list shows (result_name_hidden).
  u64 resultCount() const;
  bool stopRequested() const { return stop.load(std::memory_order_relaxed); }

  const VeskJobChoice choice;
  // The chosen disk as the job reads it: through a tally of unreadable
  // sectors, owned by the job.
  disk_handle *const disk;
  const partition_rec *const partition;
  dir_data fatReader = {};
  dir_data ntfsReader = {};
  // FAT and exFAT results.
  fat_result_list fatResults;
  // NTFS results; empty when the head points at itself.
  ntfs_file_node ntfsResults = {};
  // Deep-scan results: a head node, then one node per file kept; null
  // before a deep scan.
  unformat_file *carved = nullptr;
  // The kinds a deep scan carves.
  kind_set kinds;
  // The folder the last recovery wrote into.
  std::string outputFolder;
  // Raised by the interface to end the work at its next safe point.
  std::atomic<bool> stop{false};
  scan_outcome outcome;
};
