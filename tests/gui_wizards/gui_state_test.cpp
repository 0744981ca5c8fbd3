// The interface's choices: their start values, and the job a worker is made
// with from them.
#include <gtest/gtest.h>

#include "gui/gui_state.h"

namespace {

TEST(GuiState, StartValues) {
  EXPECT_EQ(gRecoveryMode, recovery_mode::deleted_files);
  EXPECT_TRUE(gIdle);
  EXPECT_EQ(gSelectedDisk, nullptr);
  EXPECT_EQ(gSelectedPartition.part, nullptr);
  EXPECT_EQ(gFoundPartitions, nullptr);
  EXPECT_EQ(gPartitionAlignment, 0);
}

// The job carries the chosen disk, partition and mode; its file-system
// family is the kind the partition's recogniser found, whatever the
// description says ("FAT" is in "exFAT" and "FATX", and a description may
// name both).
TEST(GuiState, ChosenJobFollowsTheChoice) {
  const struct {
    const char *info;
    u32 kind;
    fs_family family;
  } cases[] = {{"FAT32", UP_FAT32, fs_family::fat},    {"exFAT", UP_EXFAT, fs_family::exfat},
               {"NTFS", UP_NTFS, fs_family::ntfs},     {"NTFS FAT", UP_NTFS, fs_family::ntfs},
               {"NTFS FAT", UP_FAT16, fs_family::fat}, {"FATX", UP_FATX, fs_family::none},
               {"EXT4", UP_EXT4, fs_family::none},     {"NTFS", UP_UNK, fs_family::none}};
  disk_handle diskRecord = {};
  disk_handle *disk = &diskRecord;
  partition_rec partition = {};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    gSelectedDisk = disk;
    gSelectedPartition = VeskPartitionRow();
    gSelectedPartition.part = &partition;
    gSelectedPartition.infoText = QString::fromUtf8(c.info);
    partition.upart_type = c.kind;
    gRecoveryMode = recovery_mode::formatted_partition;
    const VeskJobChoice job = chosenJob();
    EXPECT_EQ(job.disk, disk);
    EXPECT_EQ(job.partition, &partition);
    EXPECT_EQ(job.mode, recovery_mode::formatted_partition);
    EXPECT_EQ(job.family(), c.family) << c.kind;
  }
  gSelectedDisk = nullptr;
  gSelectedPartition = VeskPartitionRow();
  gRecoveryMode = recovery_mode::deleted_files;
}

}  // namespace
