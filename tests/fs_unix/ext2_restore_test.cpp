// The primary superblock of an ext2/3/4 volume written back from the copy of
// group 1, on volumes made by mke2fs and damaged here: what is restored reads
// back valid and the checker takes it; a damaged copy, a refused write or a
// sound primary superblock leave the volume as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/ext2.h"
#include "engine/fs/ext2_restore.h"
#include "partition_records.h"
#include "scratch_dir.h"

namespace {

constexpr u64 SIZE = 12u << 20;       // 1 KiB blocks: two groups
constexpr u64 COPY = 8193 * 1024;     // the superblock copy of group 1
constexpr u64 DESCRIPTORS = 2 * 1024; // the primary group descriptors

struct damage_case {
  const char *name;
  const char *features;  // mke2fs -O
  bool wipe_superblock;
  bool wipe_descriptors;
  int copy_byte;         // a byte of the copy flipped (-1: none)
  int copy_descriptor;   // a byte of the copy's descriptors zeroed (-1: none)
  bool read_only;
  bool fail_descriptor_write;
  int result;
};
void PrintTo(const damage_case &c, std::ostream *out) { *out << c.name; }

const damage_case damage_cases[] = {
    {"superblock_gone", "metadata_csum", true, false, -1, -1, false, false, BOOT_RESTORED},
    {"superblock_and_descriptors_gone", "metadata_csum", true, true, -1, -1, false, false, BOOT_RESTORED},
    {"gdt_csum_descriptors_gone", "^metadata_csum,uninit_bg", true, true, -1, -1, false, false, BOOT_RESTORED},
    {"primary_sound", "metadata_csum", false, false, -1, -1, false, false, BOOT_RESTORE_NOT_NEEDED},
    // The copy's own checksum no longer matches its bytes.
    {"copy_checksum_wrong", "metadata_csum", true, false, 0x78, -1, false, false, BOOT_RESTORE_NO_BACKUP},
    // The copy's first descriptor points its block bitmap at block 0.
    {"copy_descriptor_zeroed", "^metadata_csum", true, true, -1, 0, false, false, BOOT_RESTORE_NO_BACKUP},
    {"read_only_disk", "metadata_csum", true, false, -1, -1, true, false, BOOT_RESTORE_FAILED},
    {"descriptor_write_fails", "metadata_csum", true, true, -1, -1, false, true, BOOT_RESTORE_FAILED},
};

class Ext2Restore : public ::testing::TestWithParam<damage_case> {};

TEST_P(Ext2Restore, FromTheGroupOneCopy) {
  const damage_case &c = GetParam();
  if (!have_tool("mke2fs") || !have_tool("e2fsck"))
    GTEST_SKIP() << "e2fsprogs missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("ext.img");
  ASSERT_TRUE(run_quiet("mke2fs -q -F -t ext4 -b 1024 -O " + std::string(c.features) + " '" + image + "' " +
                        std::to_string(SIZE / 1024) + "k"));
  disk_ptr disk(mem_disk_load(image, 512, c.read_only ? 0 : DISK_RW));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> zeros(1024, 0);
  if (c.wipe_superblock)
    mem_disk_poke(disk.get(), EXT2_SUPERBLOCK_OFFSET, zeros);
  if (c.wipe_descriptors)
    mem_disk_poke(disk.get(), DESCRIPTORS, zeros);
  if (c.copy_byte >= 0) {
    std::vector<u8> byte = mem_disk_peek(disk.get(), COPY + c.copy_byte, 1);
    byte[0] ^= 0x01;
    mem_disk_poke(disk.get(), COPY + c.copy_byte, byte);
  }
  if (c.copy_descriptor >= 0)
    mem_disk_poke(disk.get(), COPY + 1024 + c.copy_descriptor, std::vector<u8>(4, 0));
  if (c.fail_descriptor_write)
    disk_double_faults(disk.get()).fail_writes(DESCRIPTORS, 1024);

  // As the search finds it: at the copy, moved back to the volume's start.
  const std::vector<u8> copy = mem_disk_peek(disk.get(), COPY, 1024);
  partition_rec p = partition_at(COPY);
  ASSERT_EQ(recover_EXT2(disk.get(), copy.data(), &p, 0, 0), 0);
  ASSERT_EQ(p.part_offset, 0u);
  ASSERT_EQ(p.boot_offset, COPY);
  const std::vector<u8> before = mem_disk_peek(disk.get(), 0, 4 * 1024);

  EXPECT_EQ(restore_boot_sector(disk.get(), &p), c.result);
  const std::vector<u8> after = mem_disk_peek(disk.get(), 0, 4 * 1024);
  if (c.result != BOOT_RESTORED) {
    EXPECT_EQ(p.boot_offset, COPY);
    if (c.result != BOOT_RESTORE_FAILED) {
      EXPECT_EQ(after, before) << "nothing written";
    }
    if (c.fail_descriptor_write) {
      EXPECT_EQ(std::vector<u8>(after.begin() + 1024, after.begin() + 2048), zeros)
          << "no superblock over descriptors that did not reach the disk";
    }
    return;
  }
  EXPECT_EQ(p.boot_offset, 0u);
  const std::vector<u8> primary(after.begin() + 1024, after.begin() + 2048);
  EXPECT_EQ(test_EXT2(primary.data(), nullptr), 0);
  // Only the group number and the checksum differ from the copy.
  std::vector<u8> expected = copy;
  expected[90] = expected[91] = 0;
  std::copy(primary.begin() + 1020, primary.end(), expected.begin() + 1020);
  EXPECT_EQ(primary, expected);
  // The checker takes the volume as it now is.
  {
    std::ofstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(out.good());
    out.write(reinterpret_cast<const char *>(after.data()), static_cast<std::streamsize>(after.size()));
  }
  const std::string check = pipe_output("e2fsck -fn '" + image + "' 2>&1; echo status $?");
  EXPECT_NE(check.find("status 0"), std::string::npos) << check;
  // A second run finds nothing to do.
  p.boot_offset = COPY;
  EXPECT_EQ(restore_boot_sector(disk.get(), &p), BOOT_RESTORE_NOT_NEEDED);
}

INSTANTIATE_TEST_SUITE_P(Damage, Ext2Restore, ::testing::ValuesIn(damage_cases),
                         [](const ::testing::TestParamInfo<damage_case> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
