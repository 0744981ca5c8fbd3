// The unreadable sectors the user is told of, over volumes made by the real
// tools and read as the wizard reads a disk (the read cache over a disk that
// fails whole requests touching a bad range): every count comes from the
// cache's one record, for the range it names; what lies past the end of the
// disk is its end, never unread; a deep scan reads and counts only its own
// partition; and a bad sector is tried at most twice from the partition
// list to the last recovery.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/partition_list.h"
#include "engine/disk/cache.h"
#include "engine/partition/disk_list.h"
#include "gzip_file.h"
#include "intel/disk_images.h"
#include "workers/vesk_threads.h"
#include "workers_support.h"

namespace {

constexpr u64 SECTOR = 512;
constexpr u64 MIB = 1 << 20;

// Device requests that touched [start, start + length).
int readsTouching(const std::vector<io_call> &reads, u64 start, u64 length) {
  return static_cast<int>(std::count_if(reads.begin(), reads.end(), [&](const io_call &r) {
    return r.offset < start + length && start < r.offset + r.count;
  }));
}

class UnreadCount : public WorkerTest {
 protected:
  // The partitions of the disk as the wizard lists them, with the unread
  // sectors of each one's start area the list would show.
  std::vector<std::pair<partition_rec, u64>> listed(disk_handle *disk) {
    std::vector<std::pair<partition_rec, u64>> rows;
    partition_node *list = read_disk_partitions_unit(disk);
    for (partition_node *node = list; node != nullptr; node = node->next)
      rows.push_back({*node->part, partition_start_unread_sectors(disk, node->part)});
    part_list_free(list);
    return rows;
  }

  // Scans `row` of the faulty disk in `mode`.
  scan_outcome scanRow(const partition_rec &row, recovery_mode mode) {
    chooseDisk(scanDisk_.get(), row.upart_type, row.info_text, mode);
    partition_ = row;
    return scanToEnd();
  }

  // A disk image of `bytes` size whose MBR holds `layout` (sfdisk lines),
  // with `volume` written at sector `start`; empty on failure.
  std::string makeDisk(const std::string &name, u64 bytes, const std::string &layout, const std::vector<u8> &volume,
                       u64 start) {
    const std::string image = scratch_.file(name + ".img");
    const std::string piece = scratch_.file(name + ".piece");
    if (!disk_images::make_layout(image, bytes, "label: dos\n" + layout))
      return "";
    if (!volume.empty() && (!write_file(piece, volume) ||
                            !run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image) + " bs=512 seek=" +
                                       std::to_string(start) + " conv=notrunc status=none")))
      return "";
    return image;
  }

  // A FAT16 volume of the sample tree, with its deleted files; empty on
  // failure.
  std::vector<u8> fat16Volume(const std::string &name) {
    const std::string volume = scratch_.file(name + ".fat16");
    if (!make_fat_volume(scratch_, volume, "-F 16", 16384, kFatSampleFolders, fat_sample_files()) ||
        !delete_fat_sample_files(volume))
      return {};
    return read_file(volume);
  }

  // A disk of 18 MiB with one MBR partition at 1 MiB holding a FAT16
  // volume of the sample tree; the image's path and the volume's bytes
  // in `volume`, or an empty path on failure.
  std::string fat16Disk(const std::string &name, std::vector<u8> *volume) {
    *volume = fat16Volume(name);
    if (volume->empty())
      return "";
    return makeDisk(name, 18 * MIB, "start=2048, size=32768, type=6\n", *volume, 2048);
  }
};

// A volume whose disk ends before it does: the lone boot sector of a FAT16
// volume of 16 MiB on a disk of 16 KiB, and an exFAT volume cut to 1 MiB. Every mode
// reads past the end of the disk, which is the disk's end: no sector is
// counted unread and no scan names a read error, nor does the partition
// list.
TEST_F(UnreadCount, PastTheEndOfTheDiskNothingIsUnread) {
  std::string missing;
  if (!disk_images::have_tools({"mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  std::vector<u8> fat = fat16Volume("cut");
  ASSERT_FALSE(fat.empty());
  const u64 fatSize = fat.size();
  fat.resize(SECTOR);
  fat.resize(16 * 1024);
  std::vector<u8> exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_GT(exfat.size(), MIB);
  const u64 exfatSize = exfat.size();
  exfat.resize(MIB);
  const struct {
    const char *name;
    const std::vector<u8> *bytes;
    u64 volumeSize;
    u32 kind;
    const char *info;
  } volumes[] = {{"FAT16", &fat, fatSize, UP_FAT16, "FAT16"}, {"exFAT", &exfat, exfatSize, UP_EXFAT, "exFAT"}};
  for (const auto &v : volumes) {
    const std::string image = scratch_.file(std::string(v.name) + ".img");
    ASSERT_TRUE(write_file(image, *v.bytes));
    for (const recovery_mode mode :
         {recovery_mode::deleted_files, recovery_mode::formatted_partition, recovery_mode::deep_scan}) {
      SCOPED_TRACE(std::string(v.name) + ", mode " + std::to_string(static_cast<int>(mode)));
      chooseDisk(faultyDisk(image, {}), v.kind, v.info, mode);
      partition_.part_size = v.volumeSize;  // the partition runs past the disk's end
      const scan_outcome outcome = scanToEnd();
      EXPECT_EQ(outcome.unread_sectors, 0u);
      EXPECT_EQ(partition_start_unread_sectors(disk_, &partition_), 0u);
      EXPECT_EQ(outcome.reason.find("读取错误"), std::string::npos) << outcome.reason;
    }
  }
}

// Three MBR partitions, each with bad sectors: the deep scan of the first
// reads none of the next partition's bytes and counts its own two sectors,
// not the eight at the start of the second.
TEST_F(UnreadCount, DeepScanOfAPartitionReadsAndCountsOnlyIt) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const std::string image =
      makeDisk("three", 5 * MIB, "start=2048, size=2048, type=83\nstart=4096, size=2048, type=83\n"
               "start=6144, size=2048, type=83\n", {}, 0);
  ASSERT_FALSE(image.empty());
  disk_handle *disk = faultyDisk(image, {{MIB + MIB / 2, 2 * SECTOR, fault_kind::fail},
                                         {2 * MIB, 8 * SECTOR, fault_kind::fail},
                                         {3 * MIB + 4096, 4 * SECTOR, fault_kind::fail}});
  const auto rows = listed(disk);
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[0].first.part_offset, MIB);
  disk_double_io(disk).clear();
  const scan_outcome outcome = scanRow(rows[0].first, recovery_mode::deep_scan);
  EXPECT_EQ(outcome.unread_sectors, 2u);
  EXPECT_EQ(readsTouching(disk_double_io(disk).reads, 2 * MIB, 3 * MIB), 0);
}

// Eight bad sectors at the start of a partition holding a FAT16 volume
// (which keeps no backup boot sector): the partition list's count of its
// start area and every scan's count of the partition agree, all eight.
TEST_F(UnreadCount, ListAndScanCountTheSameBadSectors) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  std::vector<u8> volume;
  const std::string image = fat16Disk("start", &volume);
  ASSERT_FALSE(image.empty());
  for (const recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::deep_scan}) {
    SCOPED_TRACE(static_cast<int>(mode));
    disk_handle *disk = faultyDisk(image, {{MIB, 8 * SECTOR, fault_kind::fail}});
    const auto rows = listed(disk);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, 8u);
    const scan_outcome outcome = scanRow(rows[0].first, mode);
    EXPECT_EQ(outcome.unread_sectors, 8u) << outcome.reason;
  }
}

// A whole sequence over a FAT16 partition with bad sectors in its root
// folder, in a deleted file and in its free space: the list, the
// deleted-files scan and its recovery, the deep scan and its recovery. Each
// bad sector is asked of the disk with the request that met it and tried at
// most twice to find it (in a piece of a long request, then alone),
// whatever reads it after.
TEST_F(UnreadCount, ABadSectorIsTriedAtMostTwice) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  std::vector<u8> volume;
  const std::string image = fat16Disk("sequence", &volume);
  ASSERT_FALSE(image.empty());
  const u64 reserved = get_le16(&volume[14]);
  const u64 fats = volume[16];
  const u64 perFat = get_le16(&volume[22]);
  const u64 root = MIB + (reserved + fats * perFat) * SECTOR;
  const std::vector<u8> gone = pattern_bytes(11, SECTOR);
  const auto found = std::search(volume.begin(), volume.end(), gone.begin(), gone.end());
  ASSERT_NE(found, volume.end());
  const u64 data = MIB + static_cast<u64>(found - volume.begin()) + SECTOR;
  const std::vector<u64> bad = {root + SECTOR, data, MIB + 15 * MIB};
  std::vector<fault_range> faults;
  for (const u64 at : bad)
    faults.push_back({at, SECTOR, fault_kind::fail});
  disk_handle *disk = faultyDisk(image, faults);
  const auto rows = listed(disk);
  ASSERT_EQ(rows.size(), 1u);
  for (const recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::deep_scan}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const scan_outcome outcome = scanRow(rows[0].first, mode);
    if (mode == recovery_mode::deleted_files) {
      EXPECT_GT(outcome.found, 0u) << outcome.reason;
    }
    EXPECT_GT(outcome.unread_sectors, 0u);
    selectAll();
    recoverInto(scratch_.file(mode == recovery_mode::deep_scan ? "deep" : "deleted"));
  }
  for (const u64 at : bad)
    EXPECT_LE(readsTouching(disk_double_io(disk).reads, at, SECTOR), 3) << at;
}

}  // namespace

namespace {

// What one step of the interface's sequence asked of the disk.
struct step_reads {
  u64 requests = 0;
  u64 delivered = 0;  // bytes of the requests that touched no bad range
};

step_reads readsOf(const std::vector<io_call> &reads, const std::vector<fault_range> &bad) {
  step_reads step;
  for (const io_call &r : reads) {
    step.requests++;
    const bool failed = std::any_of(bad.begin(), bad.end(), [&](const fault_range &b) {
      return r.offset < b.start + b.length && b.start < r.offset + r.count;
    });
    if (!failed)
      step.delivered += r.count;
  }
  return step;
}

// A GPT disk of 40 MiB holding a FAT32 volume of the sample tree, read as
// the two wizards read it, each on a disk handle of its own: the partitions
// listed, then the partition search; the partitions listed, then the deep
// scan of the listed partition. Once readable, once with 4 KiB bad at every
// MiB from 1.5 MiB on. Each bad range costs a few reads in each step (about
// 2 * sqrt(sectors) of the longest request), the bad disk's readable bytes
// are read no more often than the readable disk's, the search reads the
// disk once, every bad sector is recorded, and each is tried at most twice.
TEST_F(UnreadCount, ABadRangeCostsAFewReadsInEachStep) {
  std::string missing;
  if (!disk_images::have_tools({"sfdisk", "mkfs.fat", "mcopy"}, &missing))
    GTEST_SKIP() << missing << " missing";
  const u64 diskBytes = 40 * MIB;
  const u64 start = 2048;
  const u64 sectors = 69632;  // enough clusters of 512 bytes for FAT32
  const std::string volume = scratch_.file("gpt.fat32");
  ASSERT_TRUE(make_fat_volume(scratch_, volume, "-F 32 -s 1", sectors / 2, kFatSampleFolders, fat_sample_files()));
  const std::string image = scratch_.file("gpt.img");
  ASSERT_TRUE(disk_images::make_layout(image, diskBytes,
                                       "label: gpt\nstart=" + std::to_string(start) + ", size=" +
                                           std::to_string(sectors) + ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"));
  ASSERT_TRUE(run_quiet("dd if=" + shell_quote(volume) + " of=" + shell_quote(image) + " bs=512 seek=" +
                        std::to_string(start) + " conv=notrunc status=none"));
  std::vector<fault_range> bad;
  for (u64 at = MIB + MIB / 2; at < diskBytes; at += MIB)
    bad.push_back({at, 4096, fault_kind::fail});
  u64 badInPartition = 0;
  for (const fault_range &b : bad)
    if (b.start >= start * SECTOR && b.start < (start + sectors) * SECTOR)
      badInPartition += 8;

  step_reads search[2], scan[2];
  for (const bool faulty : {false, true}) {
    SCOPED_TRACE(faulty ? "bad every MiB" : "readable");
    const std::vector<fault_range> &faults = faulty ? bad : std::vector<fault_range>{};
    // The bad sectors the steps met, each tried at most twice on its handle.
    const auto triedAtMostTwice = [&faults](const std::vector<io_call> &reads) {
      for (const fault_range &b : faults)
        for (u64 at = b.start; at < b.start + b.length; at += SECTOR)
          EXPECT_LE(readsTouching(reads, at, SECTOR), 3) << at;
    };

    disk_handle *disk = faultyDisk(image, faults);
    std::vector<io_call> &searched = disk_double_io(disk).reads;
    ASSERT_EQ(listed(disk).size(), 1u);
    const size_t listing = searched.size();
    VeskScanningDiskThread finder(disk);
    runToEnd(finder);
    search[faulty] = readsOf({searched.begin() + static_cast<long>(listing), searched.end()}, faults);
    EXPECT_EQ(finder.unreadSectors(), faulty ? bad.size() * 8 : 0);
    const partition_node *found = finder.foundPartitions();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->part->upart_type, static_cast<u32>(UP_FAT32));
    triedAtMostTwice(searched);

    disk = faultyDisk(image, faults);
    std::vector<io_call> &scanned = disk_double_io(disk).reads;
    const auto rows = listed(disk);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].first.upart_type, static_cast<u32>(UP_FAT32));
    const size_t listed_reads = scanned.size();
    const scan_outcome outcome = scanRow(rows[0].first, recovery_mode::deep_scan);
    scan[faulty] = readsOf({scanned.begin() + static_cast<long>(listed_reads), scanned.end()}, faults);
    EXPECT_EQ(outcome.unread_sectors, faulty ? badInPartition : 0) << outcome.reason;
    triedAtMostTwice(scanned);
  }
  // The search reads the readable disk once, the lines it reads ahead in
  // holding all that its probes reach.
  EXPECT_LE(search[0].delivered, diskBytes + diskBytes / 16);
  const double perRange = 3 * std::sqrt(512.0) + 16;
  for (const auto *step : {search, scan}) {
    const char *name = step == search ? "search" : "deep scan";
    EXPECT_LE(static_cast<double>(step[1].requests),
              static_cast<double>(step[0].requests) + static_cast<double>(bad.size()) * perRange)
        << name << ": " << step[1].requests << " requests against " << step[0].requests << " readable";
    EXPECT_LE(step[1].delivered, step[0].delivered + diskBytes / 32)
        << name << ": " << step[1].delivered << " bytes delivered against " << step[0].delivered << " readable";
  }
}

}  // namespace
