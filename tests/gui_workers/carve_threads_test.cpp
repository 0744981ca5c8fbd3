// The deep scan and the recovery of its results, and the disk-scan worker:
// carved files come back below the target under the carver's folder and
// name, a failed save is counted as such, no name leads outside the target,
// and a wiped partition table is found again.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "disk_doubles.h"
#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "carve_image.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/partition/scheme.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

using CarveThreads = WorkerTest;

// Deep scan of the free space of a FAT16 volume whose pictures were
// deleted: each result is named below the carver's folder, not the
// temporary folder, and is recovered to the target, the carver's folder and
// the name, bit-exact.
TEST_F(CarveThreads, DeepScanResultsAreRecoveredBelowTheTarget) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("convert"))
    GTEST_SKIP() << "dosfstools, mtools or ImageMagick missing";
  std::vector<volume_file> pictures;
  for (int i = 0; i < 2; i++) {
    const std::string path = scratch_.file("picture" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(run_quiet("convert -seed " + std::to_string(i + 3) + " -size 64x48 plasma:fractal -quality 85 " +
                          shell_quote(path)));
    pictures.push_back({"P" + std::to_string(i) + ".JPG", read_file(path)});
    ASSERT_FALSE(pictures.back().data.empty());
  }
  const std::string image = scratch_.file("fat.img");
  ASSERT_TRUE(make_fat_volume(scratch_, image, "-F 16", 16384, {}, pictures));
  ASSERT_TRUE(run_quiet("export MTOOLS_SKIP_CHECK=1; mdel -i " + shell_quote(image) + " ::/P0.JPG ::/P1.JPG"));
  ASSERT_TRUE(choose(image, UP_FAT16, "FAT16", recovery_mode::deep_scan));
  job_.kinds = carve_test::kinds_of_extension("jpg");
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  EXPECT_EQ(scanned().outcome.status, scan_status::found);
  EXPECT_EQ(scanned().outcome.found, 2u);

  ASSERT_NE(scanned().carved, nullptr);
  ASSERT_EQ(unformat_list_count(scanned().carved), 2);
  std::vector<std::string> names;
  for (unformat_file *node = scanned().carved->next; node != nullptr; node = node->next) {
    names.push_back(unformat_file_name(node));
    EXPECT_EQ(names.back().rfind("VeskDataRecover.", 0), 0u) << names.back();
  }

  selectAll();
  const std::string target = scratch_.file("out");
  EXPECT_EQ(recoverInto(target), 2);
  EXPECT_EQ(gProgressDone.load(), 2u);
  const auto copied = filesBelow(target);
  EXPECT_EQ(copied.size(), 2u);
  for (const std::string &name : names) {
    ASSERT_TRUE(copied.count("/" + name)) << name;
    const std::vector<u8> &data = copied.at("/" + name);
    EXPECT_TRUE(data == pictures[0].data || data == pictures[1].data) << name;
  }
  std::vector<std::string> after;
  for (unformat_file *node = scanned().carved->next; node != nullptr; node = node->next)
    after.push_back(unformat_file_name(node));
  EXPECT_EQ(after, names) << "the names are put back";
}

// Adds one selected result named `name` whose only run is [start, end].
void addResult(recovery_job &job, const char *name, u64 start, u64 end) {
  file_recovery *rec = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  file_recovery_reset(rec);
  snprintf(rec->name, sizeof(rec->name), "%s", name);
  rec->location.start = start;
  rec->location.end = end;
  rec->location.data = 1;
  rec->file_size = end - start + 1;
  unformat_file *node = new_unformat_file(rec);
  free(rec);
  node->flags = UNFORMAT_SELECTED;
  list_append_tail(job.carved, node);
}

// Three selected results whose second cannot be read: two are saved and the
// counter stands at 2; a name that climbs is kept below the target.
TEST_F(CarveThreads, FailedSaveIsNotCountedAndNamesStayBelowTheTarget) {
  disk_ptr disk(mem_disk_new(pattern_bytes(0, 1 << 20)));
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  scanned().carved = unformat_list_new();
  addResult(scanned(), "VeskDataRecover.1/f0000000.bin", 0, 4095);
  addResult(scanned(), "VeskDataRecover.1/f0004096.bin", 2u << 20, (2u << 20) + 511);
  addResult(scanned(), "../../escape/f0000016.bin", 8192, 8192 + 999);

  const std::string target = scratch_.file("box/out");
  EXPECT_EQ(recoverInto(target), 2);
  EXPECT_EQ(gProgressDone.load(), 2u);
  const auto copied = filesBelow(target);
  ASSERT_TRUE(copied.count("/VeskDataRecover.1/f0000000.bin"));
  EXPECT_EQ(copied.at("/VeskDataRecover.1/f0000000.bin"), pattern_bytes(0, 4096));
  EXPECT_FALSE(copied.count("/VeskDataRecover.1/f0004096.bin"));
  std::vector<u8> escaped;
  for (const auto &c : copied)
    if (c.first.find("f0000016.bin") != std::string::npos)
      escaped = c.second;
  EXPECT_EQ(escaped, pattern_bytes(8192, 1000));
  EXPECT_EQ(filesBelow(scratch_.file("box")).size(), copied.size()) << "nothing beside the target";
  EXPECT_EQ(access(scratch_.file("escape").c_str(), F_OK), -1);
  EXPECT_EQ(unformat_file_name(scanned().carved->next->next->next), "../../escape/f0000016.bin");
}

// The disk scan finds the FAT16 partition of a disk whose table was wiped,
// and aligns the list.
TEST_F(CarveThreads, DiskScanFindsTheWipedPartition) {
  if (!have_tool("mkfs.fat") || !have_tool("sfdisk"))
    GTEST_SKIP() << "dosfstools or fdisk missing";
  const std::string image = scratch_.file("disk.img");
  const std::string layout = scratch_.file("layout");
  const std::string table = "start=2048, size=65536, type=6\n";
  ASSERT_TRUE(write_file(layout, std::vector<unsigned char>(table.begin(), table.end())));
  ASSERT_TRUE(run_quiet("(truncate -s 64M " + shell_quote(image) + " && sfdisk " + shell_quote(image) + " <" +
                        shell_quote(layout) + " && mkfs.fat -F 16 --offset=2048 " + shell_quote(image) + " 32768)"));
  // The table is gone; only the boot sector tells where the partition was.
  ASSERT_TRUE(run_quiet("dd if=/dev/zero of=" + shell_quote(image) + " bs=512 count=1 conv=notrunc status=none"));
  disk_handle *disk = file_disk_open(image.c_str(), 0, 512, 0);
  ASSERT_NE(disk, nullptr);
  disk->scheme = &scheme_i386;
  chooseDisk(disk, UP_UNK, "", recovery_mode::deleted_files);
  ownsDisk_ = true;
  VeskScanningDiskThread thread(disk);
  EXPECT_EQ(thread.partitionAlignment(), 0);
  runToEnd(thread);
  const partition_node *found = thread.foundPartitions();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->next, nullptr);
  EXPECT_EQ(found->part->part_offset, 1u << 20);
  EXPECT_EQ(found->part->part_size, 32u << 20);
  EXPECT_EQ(found->part->upart_type, static_cast<u32>(UP_FAT16));
  EXPECT_EQ(thread.partitionAlignment(), 2);
}

}  // namespace
