// How a scan ends, as its job records it: each status a scan can end with,
// driven with disk doubles and real images; a stop raised from another
// thread ends scans and recoveries at a safe point; two jobs scanned one
// after the other keep their own results, and a scan while another carving
// run holds the carver is refused; a cancelled preview ends its copy.
#include <sys/stat.h>

#include <cstring>

#include "carver/deferred.h"
#include "disk_doubles.h"
#include "engine/common/progress.h"
#include "engine/partition/scheme.h"
#include "held_carving_run.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

using JobStatus = WorkerTest;

// A JPEG made by the real tool, laid at `offset` of a zeroed disk.
disk_handle *diskWithPicture(ScratchDir &scratch, u64 size, u64 offset) {
  const std::string path = scratch.file("picture.jpg");
  if (!run_quiet("convert -seed 7 -size 64x48 plasma:fractal -quality 85 " + shell_quote(path)))
    return nullptr;
  disk_handle *disk = mem_disk_new(size);
  mem_disk_poke(disk, offset, read_file(path));
  return disk;
}

// A deep scan that finds one picture ends "found"; over a zeroed disk
// "nothing found"; over a zeroed disk described as FAT its deleted-files
// scan cannot open the volume, and says why.
TEST_F(JobStatus, FoundNothingFoundAndVolumeNotOpened) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  disk_ptr picture(diskWithPicture(scratch_, 1 << 20, 65536));
  ASSERT_TRUE(picture);
  disk_ptr blank(mem_disk_new(1 << 20));
  const struct {
    const char *name;
    disk_handle *disk;
    recovery_mode mode;
    scan_status status;
    u64 found;
  } cases[] = {
      {"picture", picture.get(), recovery_mode::deep_scan, scan_status::found, 1},
      {"blank deep scan", blank.get(), recovery_mode::deep_scan, scan_status::nothing_found, 0},
      {"blank FAT", blank.get(), recovery_mode::deleted_files, scan_status::volume_not_opened, 0},
      {"blank NTFS", blank.get(), recovery_mode::formatted_partition, scan_status::volume_not_opened, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const bool ntfs = strstr(c.name, "NTFS") != nullptr;
    chooseDisk(c.disk, ntfs ? UP_NTFS : UP_FAT16, ntfs ? "NTFS" : "FAT16", c.mode);
    VeskScanningThread scan(job_);
    runToEnd(scan);
    EXPECT_EQ(scan.outcome().status, c.status);
    EXPECT_EQ(scan.outcome().found, c.found);
    EXPECT_EQ(scan.outcome().unread_sectors, 0u);
    EXPECT_EQ(scan.outcome().reason.empty(), c.status != scan_status::volume_not_opened);
  }
}

// Bad sectors under a deep scan: the scan ends and counts the sectors it
// could not read, each once however often it was tried, and not the good
// sectors that shared a read with them; having read the rest and found
// nothing, it says so, with that count.
TEST_F(JobStatus, ReadErrorsAreCounted) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
  disk_double_faults(disk.get()).fail_reads(200 * 512, 3 * 512);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  VeskScanningThread scan(job_);
  runToEnd(scan);
  EXPECT_EQ(scan.outcome().status, scan_status::nothing_found) << scan.outcome().reason;
  EXPECT_TRUE(scan.outcome().reason.empty()) << scan.outcome().reason;
  EXPECT_EQ(scan.outcome().unread_sectors, 3u);
}

// A temporary folder whose parent does not exist: the scan writes nothing
// and says why.
TEST_F(JobStatus, TemporaryFolderUnusable) {
  disk_ptr disk(mem_disk_new(1 << 20));
  setenv("VESK_TEMP_DIR", scratch_.file("absent/parent").c_str(), 1);
  for (recovery_mode mode : {recovery_mode::deep_scan, recovery_mode::deleted_files}) {
    chooseDisk(disk.get(), UP_FAT16, "FAT16", mode);
    VeskScanningThread scan(job_);
    runToEnd(scan);
    EXPECT_EQ(scan.outcome().status, scan_status::temp_folder_unusable);
    EXPECT_NE(scan.outcome().reason.find("absent/parent"), std::string::npos) << scan.outcome().reason;
  }
  setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
  EXPECT_NE(access(scratch_.file("absent").c_str(), F_OK), 0);
}

// A temporary folder so deep that the carving walk cannot make its
// working files (the path of one, cut to the record's name length, is a
// folder on the way): the scan says the output could not be written
// instead of "nothing found".
TEST_F(JobStatus, OutputNotWritable) {
  if (!have_tool("tar"))
    GTEST_SKIP() << "tar missing";
  // A tar archive: its kind writes a working copy to check it.
  ASSERT_TRUE(write_file(scratch_.file("notes.txt"), std::vector<u8>(5000, 'n')));
  ASSERT_TRUE(run_quiet("tar -C " + shell_quote(scratch_.path()) + " -cf " + shell_quote(scratch_.file("a.tar")) +
                        " notes.txt"));
  disk_ptr disk(mem_disk_new(1 << 20));
  mem_disk_poke(disk.get(), 65536, read_file(scratch_.file("a.tar")));
  const size_t nameLimit = sizeof(file_recovery::name) - 1;
  std::string parent = scratch_.file("deep");
  ASSERT_EQ(mkdir(parent.c_str(), 0700), 0);
  const auto descend = [&parent](size_t length) {
    parent += "/" + std::string(length, 'd');
    return mkdir(parent.c_str(), 0700) == 0;
  };
  while (parent.size() + 201 < nameLimit)
    ASSERT_TRUE(descend(200));
  ASSERT_TRUE(descend(nameLimit - parent.size() - 1));
  ASSERT_EQ(parent.size(), nameLimit);
  ASSERT_TRUE(descend(100));
  setenv("VESK_TEMP_DIR", parent.c_str(), 1);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  VeskScanningThread scan(job_);
  runToEnd(scan);
  setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
  EXPECT_EQ(scan.outcome().status, scan_status::output_not_writable);
  EXPECT_FALSE(scan.outcome().reason.empty());
}

// A stop raised before the run ends the carving walk at its first block,
// and a recovery before its first file: nothing written, every ticked file
// counted as not started.
TEST_F(JobStatus, StopEndsScanAndRecoveryAtASafePoint) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  disk_ptr disk(diskWithPicture(scratch_, 1 << 20, 65536));
  ASSERT_TRUE(disk);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  {
    VeskScanningThread stopped(job_);
    stopped.requestStop();
    runToEnd(stopped);
    EXPECT_EQ(stopped.outcome().status, scan_status::stopped);
    EXPECT_EQ(stopped.outcome().found, 0u);
  }
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  ASSERT_EQ(scanned().outcome.found, 1u);
  selectAll();
  VeskRecoveryThread recovery(&scanned());
  recovery.targetPath = QString::fromStdString(scratch_.file("out"));
  recovery.requestStop();
  runToEnd(recovery);
  EXPECT_TRUE(recovery.tally.stopped);
  EXPECT_EQ(recovery.tally.selected, 1);
  EXPECT_EQ(recovery.tally.written, 0);
  EXPECT_EQ(recovery.tally.notStarted(), 1);
  EXPECT_TRUE(filesBelow(scratch_.file("out")).empty());
  // A new recovery of the same job is not stopped by the old request.
  VeskRecoveryThread again(&scanned());
  again.targetPath = QString::fromStdString(scratch_.file("out"));
  runToEnd(again);
  EXPECT_FALSE(again.tally.stopped);
  EXPECT_EQ(again.tally.written, 1);
}

// Two jobs, one scanned after the other: a deep scan of every kind and one
// of no kind, over the same disk; each keeps its own results and kind set,
// and releasing one leaves the other whole.
TEST_F(JobStatus, TwoJobsScannedOneAfterTheOtherKeepTheirOwnResults) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  disk_ptr disk(diskWithPicture(scratch_, 1 << 20, 65536));
  ASSERT_TRUE(disk);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  VeskJobChoice none = job_;
  none.kinds = kind_set_make(false);
  VeskScanningThread every(job_);
  VeskScanningThread nothing(none);
  every.start();
  ASSERT_TRUE(every.wait());
  nothing.start();
  ASSERT_TRUE(nothing.wait());
  std::unique_ptr<recovery_job> first = every.takeJob();
  std::unique_ptr<recovery_job> second = nothing.takeJob();
  EXPECT_EQ(first->outcome.found, 1u);
  EXPECT_EQ(second->outcome.status, scan_status::nothing_found);
  EXPECT_EQ(kind_set_count_enabled(first->kinds), static_cast<u32>(FILE_KIND_COUNT));
  EXPECT_EQ(kind_set_count_enabled(second->kinds), 0u);
  EXPECT_EQ(file_kinds_count_enabled(), 0u) << "the shared table is left alone";
  second.reset();
  ASSERT_NE(first->carved, nullptr);
  ASSERT_NE(first->carved->next, nullptr);
  EXPECT_EQ(unformat_file_run(first->carved->next, 0).start, 65536u);
}

// The preview's copy runs in a worker of its own: the result is written
// below the folder given, where the page expects it, bit-exact.
TEST_F(JobStatus, PreviewCopyRunsInAWorker) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  disk_ptr disk(diskWithPicture(scratch_, 1 << 20, 65536));
  ASSERT_TRUE(disk);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  ASSERT_NE(scanned().carved, nullptr);
  ASSERT_NE(scanned().carved->next, nullptr);
  ASSERT_EQ(mkdir(scratch_.file("preview").c_str(), 0700), 0);
  VeskPreviewThread preview(&scanned(), scanned().carved->next, QString::fromStdString(scratch_.file("preview")));
  const std::string expected = preview.expectedPath().toStdString();
  EXPECT_EQ(expected.rfind(scratch_.file("preview") + "/", 0), 0u) << expected;
  runToEnd(preview);
  EXPECT_TRUE(preview.written());
  EXPECT_EQ(read_file(expected), read_file(scratch_.file("picture.jpg")));
}

// The carver serves one run at a time: a deep scan started while another
// carving run of the process holds it ends "carver busy", having listed and
// written nothing, and says so; once that run ended, the same scan runs.
TEST_F(JobStatus, DeepScanWhileTheCarverIsHeldSaysSo) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  disk_ptr disk(diskWithPicture(scratch_, 1 << 20, 65536));
  ASSERT_TRUE(disk);
  disk_ptr other(mem_disk_new(1 << 20));
  partition_rec whole = {};
  whole.part_size = 256 << 10;
  ASSERT_EQ(mkdir(scratch_.file("held").c_str(), 0700), 0);
  HeldCarvingRun holder(other.get(), &whole, scratch_.file("held"));
  const bool reached = holder.held();

  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  scan_outcome busy;
  if (reached) {
    VeskScanningThread scan(job_);
    runToEnd(scan);
    busy = scan.outcome();
  }
  holder.release();
  ASSERT_TRUE(reached) << "the holding run never visited a block";
  EXPECT_EQ(busy.status, scan_status::carver_busy);
  EXPECT_EQ(busy.found, 0u);
  EXPECT_FALSE(busy.reason.empty());

  VeskScanningThread again(job_);
  runToEnd(again);
  EXPECT_EQ(again.outcome().status, scan_status::found);
  EXPECT_EQ(again.outcome().found, 1u);
}

// Cancelling a preview ends its copy within the file: a picture of several
// pieces, whose first piece raises the stop as it is read, leaves nothing
// behind; the same preview without a stop writes it whole.
TEST_F(JobStatus, CancelledPreviewEndsItsCopyWithinTheFile) {
  if (!have_tool("convert"))
    GTEST_SKIP() << "ImageMagick missing";
  const std::string path = scratch_.file("big.bmp");
  ASSERT_TRUE(run_quiet("convert -seed 3 -size 800x600 plasma:fractal -type TrueColor " + shell_quote(path)));
  const std::vector<u8> picture = read_file(path);
  ASSERT_GT(picture.size(), 1u << 20) << "two pieces of a save at least";
  const u64 at = 65536;
  disk_ptr disk(mem_disk_new(4 << 20));
  mem_disk_poke(disk.get(), at, picture);
  chooseDisk(disk.get(), UP_FAT16, "FAT16", recovery_mode::deep_scan);
  VeskScanningThread scan(job_);
  runToEnd(scan);
  keep(scan);
  ASSERT_NE(scanned().carved, nullptr);
  const unformat_file *found = nullptr;
  for (const unformat_file *node = scanned().carved->next; node != nullptr; node = node->next)
    if (unformat_file_run(node, 0).start == at)
      found = node;
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(unformat_file_size(found), picture.size());

  const std::string folder = scratch_.file("preview");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    VeskPreviewThread preview(&scanned(), found, QString::fromStdString(folder));
    disk_double_faults(disk.get()).before_read = [&](u64 offset, u32) {
      if (offset >= at)
        preview.requestStop();
    };
    runToEnd(preview);
    disk_double_faults(disk.get()).before_read = nullptr;
    EXPECT_FALSE(preview.written());
    EXPECT_TRUE(filesBelow(folder).empty()) << "the cancelled copy left a file";
  }
  VeskPreviewThread again(&scanned(), found, QString::fromStdString(folder));
  runToEnd(again);
  EXPECT_TRUE(again.written());
  EXPECT_EQ(read_file(again.expectedPath().toStdString()), picture);
}

}  // namespace
