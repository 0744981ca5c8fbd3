// The FAT32, NTFS and HFS/HFS+ boot-sector screens on volumes made by the
// real tools: which copy is valid, what the status half leaves in the
// partition record, and the command words.
#include "engine/fs/boot_check.h"

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "repair_helpers.h"

namespace {

constexpr u64 KiB = 1024;

class Fat32Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
    const std::vector<u8> *bytes = case_volume(volume_cases[2]);
    ASSERT_NE(bytes, nullptr);
    disk_.reset(mem_disk_new(*bytes));
    part_ = whole_partition(bytes->size());
  }

  // Runs the screen with `commands` (null: no command text); the log.
  std::string run(const char *commands, std::string *left = nullptr) {
    LogCapture log;
    std::string text = commands != nullptr ? commands : "";
    char *cursor = commands != nullptr ? text.data() : nullptr;
    EXPECT_EQ(fat32_boot_sector(disk_.get(), &part_, 0, 0, 0, &cursor), 0);
    if (left != nullptr)
      *left = cursor != nullptr ? cursor : "";
    return log.text();
  }

  disk_ptr disk_;
  partition_rec part_;
};

TEST_F(Fat32Screen, BackupOnlyValidSetsBootOffsetAndListsThroughTheBackup) {
  zero_bytes(disk_.get(), 0, 512);
  disk_double_io(disk_.get()).clear();
  std::string log = run(nullptr);
  EXPECT_TRUE(lines_in_order(log, {"Boot sector", "Bad", "Backup boot sector", "OK"})) << log;
  EXPECT_TRUE(contains(log, "First sectors (Boot code and partition information) are not identical.\n"));
  EXPECT_FALSE(contains(log, "Second sectors"));
  EXPECT_EQ(part_.boot_offset, 6u * 512);
  EXPECT_EQ(part_.upart_type, UP_FAT32);
  EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty());

  // L is offered ("DBRL"): the listing reads the boot area from the backup.
  log = run("list");
  EXPECT_TRUE(contains(log, "Alpha")) << log;
  EXPECT_TRUE(contains(log, "RootFile.txt")) << log;
  // B clears boot_offset; the next cycle sets it again from the status.
  std::string left;
  run("backupfat,originalfat", &left);
  EXPECT_EQ(left, "");
  EXPECT_EQ(part_.boot_offset, 6u * 512);
  EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty());
}

TEST_F(Fat32Screen, PrimaryOnlyValidKeepsBootOffset) {
  zero_bytes(disk_.get(), 6 * 512, 512);
  std::string left;
  const std::string log = run("originalfat,backupfat,dump", &left);
  EXPECT_TRUE(lines_in_order(log, {"Boot sector", "OK", "Backup boot sector", "Bad"})) << log;
  EXPECT_EQ(part_.boot_offset, 0u);
  // "originalfat" runs a cycle; B is not offered, so "backupfat" is consumed
  // and ends the screen.
  EXPECT_EQ(left, ",dump");
  size_t cycles = 0;
  for (size_t at = log.find("\nfat32_boot_sector\n"); at != std::string::npos;
       at = log.find("\nfat32_boot_sector\n", at + 1))
    cycles++;
  EXPECT_EQ(cycles, 2u);
}

TEST_F(Fat32Screen, FreeClusterFieldsAreIgnored) {
  // Free count and next free cluster of the primary FSInfo sector.
  mem_disk_poke(disk_.get(), 512 + 488, std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8});
  const std::string log = run("repairfat");
  EXPECT_TRUE(contains(log, "Sectors are identical.\n")) << log;
  // "DRCL": the FAT check runs.
  EXPECT_TRUE(contains(log, "repair_FAT_table cluster=2..")) << log;
  EXPECT_TRUE(contains(log, "FATs seems Ok, nothing to do.\n") || log_file == nullptr);
}

TEST_F(Fat32Screen, SecondSectorDifferenceIsNamed) {
  mem_disk_poke(disk_.get(), 6 * 512 + 512 + 100, std::vector<u8>{0x55});
  const std::string log = run(nullptr);
  EXPECT_TRUE(contains(log, "Second sectors (cluster information) are not identical.\n")) << log;
  EXPECT_FALSE(contains(log, "First sectors"));
}

TEST_F(Fat32Screen, UnknownWordStaysInTheText) {
  std::string left;
  const std::string log = run(",,bogus,dump", &left);
  EXPECT_EQ(left, "bogus,dump");
  EXPECT_FALSE(contains(log, "Backup boot sector                        "));
}

TEST_F(Fat32Screen, DumpShowsBothCopies) {
  const std::string log = run("dump");
  EXPECT_TRUE(contains(log, "Boot sector                        Backup boot sector\n")) << log;
}

// A volume of 4096-byte sectors on a disk read in 512-byte ones: its copy
// lies six of its own sectors in, and the FSInfo fields the comparison
// leaves out are those of its own second sector.
TEST(Fat32ScreenKinds, CopySixOfTheVolumesOwnSectorsIn) {
  REQUIRE_TOOLS("mkfs.fat", "mcopy");
  ScratchDir dir;
  const std::string path = dir.file("fat32-4k.img");
  const std::string file = dir.file("hello.txt");
  ASSERT_TRUE(write_file(file, std::vector<u8>{'h', 'i', '\n'}));
  ASSERT_TRUE(run_quiet("mkfs.fat -C -F 32 -S 4096 -s 1 '" + path + "' 264192 && MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                        path + "' '" + file + "' ::/Hello4K.txt"));
  disk_ptr disk(mem_disk_load(path, 512));
  ASSERT_NE(disk, nullptr);
  partition_rec part = whole_partition(disk->disk_size);
  const auto run = [&](const char *commands) {
    LogCapture log;
    std::string text = commands != nullptr ? commands : "";
    char *cursor = commands != nullptr ? text.data() : nullptr;
    EXPECT_EQ(fat32_boot_sector(disk.get(), &part, 0, 0, 0, &cursor), 0);
    return log.text();
  };
  // Free count and next free cluster of the primary FSInfo sector.
  mem_disk_poke(disk.get(), 4096 + 488, std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8});
  std::string log = run(nullptr);
  EXPECT_TRUE(lines_in_order(log, {"Boot sector", "OK", "Backup boot sector", "OK"})) << log;
  EXPECT_TRUE(contains(log, "Sectors are identical.\n")) << log;
  mem_disk_poke(disk.get(), 6 * 4096 + 4096 + 100, std::vector<u8>{0x55});
  log = run(nullptr);
  EXPECT_TRUE(contains(log, "Second sectors (cluster information) are not identical.\n")) << log;
  EXPECT_FALSE(contains(log, "First sectors")) << log;

  // The primary copy gone: the volume is read through the backup.
  zero_bytes(disk.get(), 0, 4096);
  log = run(nullptr);
  EXPECT_TRUE(lines_in_order(log, {"Boot sector", "Bad", "Backup boot sector", "OK"})) << log;
  EXPECT_EQ(part.boot_offset, 6u * 4096);
  log = run("list");
  EXPECT_TRUE(contains(log, "Hello4K.txt")) << log;
}

TEST(Fat32ScreenKinds, Fat16CopyIsNotAFat32One) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  loaded_volume volume;
  ASSERT_TRUE(load_volume(case_volume(volume_cases[1]), &volume));
  disk_ptr &disk = volume.disk;
  partition_rec &part = volume.part;
  LogCapture log;
  EXPECT_EQ(fat32_boot_sector(disk.get(), &part, 0, 0, 0, nullptr), 0);
  EXPECT_TRUE(lines_in_order(log.text(), {"OK", "Warning: valid FAT bootsector but not a FAT32 one!"})) << log.text();
  // The backup position holds no boot sector: the kind stays the primary's.
  EXPECT_EQ(part.upart_type, UP_FAT16);
  EXPECT_EQ(part.boot_offset, 0u);
}

class NtfsScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("mkntfs", "ntfscp");
    bytes_ = cached_volume("ntfs", make_ntfs_volume);
    ASSERT_NE(bytes_, nullptr);
    size_ = bytes_->size();
  }

  std::string run(disk_handle *disk, partition_rec *part, const char *commands, int expert = 0) {
    LogCapture log;
    std::string text = commands != nullptr ? commands : "";
    char *cursor = commands != nullptr ? text.data() : nullptr;
    EXPECT_EQ(ntfs_boot_sector(disk, part, 0, expert, &cursor), 0);
    return log.text();
  }

  const std::vector<u8> *bytes_ = nullptr;
  u64 size_ = 0;
};

TEST_F(NtfsScreen, IdenticalCopiesOfferTheMftCheck) {
  disk_ptr disk(mem_disk_new(*bytes_));
  partition_rec part = whole_partition(size_);
  const std::string log = run(disk.get(), &part, "repairmft");
  EXPECT_TRUE(lines_in_order(log, {"Status: OK", "Backup boot sector", "Status: OK"})) << log;
  EXPECT_TRUE(contains(log, "Sectors are identical.\n"));
  EXPECT_TRUE(contains(log, "MFT and MFT mirror matches perfectly.\n")) << log;
  EXPECT_EQ(part.upart_type, UP_NTFS);
  EXPECT_EQ(part.boot_offset, 0u);
}

TEST_F(NtfsScreen, TruncatedImageReadsTheBackupAsZeros) {
  // The image lacks its last sector, where the backup lies.
  std::vector<u8> bytes = *bytes_;
  bytes.resize(bytes.size() - 512);
  disk_ptr disk(mem_disk_new(bytes));
  partition_rec part = whole_partition(size_);
  const std::string log = run(disk.get(), &part, "originalntfs,list");
  EXPECT_TRUE(contains(log, "ntfs_boot_sector: Can't read backup boot sector.\nStatus: Bad\n")) << log;
  EXPECT_TRUE(contains(log, "Sectors are not identical.\n"));
  // "DORL": O runs a cycle, then the files are listed.
  EXPECT_TRUE(contains(log, "NtfsNote.txt")) << log;
}

TEST_F(NtfsScreen, BackupOnlyValidListsThroughTheBackup) {
  disk_ptr disk(mem_disk_new(*bytes_));
  zero_bytes(disk.get(), 0, 512);
  partition_rec part = whole_partition(size_);
  std::string log = run(disk.get(), &part, "repairmft,list");
  EXPECT_TRUE(lines_in_order(log, {"Status: Bad", "Backup boot sector", "Status: OK"})) << log;
  // Without expert M is not offered ("DBRL"): the word ends the screen.
  EXPECT_FALSE(contains(log, "repair_MFT"));
  EXPECT_FALSE(contains(log, "NtfsNote.txt"));
  log = run(disk.get(), &part, "list");
  EXPECT_TRUE(contains(log, "NtfsNote.txt")) << log;
  EXPECT_EQ(part.boot_offset, 0u);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
}

TEST(HfsScreen, HfsHeaderAgainstItsBackup) {
  REQUIRE_TOOLS("hformat");
  const std::vector<u8> *bytes = cached_volume("hfs", [](const ScratchDir &, const std::string &image) {
    return run_quiet("truncate -s 2M " + shell_quote(image) + " && hformat -l 'Vesk HFS' " + shell_quote(image));
  });
  ASSERT_NE(bytes, nullptr);
  disk_ptr disk(mem_disk_new(*bytes));
  partition_rec part = whole_partition(bytes->size());
  {
    LogCapture log;
    EXPECT_EQ(HFS_HFSP_boot_sector(disk.get(), &part, 0, nullptr), 0);
    EXPECT_TRUE(lines_in_order(log.text(), {"Volume header", "HFS Ok", "Backup volume header", "HFS Ok"}))
        << log.text();
    EXPECT_TRUE(contains(log.text(), "Sectors are identical.\n"));
    EXPECT_EQ(part.upart_type, UP_HFS);
  }
  // A damaged backup: only O is offered ("DO").
  zero_bytes(disk.get(), bytes->size() - 1024, 512);
  part.upart_type = UP_UNK;
  LogCapture log;
  std::string text = "dump,backuphfsp,dump";
  char *cursor = text.data();
  EXPECT_EQ(HFS_HFSP_boot_sector(disk.get(), &part, 0, &cursor), 0);
  EXPECT_TRUE(contains(log.text(), "Backup volume header\nBad\n")) << log.text();
  EXPECT_TRUE(contains(log.text(), "Sectors are not identical.\n"));
  EXPECT_TRUE(contains(log.text(), "Superblock                        Backup superblock\n"));
  EXPECT_STREQ(cursor, ",dump");
  EXPECT_EQ(part.upart_type, UP_HFS);
}

TEST(HfsScreen, HfsPlusVolumeOfAHybridImage) {
  REQUIRE_TOOLS("xorriso");
  const std::vector<u8> *bytes = cached_volume("hybrid", [](const ScratchDir &scratch, const std::string &image) {
    const std::string dir = scratch.file("src");
    return run_quiet("mkdir " + shell_quote(dir) + " && echo vesk > " + shell_quote(dir + "/file.txt")) &&
           run_quiet("xorriso -as mkisofs -hfsplus -V HPLUS -o " + shell_quote(image) + " " + shell_quote(dir));
  });
  ASSERT_NE(bytes, nullptr);
  disk_ptr disk(mem_disk_new(*bytes));
  // The HFS+ volume starts at sector 128; its size is in its header.
  const std::vector<u8> header = mem_disk_peek(disk.get(), 65536 + 1024, 512);
  const u64 block_size = static_cast<u64>(header[40]) << 24 | header[41] << 16 | header[42] << 8 | header[43];
  const u64 blocks = static_cast<u64>(header[44]) << 24 | header[45] << 16 | header[46] << 8 | header[47];
  partition_rec part = whole_partition(block_size * blocks, 65536);
  LogCapture log;
  EXPECT_EQ(HFS_HFSP_boot_sector(disk.get(), &part, 0, nullptr), 0);
  EXPECT_TRUE(lines_in_order(log.text(), {"Volume header", "HFS+ OK", "Backup volume header", "HFS+ OK"}))
      << log.text();
  EXPECT_EQ(part.upart_type, UP_HFSP);
  EXPECT_EQ(part.boot_offset, 0u);
}

}  // namespace
