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

// The job carries the chosen disk, partition and mode, and what the
// partition's description says: "FAT" anywhere (exFAT too), "NTFS"
// anywhere, compared case-sensitively.
TEST(GuiState, ChosenJobFollowsTheChoice) {
  const struct {
    const char *info;
    bool fat, ntfs;
  } cases[] = {{"FAT32", true, false}, {"exFAT", true, false}, {"NTFS", false, true},
               {"NTFS FAT", true, true}, {"EXT4", false, false}, {"ntfs fat", false, false}};
  disk_handle diskRecord = {};
  disk_handle *disk = &diskRecord;
  partition_rec partition = {};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.info);
    gSelectedDisk = disk;
    gSelectedPartition = VeskPartitionRow();
    gSelectedPartition.part = &partition;
    gSelectedPartition.infoText = QString::fromUtf8(c.info);
    gRecoveryMode = recovery_mode::formatted_partition;
    const VeskJobChoice job = chosenJob();
    EXPECT_EQ(job.disk, disk);
    EXPECT_EQ(job.partition, &partition);
    EXPECT_EQ(job.mode, recovery_mode::formatted_partition);
    EXPECT_EQ(job.fat, c.fat);
    EXPECT_EQ(job.ntfs, c.ntfs);
  }
  gSelectedDisk = nullptr;
  gSelectedPartition = VeskPartitionRow();
  gRecoveryMode = recovery_mode::deleted_files;
}

}  // namespace
