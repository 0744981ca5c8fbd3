// Helpers of the wizard tests: test disks made by real tools and the drive
// map pointed at them; the helpers every interface test shares come along.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "support_qt/qt_test_support.h"
#include "support_qt/wizard_run.h"

class QTableWidget;

// The images every wizard test shares, made once per program:
// blank.img has no partition table; disk.img holds, in this order, a FAT32
// (serial 0x12345678), an ext4 and an NTFS partition of an MBR table.
struct TestDisks {
  bool ok = false;
  std::string blank;
  std::string disk;
  std::string fat32;  // the FAT32 partition's bytes alone
  std::string folder;
};
const TestDisks &testDisks();

// Sets VESK_DISKS to the paths while it lives, and refreshes the drive map.
class DriveMapScope {
 public:
  explicit DriveMapScope(const std::vector<std::string> &paths);
  ~DriveMapScope();

 private:
  std::string previous_;
};

// The partition page of the data-recovery wizard in deep-scan mode over the
// one disk `image`, as the user reaches it: the drive map pointed at the
// disk, the mode chosen, then the page made, with its table. At its end the
// disks and partitions the page loaded are released, the chosen disk and
// partition with them, and the mode goes back to deleted files, so that the
// tests after it start from the interface's start values.
class DeepScanPartitionPage {
 public:
  explicit DeepScanPartitionPage(const std::string &image);

 private:
  struct DeepScanMode {
    DeepScanMode();
    ~DeepScanMode();
  };
  // Released last, after the page that points into them.
  struct LoadedDisks {
    ~LoadedDisks();
  };
  LoadedDisks disks_;
  DriveMapScope map_;
  DeepScanMode mode_;

 public:
  VeskSelectPartitionPage page;
  QTableWidget *const table;
};

// The wizard's whole sequence in `mode` over the one disk `image`, whose
// partition page lists one partition: that row scanned from the folder
// `work` and every result recovered into `out`, the FAT and exFAT paths
// sorted. At its end the disks are released and the mode goes back to
// deleted files. An empty result (and a test failure) when the page lists
// other than one partition.
ScannedRow scanTheOnePartition(const std::string &image, recovery_mode mode, const std::string &work,
                               const std::string &out);

// Whether the recovery of a scan wrote a file of exactly these bytes.
bool wroteBytes(const ScannedRow &scanned, const std::vector<unsigned char> &bytes);
