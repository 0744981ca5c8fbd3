// Helpers of the partition-wizard tests: a lost-partition disk made by the
// real tools (table written by sfdisk, partitions formatted, then the table
// wiped) and root held to file modes for read-only images; the helpers every
// interface test shares come along.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include <gtest/gtest.h>

#include "file_modes.h"
#include "intel/disk_images.h"
#include "scratch_dir.h"
#include "support_qt/qt_test_support.h"

// The partitions of the lost-partition disk, in sectors, as sfdisk wrote
// them: FAT16 and NTFS primary, ext4 logical inside an extended partition.
struct LostPartition {
  u64 start;
  u64 size;
  const char *kind;  // the file system the list names
};
extern const LostPartition kLostPartitions[3];

// A fresh copy of the 64 MiB lost-partition disk at `path`, whose sector 0
// is zero; false (with the reason in *missing) when a tool is missing.
bool makeLostPartitionDisk(const std::string &path, std::string *missing);

class VeskPartRecoveryWizardFace;

// A test of the partition wizard over disks it makes in `scratch_`. The
// wizard and the disk list a test opens (`wizard_`, `drives_`) go at its
// end, and the records of its disks with them rather than with the
// program's static destructors.
class PartitionWizardTest : public ::testing::Test {
 protected:
  PartitionWizardTest();
  ~PartitionWizardTest() override;
  void SetUp() override;
  void TearDown() override;

  ScratchDir scratch_;
  std::unique_ptr<disk_images::drive_list> drives_;
  std::unique_ptr<VeskPartRecoveryWizardFace> wizard_;
};

// A test over a fresh copy of the lost-partition disk in `image_`, skipped
// when a tool to make it is missing. A derived SetUp calls this one first
// and returns when it skipped.
class LostPartitionDiskTest : public PartitionWizardTest {
 protected:
  void SetUp() override;

  std::string image_;
};

// The wizard's sequence up to the list page, on one disk handle as the user
// runs it: the partition wizard opened over the disks `paths` names (the
// first one chosen), 下一步 on the disk page, the search on its thread,
// and the list page the wizard reaches by itself; the first sectors of the
// partitions found in *found. False when the search did not end within
// five minutes.
bool searchThroughWizard(const std::string &paths, std::unique_ptr<disk_images::drive_list> *drives,
                         std::unique_ptr<VeskPartRecoveryWizardFace> *wizard, std::vector<u64> *found);

// A row of the partition-recovery wizard's list of found partitions: where
// the partition starts (bytes), its "分区模式" cell and where its boot
// sector was read (bytes into it).
struct SearchedRow {
  u64 start;
  QString cell;
  u64 bootOffset;
};
// The rows of that list after the wizard's search of the disk image, run
// as searchThroughWizard runs it.
std::vector<SearchedRow> searchedRows(const std::string &image);
