// The procedures the worker threads run for each recovery mode and file
// system: which reader and result list each opens, empties and fills, in
// which order it calls the engine's scans, rebuilds and copies, and what it
// writes to the progress counters. The threads pass the chosen disk and
// partition; the results go into the engine's global lists and readers.
#pragma once

#include <QString>

#include "engine/common/types.h"
#include "output/copy_failure.h"
#include "workers/job_choice.h"

// Scans: each empties the list it builds and closes the reader it reopens
// first. A scan whose reader cannot be opened leaves its list empty.
void scanDeletedNtfs(disk_handle *disk, const partition_rec *partition);
void scanDeletedFat(disk_handle *disk, const partition_rec *partition);
void scanFormattedFat(disk_handle *disk, const partition_rec *partition);
void scanFormattedNtfs(disk_handle *disk, const partition_rec *partition);
void scanDeep(disk_handle *disk, const partition_rec *partition);

// Recoveries of the ticked results below `targetPath`: the number of files
// written successfully. Each file that could not be written is counted in
// `failures` (may be null) by its reason.
int recoverFatFiles(disk_handle *disk, const partition_rec *partition, const QString &targetPath,
                    copy_tally *failures = nullptr);
// `mode` is the recovery mode the results were scanned in; a deep scan's
// results are not NTFS results, and that mode copies nothing.
int recoverNtfsFiles(recovery_mode mode, const QString &targetPath, copy_tally *failures = nullptr);
int recoverCarvedFiles(disk_handle *disk, const QString &targetPath, copy_tally *failures = nullptr);
