// Helpers of the worker-thread tests: images made by the real tools, the
// job (disk, partition, mode) made as the wizard makes it, running a worker
// to its end, and releasing the engine's lists between tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "engine/common/types.h"
#include "workers/job_choice.h"
#include "workers/vesk_threads.h"
#include "disk_doubles.h"
#include "ntfs_volume.h"
#include "scratch_dir.h"
#include "volume_images.h"

// Runs the worker on its own thread and waits for its end.
template <typename Thread>
void runToEnd(Thread &thread) {
  thread.start();
  ASSERT_TRUE(thread.wait());
}

// Each test's worker environment: a temporary folder made in a parent that
// holds a file of the user's, a working folder holding a file of the
// session file's name (both checked unchanged at the end), the scanned job
// released and the shared counters reset before and after.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the image as the chosen disk, with one partition over all of it
  // of file-system kind `kind` described as `info`, and sets `job_` to them
  // and `mode`; false when it cannot be opened.
  bool choose(const std::string &image, u32 kind, const char *info, recovery_mode mode);
  // Puts an already opened disk (owned by the caller) in the choice.
  void chooseDisk(disk_handle *disk, u32 kind, const char *info, recovery_mode mode);

  std::vector<std::string> scanLog();
  // Keeps the job of a scan that has run, as the pages keep it.
  void keep(VeskScanningThread &scan);
  // The job kept from the last scan; one made from `job_` when none was.
  recovery_job &scanned();
  // Full paths of the FAT results, and of the NTFS results.
  std::vector<std::string> fatResults();
  std::vector<std::string> ntfsResults();
  // The image as the wizard reads a disk, through the read cache over a
  // double on which every read that touches one of `bad` fails whole; it
  // stays until the next one is made, for the recovery after the scan.
  disk_handle *faultyDisk(const std::string &image, const std::vector<fault_range> &bad);
  // Runs a scan of the chosen job to its end and keeps its job.
  scan_outcome scanToEnd();
  // What the last scan listed, sorted: the FAT and NTFS paths, and where
  // each carved file starts.
  std::vector<std::string> listedNames();
  // Ticks every result of the last scan.
  void selectAll();
  // Runs a recovery thread into `target`; the files it wrote whole. Its
  // counts stay in `recovered_`.
  int recoverInto(const std::string &target);
  // Every file below a folder, by path relative to it.
  std::map<std::string, std::vector<u8>> filesBelow(const std::string &folder);

  ScratchDir scratch_;
  partition_rec partition_ = {};
  disk_handle *disk_ = nullptr;
  bool ownsDisk_ = false;
  // The job the workers are made with, as the wizard hands it over.
  VeskJobChoice job_;
  // Declared before the job, which reads it until it goes.
  disk_ptr scanDisk_;
  std::unique_ptr<recovery_job> scanned_;
  // What the last recovery counted.
  recovery_tally recovered_;

 private:
  std::string oldDir_;
  std::map<std::string, std::string> workBefore_;
  std::map<std::string, std::string> tempBefore_;
};
