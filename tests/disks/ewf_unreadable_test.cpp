// An EWF set named by VESK_DISKS whose first segment cannot be read as one
// (its first bytes damaged): the disk list names it as unreadable, as any
// disk that cannot be read, and never opens the container as a raw disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/disk/win_disk.h"
#include "engine/partition/disk_list.h"
#include "scratch_dir.h"
#include "tests/intel/disk_images.h"

namespace {

TEST(EwfUnreadable, DamagedFirstSegmentIsListedAsUnreadable) {
  if (!have_tool("ewfacquire"))
    GTEST_SKIP() << "ewfacquire is not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string raw = dir.file("raw.img");
  ASSERT_TRUE(run_quiet("truncate -s 4M '" + raw + "'"));
  ASSERT_TRUE(run_quiet("ewfacquire -q -t '" + dir.file("set") + "' -u -c none -S 1G '" + raw + "'"));
  const std::vector<u8> segment = read_file(dir.file("set.E01"));
  ASSERT_GT(segment.size(), 4096u);

  // The first bytes of copies of the segment, zeroed as an unreadable
  // start reads back, under both spellings of the extension.
  const std::vector<std::string> damaged = {dir.file("zeroed.E01"), dir.file("lower.e01")};
  for (const std::string &path : damaged) {
    std::vector<u8> copy = segment;
    std::fill(copy.begin(), copy.begin() + 4096, 0);
    ASSERT_TRUE(write_file(path, copy));
  }
  disk_images::drive_list drives(damaged[0] + ":" + dir.file("set.E01") + ":" + damaged[1]);
  std::vector<drive_failure> failures;
  disk_node *list = enumerate_disks(nullptr, &failures, false);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next, nullptr) << list->next->disk->description(list->next->disk);
  EXPECT_STREQ(list->disk->device_path, "\\\\.\\PhysicalDrive1");
  EXPECT_EQ(list->disk->disk_size, 4u << 20);
  ASSERT_EQ(failures.size(), 2u);
  for (size_t i = 0; i < failures.size(); i++) {
    EXPECT_EQ(failures[i].name, damaged[i]);
    EXPECT_EQ(failures[i].reason, DRIVE_UNREADABLE);
  }
  disk_list_free(list);
}

}  // namespace
