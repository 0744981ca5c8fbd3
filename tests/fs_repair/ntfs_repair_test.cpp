// NTFS boot-sector rebuild and the MFT check on volumes made by mkntfs and
// filled by ntfscp, read back by ntfsinfo and ntfsls.
#include "engine/fs/ntfs_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/common/byte_order.h"
#include "log_capture.h"
#include "repair_helpers.h"

namespace {

class NtfsVolume : public ::testing::Test {
 protected:
  // Each test gets a fresh memory disk built from the cached volume, so edits never reach the
  // other tests. original_ keeps the untouched bytes for comparison.
  void SetUp() override {
    REQUIRE_TOOLS("mkntfs", "ntfscp");
    const std::vector<u8> *bytes = cached_volume("ntfs", make_ntfs_volume);
    ASSERT_NE(bytes, nullptr);
    original_ = *bytes;
    disk_.reset(mem_disk_new(original_));
    part_ = whole_partition(original_.size());
  }

  // The cursor points into `text`, which must outlive the call; rebuild_NTFS_BS reads the
  // comma-separated commands through it. The function returns everything logged during the
  // rebuild.
  std::string rebuild(disk_handle *disk, const char *commands) {
    LogCapture log;
    std::string text = commands;
    char *cursor = text.data();
    EXPECT_EQ(rebuild_NTFS_BS(disk, &part_, 0, 1, 0, &cursor), 0);
    return log.text();
  }

  // Boot-sector byte 48 is the MFT's 64-bit cluster number and byte 13 the sectors per cluster.
  // For example, cluster 4 with 8 sectors per cluster gives a byte offset of 4 * 8 * 512 = 16384.
  u64 mft_offset() const {
    return get_le64(original_.data() + 48) * original_[13] * 512;
  }

  std::vector<u8> original_;
  disk_ptr disk_;
  partition_rec part_;
};

TEST_F(NtfsVolume, WipedBootSectorIsRebuiltAndWritten) {
  REQUIRE_TOOLS("ntfsinfo", "ntfsls");
  zero_bytes(disk_.get(), 0, 512);
  // Points the record at the backup boot sector in the volume's last sector, as if only the backup
  // had been found.
  part_.boot_offset = original_.size() - 512;
  // Clears the I/O log so that only the rebuild's own writes are counted.
  disk_double_io(disk_.get()).clear();
  const std::string log = rebuild(disk_.get(), "noconfirm,write");
  EXPECT_TRUE(contains(log, "Write new boot!\n")) << log;
  const u64 last = original_.size() - 512;
  // The primary sector is written first and the backup second, each as one 512-byte write.
  EXPECT_EQ(disk_double_io(disk_.get()).writes, (std::vector<io_call>{{0, 512}, {last, 512}}));
  EXPECT_EQ(part_.boot_offset, 0u);
  const std::vector<u8> rebuilt = mem_disk_peek(disk_.get(), 0, 512);
  // These offsets are the byte-per-sector, sectors-per-cluster, total-sector, MFT, mirror and
  // record-size fields. Only their first byte is compared here; the two cluster numbers are
  // checked in full below.
  for (const unsigned int at : {11u, 13u, 40u, 48u, 56u, 64u, 68u})
    EXPECT_EQ(rebuilt[at], original_[at]) << "offset " << at;
  EXPECT_EQ(get_le64(rebuilt.data() + 48), get_le64(original_.data() + 48));
  EXPECT_EQ(get_le64(rebuilt.data() + 56), get_le64(original_.data() + 56));
  // The backup sector must be a byte-for-byte copy of the rebuilt primary.
  EXPECT_EQ(mem_disk_peek(disk_.get(), last, 512), rebuilt);

  // Saves the repaired image so the NTFS tools can confirm it mounts logically and still lists its
  // files.
  ScratchDir scratch;
  const std::string image = scratch.file("ntfs.img");
  ASSERT_TRUE(mem_disk_save(disk_.get(), image));
  int status = -1;
  const std::string info = run_output("ntfsinfo -m " + shell_quote(image), &status);
  EXPECT_EQ(status, 0) << info;
  const std::string listing = run_output("ntfsls " + shell_quote(image), &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_TRUE(contains(listing, "NtfsNote.txt")) << listing;
}

TEST_F(NtfsVolume, RebuildWithoutWriteCommandsWritesNothing) {
  zero_bytes(disk_.get(), 0, 512);
  // "noconfirm" needs its comma; "write" before it is not a confirmed write.
  for (const char *commands : {"noconfirm", "write", "dump,write"}) {
    disk_double_io(disk_.get()).clear();
    const std::string log = rebuild(disk_.get(), commands);
    EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty()) << commands;
    EXPECT_TRUE(contains(log, "Don't write new NTFS boot sector and backup boot sector!\n")) << commands;
  }
  // The screen's test of the backup copy leaves the kind in the record.
  part_.upart_type = UP_NTFS;
  // The "list" command logs the root listing, which must name the copied file, and still writes
  // nothing.
  const std::string log = rebuild(disk_.get(), "list");
  EXPECT_TRUE(contains(log, "NtfsNote.txt")) << log;
  EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty());
}

TEST_F(NtfsVolume, FailedWriteWritesNoBackup) {
  zero_bytes(disk_.get(), 0, 512);
  // Copies the wiped disk into an inner memory disk and wraps it in a layer that can fail chosen
  // writes.
  disk_handle *inner = mem_disk_new(mem_disk_contents(disk_.get()));
  disk_ptr flaky(fault_disk_wrap(inner));
  // Only the write of the primary boot sector, bytes 0 to 511, fails.
  disk_double_faults(flaky.get()).fail_writes(0, 512);
  part_.boot_offset = original_.size() - 512;
  const std::string log = rebuild(flaky.get(), "noconfirm,write");
  EXPECT_TRUE(contains(log, "Write error: Can't write new NTFS boot sector\n"));
  // The inner disk matches the wiped disk exactly, so the backup was not written either.
  EXPECT_EQ(mem_disk_contents(inner), mem_disk_contents(disk_.get()));
  // After the failure, the record still points at the backup sector.
  EXPECT_EQ(part_.boot_offset, original_.size() - 512);
}

TEST_F(NtfsVolume, RecordSizesInTheRebuiltSector) {
  struct size_case {
    u32 cluster;
    u32 record;
    u32 index;
    u8 record_byte;
    u8 index_byte;
  };
  // The record and index bytes count clusters when the size is at least one cluster. Otherwise
  // they hold minus log2 of the byte size. So 1024 = 2^10 gives -10 = 0xF6, and a 4096-byte index
  // with 8192-byte clusters gives -12 = 0xF4.
  const size_case cases[] = {
      {4096, 1024, 4096, 0xF6, 1},
      {8192, 1024, 4096, 0xF6, 0xF4},
  };
  for (const size_case &c : cases) {
    disk_ptr disk(mem_disk_new(original_));
    LogCapture log;
    std::string text = "noconfirm,write";
    char *cursor = text.data();
    EXPECT_EQ(create_ntfs_boot_sector(disk.get(), &part_, 1, c.cluster, 4, 1023, c.record, c.index, &cursor), 1);
    const std::vector<u8> sector = mem_disk_peek(disk.get(), 0, 512);
    EXPECT_EQ(sector[13], c.cluster / 512);
    EXPECT_EQ(sector[64], c.record_byte);
    EXPECT_EQ(sector[68], c.index_byte);
    // The total-sector field is one less than the volume's sectors: 8 MiB is 16384 sectors, giving
    // 16383.
    EXPECT_EQ(get_le64(sector.data() + 40), original_.size() / 512 - 1);
  }
}

TEST_F(NtfsVolume, MftCheckAgainstItsMirror) {
  REQUIRE_TOOLS("ntfsinfo");
  const u64 mirror = get_le64(original_.data() + 56) * original_[13] * 512;
  struct mft_case {
    const char *name;
    u64 damaged_at;  // 0: nothing damaged
    const char *line;
    int result;
  };
  const mft_case cases[] = {
      {"identical", 0, "MFT and MFT mirror matches perfectly.\n", 0},
      {"mft_damaged", mft_offset(), "Don't fix MFT.\n", 0},
      {"mirror_damaged", mirror, "Don't fix MFT mirror.\n", 0},
  };
  for (const mft_case &c : cases) {
    disk_ptr disk(mem_disk_new(original_));
    // Overwrites the first 16 bytes of the MFT or of its mirror, so the two copies differ.
    if (c.damaged_at != 0)
      mem_disk_poke(disk.get(), c.damaged_at, std::vector<u8>(16, 0x5A));
    partition_rec part = whole_partition(original_.size());
    disk_double_io(disk.get()).clear();
    LogCapture log;
    // repair_MFT returns 0 in every case and, judged by the log, declines the fix without asking.
    EXPECT_EQ(repair_MFT(disk.get(), &part, 0, 0), c.result) << c.name;
    EXPECT_TRUE(contains(log.text(), c.line)) << c.name << "\n" << log.text();
    EXPECT_TRUE(disk_double_io(disk.get()).writes.empty()) << c.name;
    // Every redirection was removed: the disk reads its own bytes again.
    if (c.damaged_at != 0) {
      EXPECT_EQ(mem_disk_peek(disk.get(), c.damaged_at, 16), std::vector<u8>(16, 0x5A));
    }
  }
}

TEST_F(NtfsVolume, MftInfoFromTheMirrorRecords) {
  const u64 lcn = get_le64(original_.data() + 56);
  const u32 spc = original_[13];
  const u64 mirror_sector = lcn * spc;
  // Starts at 99 so the test can see that read_mft_info overwrites the value.
  unsigned int sectors_per_cluster = 99;
  u64 mft_lcn = 0;
  u64 mftmirr_lcn = 0;
  unsigned int record_size = 0;
  LogCapture log;
  EXPECT_EQ(read_mft_info(disk_.get(), &part_, mirror_sector, 0, &sectors_per_cluster, &mft_lcn, &mftmirr_lcn,
                          &record_size),
            0);
  EXPECT_EQ(sectors_per_cluster, spc);
  EXPECT_EQ(mft_lcn, get_le64(original_.data() + 48));
  EXPECT_EQ(mftmirr_lcn, lcn);
  EXPECT_EQ(record_size, 1024u);

  // The same records at a sector neither LCN divides into a cluster size.
  const u64 elsewhere = mirror_sector + 817;
  // Copies the 4096 bytes of mirror records to the new sector.
  mem_disk_poke(disk_.get(), elsewhere * 512, mem_disk_peek(disk_.get(), mirror_sector * 512, 4096));
  // Result 3 comes with the sectors per cluster cleared to 0.
  EXPECT_EQ(read_mft_info(disk_.get(), &part_, elsewhere, 0, &sectors_per_cluster, &mft_lcn, &mftmirr_lcn,
                          &record_size),
            3);
  EXPECT_EQ(sectors_per_cluster, 0u);

  // 4096-byte records: the mirror's record is not inside the bytes read.
  mem_disk_poke(disk_.get(), mirror_sector * 512 + 28, std::vector<u8>{0x00, 0x10, 0, 0});
  EXPECT_EQ(read_mft_info(disk_.get(), &part_, mirror_sector, 0, &sectors_per_cluster, &mft_lcn, &mftmirr_lcn,
                          &record_size),
            2);
  // A size NTFS never uses is no size at all.
  mem_disk_poke(disk_.get(), mirror_sector * 512 + 28, std::vector<u8>{0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(read_mft_info(disk_.get(), &part_, mirror_sector, 0, &sectors_per_cluster, &mft_lcn, &mftmirr_lcn,
                          &record_size),
            2);
  // A failing size is reported as 0.
  EXPECT_EQ(record_size, 0u);
}

TEST_F(NtfsVolume, MftCheckRefusesAVolumeKnownByItsBackup) {
  // Damages the MFT so that it differs from its mirror.
  mem_disk_poke(disk_.get(), mft_offset(), std::vector<u8>(16, 0x5A));
  part_.boot_offset = original_.size() - 512;
  LogCapture log;
  // When the partition is known through its backup boot sector, repair_MFT returns -1 instead of
  // comparing.
  EXPECT_EQ(repair_MFT(disk_.get(), &part_, 0, 0), -1);
  EXPECT_TRUE(contains(log.text(), "Please quit Dorvikon and reboot your computer before trying to fix the MFT.\n"));
}

}  // namespace
