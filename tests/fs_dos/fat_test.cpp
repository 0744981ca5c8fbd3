// FAT boot-sector recognition on volumes made by mkfs.fat and mtools, the
// boundaries of the boot-sector test as mutation tables, labels in code page
// 936, the backup boot sector and the FAT partition predicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/partition_list.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/os2mb.h"
#include "engine/fs/type_guid.h"
#include "fs_dos_helpers.h"
#include "log_capture.h"
#include "engine/partition/scheme.h"

namespace {

struct fat_volume {
  const char *name;
  const char *mkfs_args;
  u32 kib;
  u32 sector_size;
  u32 kind;
  const char *info;
  const char *label;
  u32 mbr_type;
};

void PrintTo(const fat_volume &c, std::ostream *out) { *out << c.name; }

const fat_volume fat_volumes[] = {
    {"fat12_512", "-F 12 -n VESK12", 4096, 512, UP_FAT12, "FAT12", "VESK12", 0x01},
    {"fat12_4096", "-S 4096 -F 12 -n VESK12K", 8192, 4096, UP_FAT12, "FAT12", "VESK12K", 0x01},
    {"fat16_512", "-F 16 -n VESK16", 16384, 512, UP_FAT16, "FAT16", "VESK16", 0x04},
    {"fat16_512_one_fat", "-F 16 -f 1 -n ONEFAT", 16384, 512, UP_FAT16, "FAT16", "ONEFAT", 0x04},
    {"fat16_4096", "-S 4096 -s 1 -F 16 -n VESK16K", 32768, 4096, UP_FAT16, "FAT16", "VESK16K", 0x04},
    {"fat16_large", "-F 16 -n BIG16", 102400, 512, UP_FAT16, "FAT16", "BIG16", 0x06},
    {"fat32_512", "-F 32 -s 1 -n VESK32", 40960, 512, UP_FAT32, "FAT32", "VESK32", 0x0B},
    {"fat32_512_one_fat", "-F 32 -s 1 -f 1 -n ONE32", 40960, 512, UP_FAT32, "FAT32", "ONE32", 0x0B},
    {"fat32_4096", "-S 4096 -s 1 -F 32 -n VESK32K", 278528, 4096, UP_FAT32, "FAT32", "VESK32K", 0x0B},
    {"fat32_no_label", "-F 32 -s 1", 40960, 512, UP_FAT32, "FAT32", "NO NAME", 0x0B},
};

std::string make_fat(const ScratchDir &dir, const fat_volume &v) {
  const std::string path = dir.file(std::string(v.name) + ".img");
  if (!run_quiet("mkfs.fat -C " + path + " " + v.mkfs_args + " " + std::to_string(v.kib)))
    return std::string();
  return path;
}

class FatVolumes : public ::testing::TestWithParam<fat_volume> {};

// Each volume is read in its own sectors: from a disk of its sector size,
// and from one of 512-byte sectors (an image of a disk of 4096-byte
// sectors), where the sizes still count its own sectors.
TEST_P(FatVolumes, CheckAndRecoverNameTheVolume) {
  REQUIRE_TOOL("mkfs.fat");
  const fat_volume &v = GetParam();
  ScratchDir dir;
  const std::string path = make_fat(dir, v);
  ASSERT_FALSE(path.empty()) << "mkfs.fat failed for " << v.name;
  for (const u32 disk_sector : {v.sector_size, 512u}) {
    SCOPED_TRACE("a disk of " + std::to_string(disk_sector) + "-byte sectors");
    disk_ptr disk(mem_disk_load(path, disk_sector));
    ASSERT_NE(disk, nullptr);

    partition_rec p = partition_at(0, disk->disk_size);
    ASSERT_EQ(check_FAT(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, v.kind);
    EXPECT_STREQ(p.info_text, v.info);
    EXPECT_STREQ(p.volume_name, v.label);
    EXPECT_EQ(p.part_offset, 0u);
    EXPECT_EQ(p.part_size, disk->disk_size) << "a check leaves the size alone";

    // A partition one of the volume's sectors short of it is refused.
    partition_rec short_one = partition_at(0, disk->disk_size - v.sector_size);
    EXPECT_EQ(check_FAT(disk.get(), &short_one, 0), 1);

    // As the partition search finds it: no size yet.
    std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 3 * v.sector_size);
    partition_rec found = partition_at();
    ASSERT_EQ(recover_FAT(disk.get(), boot.data(), &found, 0, 0, 0), 0);
    EXPECT_EQ(found.upart_type, v.kind);
    EXPECT_EQ(found.part_size, static_cast<u64>(v.kib) * 1024);
    EXPECT_EQ(found.mbr_type, v.mbr_type);
    EXPECT_EQ(found.boot_offset, 0u);
    EXPECT_EQ(found.boot_size, 512u);
    EXPECT_STREQ(found.volume_name, v.label);
    EXPECT_EQ(memcmp(found.type_guid, GUID_MS_DATA, 16), 0);
    EXPECT_EQ(found.mac_type, v.kind == UP_FAT32 ? 0x0Du : 0u);
    EXPECT_EQ(fat_volume_bytes(boot.data()), static_cast<u64>(v.kib) * 1024);
  }

  // The kind agrees with an independent reader.
  if (have_tool("blkid")) {
    const std::string version = command_output("blkid -p -o value -s VERSION " + path);
    EXPECT_EQ(version, std::string(v.info) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Mkfs, FatVolumes, ::testing::ValuesIn(fat_volumes),
                         [](const ::testing::TestParamInfo<fat_volume> &info) { return std::string(info.param.name); });

// A CHS address reaches cylinder 1023 (of 255 heads and 63 sectors): a
// volume whose last sector lies in cylinder 1024 takes the LBA type.
TEST(FatTypes, LbaTypeOncePastTheLastChsCylinder) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const struct {
    const char *name;
    const char *mkfs_args;
    u64 last_sector;
    u32 mbr_type;
  } cases[] = {
      {"fat32_ends_in_cylinder_1023", "-F 32 -s 1", 1024ULL * 16065 - 1, 0x0B},
      {"fat32_ends_in_cylinder_1024", "-F 32 -s 1", 1024ULL * 16065, 0x0C},
      {"fat16_ends_in_cylinder_1023", "-F 16", 1024ULL * 16065 - 1, 0x06},
      {"fat16_ends_in_cylinder_1024", "-F 16", 1024ULL * 16065, 0x0E},
  };
  disk_ptr disk(mem_disk_new(9ULL << 30));
  ASSERT_NE(disk, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // 40 MiB, so that FAT16 counts its sectors in the 32-bit field.
    const fat_volume v = {c.name, c.mkfs_args, 40960, 512, 0, "", "", 0};
    const std::string path = make_fat(dir, v);
    ASSERT_FALSE(path.empty());
    disk_ptr volume(mem_disk_load(path, 512));
    ASSERT_NE(volume, nullptr);
    const std::vector<u8> boot = mem_disk_peek(volume.get(), 0, 3 * 512);
    partition_rec found = partition_at((c.last_sector + 1 - 81920) * 512);
    ASSERT_EQ(recover_FAT(disk.get(), boot.data(), &found, 0, 0, 0), 0);
    EXPECT_EQ((found.part_offset + found.part_size) / 512 - 1, c.last_sector);
    EXPECT_EQ(found.mbr_type, c.mbr_type);
  }
}

TEST(FatLabel, CodePage936LabelWrittenByMlabelDecodesAsMlabelShowsIt) {
  REQUIRE_TOOL("mkfs.fat");
  REQUIRE_TOOL("mlabel");
  ScratchDir dir;
  const std::string rc = dir.file("mtoolsrc");
  ASSERT_TRUE(write_file(rc, text_bytes("MTOOLS_SKIP_CHECK=1\nDEFAULT_CODEPAGE=936\n")));
  const std::string env = "MTOOLSRC=" + rc + " LC_ALL=C.UTF-8 ";
  for (const char *kind : {"16", "32"}) {
    const std::string path = dir.file(std::string("label") + kind + ".img");
    const std::string size = kind[0] == '1' ? " 16384" : " -s 1 40960";
    ASSERT_TRUE(run_quiet("mkfs.fat -C " + path + " -F " + kind + size));
    ASSERT_TRUE(run_quiet(env + "mlabel -i " + path + " ::数据"));
    std::string shown = command_output(env + "mlabel -s -i " + path + " ::");
    const std::string prefix = " Volume label is ";
    ASSERT_EQ(shown.compare(0, prefix.size(), prefix), 0) << shown;
    shown = shown.substr(prefix.size());
    shown = shown.substr(0, shown.find_first_of(" \n"));
    ASSERT_FALSE(shown.empty());
    ASSERT_NE(shown.find("数"), std::string::npos) << "mlabel kept no character of the label";

    disk_ptr disk(mem_disk_load(path, 512));
    ASSERT_NE(disk, nullptr);
    partition_rec p = partition_at();
    ASSERT_EQ(check_FAT(disk.get(), &p, 0), 0);
    EXPECT_EQ(std::string(p.volume_name), shown) << "FAT" << kind;
  }
}

// Label bytes patched in as GBK: in the FAT16 boot sector, and in the FAT32
// root-directory label entry, which wins over the boot sector's.
TEST(FatLabel, GbkBytesDecodeToUtf8AndBadBytesEmptyTheName) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const fat_volume v16 = fat_volumes[2];
  const fat_volume v32 = fat_volumes[6];
  disk_ptr fat16(mem_disk_load(make_fat(dir, v16), 512));
  disk_ptr fat32(mem_disk_load(make_fat(dir, v32), 512));
  ASSERT_NE(fat16, nullptr);
  ASSERT_NE(fat32, nullptr);
  // Root directory of the FAT32 volume: cluster 2 right after the FATs.
  const std::vector<u8> boot32 = mem_disk_peek(fat32.get(), 0, 512);
  const u64 root32 = (get_le16_at(boot32, 14) + 2ULL * get_le32_at(boot32, 36)) * 512;
  const std::vector<u8> root_entry = mem_disk_peek(fat32.get(), root32, 32);
  ASSERT_EQ(std::string(root_entry.begin(), root_entry.begin() + 11), "VESK32     ");
  ASSERT_EQ(root_entry[11], 0x08);

  struct label_case {
    const char *name;
    bool fat32_root;  // patch the FAT32 root entry instead of the FAT16 boot sector
    const char *bytes;  // 11 bytes
    const char *expected;
  } cases[] = {
      {"gbk_boot_sector", false, "\xca\xfd\xbe\xdd       ", "数据"},
      {"gbk_then_ascii", false, "\xca\xfd\xbe\xdd" "AB     ", "数据AB"},
      {"gbk_root_entry", true, "\xca\xfd\xbe\xdd       ", "数据"},
      {"root_entry_0x05_is_0xe5", true, "\x05\xa1\xca\xfd      ", "濉数"},
      {"lone_lead_byte", false, "AB\xca        ", ""},
      {"byte_0xff", false, "\xff" "ABC       ", ""},
      {"control_byte", false, "AB\x01" "C       ", ""},
      {"forbidden_char", false, "A*B        ", ""},
      {"bad_root_label_falls_back_to_boot_sector", true, "A?B        ", "VESK32"},
  };
  for (const label_case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_handle *disk = c.fat32_root ? fat32.get() : fat16.get();
    const std::vector<u8> saved = mem_disk_peek(disk, c.fat32_root ? root32 : 43, 11);
    mem_disk_poke(disk, c.fat32_root ? root32 : 43, c.bytes, 11);
    partition_rec p = partition_at();
    ASSERT_EQ(check_FAT(disk, &p, 0), 0);
    EXPECT_STREQ(p.volume_name, c.expected);
    mem_disk_poke(disk, c.fat32_root ? root32 : 43, saved);
  }
}

// A boot sector laid out by hand: 512-byte sectors, one sector per cluster,
// so that the cluster count is exactly what a case needs.
std::vector<u8> hand_boot(bool fat32, u32 clusters, u32 fat_length) {
  std::vector<u8> b(512, 0);
  b[0] = 0xEB, b[1] = 0x3C, b[2] = 0x90;
  memcpy(&b[3], "MSWIN4.1", 8);
  put_at(b, 11, le16_bytes(512));
  b[13] = 1;
  b[16] = 2;
  b[21] = 0xF8;
  put_at(b, 24, le16_bytes(63));
  put_at(b, 26, le16_bytes(255));
  b[510] = 0x55, b[511] = 0xAA;
  if (fat32) {
    put_at(b, 14, le16_bytes(32));
    put_at(b, 32, le32_bytes(32 + 2 * fat_length + clusters));
    put_at(b, 36, le32_bytes(fat_length));
    put_at(b, 44, le32_bytes(2));
    memcpy(&b[82], "FAT32   ", 8);
  } else {
    const u32 total = 1 + 2 * fat_length + 32 + clusters;
    put_at(b, 14, le16_bytes(1));
    put_at(b, 17, le16_bytes(512));
    if (total <= 0xFFFF)
      put_at(b, 19, le16_bytes(total));
    else
      put_at(b, 32, le32_bytes(total));
    put_at(b, 22, le16_bytes(fat_length));
    // Drive number, extended signature and serial, where FAT32 keeps its
    // 32-bit FAT length.
    b[36] = 0x80;
    b[38] = 0x29;
    put_at(b, 39, le32_bytes(0x12345678));
    memcpy(&b[54], clusters <= 4084 ? "FAT12   " : "FAT16   ", 8);
  }
  return b;
}

TEST(FatBoundaries, ClusterCountDecidesTheKind) {
  struct kind_case {
    const char *name;
    bool fat32_layout;
    u32 clusters;
    u32 fat_length;
    int expected;
    u32 kind;
  } cases[] = {
      {"fat12_top", false, 4084, 17, 0, UP_FAT12},
      {"fat16_bottom", false, 4085, 17, 0, UP_FAT16},
      {"fat16_top", false, 65524, 256, 0, UP_FAT16},
      {"fat16_fat_too_short", false, 65524, 255, 1, UP_FAT16},
      {"fat32_bottom", true, 65525, 512, 0, UP_FAT32},
      {"fat32_fat_too_short", true, 65525, 511, 1, UP_FAT32},
      // A FAT kept only in the 32-bit length field says FAT32, whatever the
      // count: mkfs.fat -F 32 -s 64 on 512 MiB makes 16,378 clusters.
      {"fat32_layout_just_below_the_limit", true, 65524, 512, 0, UP_FAT32},
      {"fat32_layout_of_16378_clusters", true, 16378, 128, 0, UP_FAT32},
      {"fat32_layout_of_16378_clusters_fat_too_short", true, 16378, 127, 1, UP_FAT32},
      {"fat32_layout_of_100_clusters", true, 100, 1, 0, UP_FAT32},
      // A FAT longer than its clusters need is legal: mformat gives 4,084
      // clusters of 64 KiB a FAT of 688 sectors; 12 is the least they need.
      {"fat12_fat_above_256_sectors", false, 4084, 257, 0, UP_FAT12},
      {"fat12_fat_of_688_sectors", false, 4084, 688, 0, UP_FAT12},
      {"fat12_fat_of_the_least_length", false, 4084, 12, 0, UP_FAT12},
      {"fat12_fat_too_short", false, 4084, 11, 1, UP_FAT12},
  };
  disk_ptr disk(mem_disk_new(64ULL << 20));
  for (const kind_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> boot = hand_boot(c.fat32_layout, c.clusters, c.fat_length);
    partition_rec p = partition_at();
    EXPECT_EQ(test_FAT(disk.get(), boot.data(), &p, 0, 0), c.expected);
    if (c.kind != UP_UNK) {
      EXPECT_EQ(p.upart_type, c.kind);
    }
  }
}

TEST(FatBoundaries, MutationsOfARealBootSector) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const std::string path = make_fat(dir, fat_volumes[2]);  // FAT16, 512-byte sectors
  disk_ptr disk(mem_disk_load(path, 512));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> good = mem_disk_peek(disk.get(), 0, 512);
  const u32 total = get_le16_at(good, 19);
  ASSERT_NE(total, 0u);

  const sector_mutation cases[] = {
      {"good", 0, {}, 0},
      {"signature", 510, {0x55, 0xAB}, 1},
      {"jump_e9", 0, {0xE9}, 0},
      {"jump_other", 0, {0xEA}, 1},
      {"jump_eb_without_nop", 2, {0x00}, 1},
      {"cluster_size_3", 13, {3}, 1},
      {"cluster_size_0", 13, {0}, 1},
      {"fats_0", 16, {0}, 1},
      {"fats_3", 16, {3}, 1},
      {"media_f0", 21, {0xF0}, 0},
      {"media_f7", 21, {0xF7}, 1},
      {"media_f9", 21, {0xF9}, 0},
      {"media_00", 21, {0x00}, 1},
      // Its own sector size, whatever the disk's: 512 to 4096 bytes, a
      // power of two.
      {"sector_size_1024", 11, le16_bytes(1024), 0},
      {"sector_size_4096", 11, le16_bytes(4096), 0},
      {"sector_size_0", 11, le16_bytes(0), 1},
      {"sector_size_256", 11, le16_bytes(256), 1},
      {"sector_size_768", 11, le16_bytes(768), 1},
      {"sector_size_8192", 11, le16_bytes(8192), 1},
      {"dir_entries_0", 17, le16_bytes(0), 1},
      {"dir_entries_not_multiple_of_16", 17, le16_bytes(520), 1},
      {"fat_length_0", 22, le16_bytes(0), 1},
      {"fat_length_1", 22, le16_bytes(1), 1},
      {"type_text_fat_only_warns", 54, text_bytes("FAT     "), 0},
      {"data_start_past_the_end", 14, le16_bytes(0xFFFF), 1},
      {"heads_differ_only_warns", 26, le16_bytes(16), 0},
  };
  for (const sector_mutation &m : cases) {
    SCOPED_TRACE(m.name);
    const std::vector<u8> boot = mutated(good, m);
    partition_rec p = partition_at();
    EXPECT_EQ(test_FAT(disk.get(), boot.data(), &p, 0, 0), m.expected);
  }

  // The size test: a partition one sector short of the boot sector's count
  // is refused, an exact or larger one accepted.
  struct size_case {
    const char *name;
    u64 part_sectors;
    int expected;
  } sizes[] = {{"one_sector_short", total - 1, 1}, {"exact", total, 0}, {"one_more", total + 1ULL, 0},
               {"unknown_size", 0, 0}};
  for (const size_case &c : sizes) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(0, c.part_sectors * 512);
    EXPECT_EQ(test_FAT(disk.get(), good.data(), &p, 0, 0), c.expected);
  }
}

// The 16-bit sector count: a FAT12 without it warns; a FAT32 that keeps its
// count there alone (mkfs.fat on a volume whose sectors fit it, as one of
// 4096-byte sectors under 256 MiB) is read by it; a FAT32 with both counts
// set is refused.
TEST(FatBoundaries, SixteenBitSectorCount) {
  disk_ptr disk(mem_disk_new(64ULL << 20));
  std::vector<u8> fat12 = hand_boot(false, 3000, 12);
  const u32 total = get_le16_at(fat12, 19);
  put_at(fat12, 19, le16_bytes(0));
  put_at(fat12, 32, le32_bytes(total));
  std::vector<u8> both = hand_boot(true, 70000, 560);
  put_at(both, 19, le16_bytes(1000));
  std::vector<u8> fat32_16 = hand_boot(true, 50000, 400);
  const u32 total32 = get_le32_at(fat32_16, 32);
  ASSERT_LE(total32, 0xFFFFu);
  put_at(fat32_16, 19, le16_bytes(total32));
  put_at(fat32_16, 32, le32_bytes(0));
  const struct {
    const char *name;
    std::vector<u8> boot;
    int expected;
    bool size_message;
  } cases[] = {{"fat12_count_in_32_bits", fat12, 0, true},
               {"fat32_both_counts", both, 1, true},
               {"fat32_count_in_16_bits", fat32_16, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    screen_clear();
    partition_rec p = partition_at();
    EXPECT_EQ(test_FAT(disk.get(), c.boot.data(), &p, 0, 0), c.expected);
    EXPECT_EQ(log.text().find("check_FAT: Incorrect size of partition\n") != std::string::npos, c.size_message);
    if (c.size_message) {
      EXPECT_STREQ(screen_buffer[0], "check_FAT: Incorrect size of partition");
    } else {
      EXPECT_EQ(p.upart_type, static_cast<u32>(UP_FAT32));
    }
  }
}

TEST(FatBoundaries, EfiLabelGivesTheEfiSystemType) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const std::string path = make_fat(dir, fat_volumes[9]);  // FAT32 without a label
  disk_ptr disk(mem_disk_load(path, 512));
  ASSERT_NE(disk, nullptr);
  const std::vector<u8> good = mem_disk_peek(disk.get(), 0, 1536);
  const struct {
    sector_mutation m;
    const u8 *guid;
  } cases[] = {
      {{"efi", 71, text_bytes("EFI        "), 0}, GUID_EFI_SYSTEM},
      {{"efi2", 71, text_bytes("EFI2       "), 0}, GUID_MS_DATA},
      {{"lower_case_efi", 71, text_bytes("efi        "), 0}, GUID_MS_DATA},
      {{"no_name", 71, text_bytes("NO NAME    "), 0}, GUID_MS_DATA},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.m.name);
    const std::vector<u8> boot = mutated(good, c.m);
    partition_rec p = partition_at();
    ASSERT_EQ(recover_FAT(disk.get(), boot.data(), &p, 0, 0, 0), c.m.expected);
    EXPECT_EQ(memcmp(p.type_guid, c.guid, 16), 0);
  }
}

TEST(FatBackup, Fat32BackupBootSectorGivesThePartitionStart) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const std::string path = make_fat(dir, fat_volumes[6]);  // FAT32 "VESK32"
  const std::vector<unsigned char> image = read_file(path);
  ASSERT_FALSE(image.empty());
  const u64 start = 1048576;
  disk_ptr disk(mem_disk_new(start + image.size()));
  mem_disk_poke(disk.get(), start, image.data(), image.size());
  const std::vector<u8> backup = mem_disk_peek(disk.get(), start + 6 * 512, 1536);
  ASSERT_EQ(backup[510], 0x55);

  partition_rec p = partition_at(start + 3072);
  ASSERT_EQ(recover_FAT(disk.get(), backup.data(), &p, 0, 0, 1), 0);
  EXPECT_EQ(p.part_offset, start);
  EXPECT_EQ(p.boot_offset, 3072u);
  EXPECT_EQ(p.part_size, image.size());
  EXPECT_STREQ(p.volume_name, "VESK32") << "the label comes from the real root directory";

  // A FAT16 boot sector ignores the flag.
  const std::vector<u8> fat16 = hand_boot(false, 20000, 80);
  partition_rec q = partition_at(start + 3072);
  ASSERT_EQ(recover_FAT(disk.get(), fat16.data(), &q, 0, 0, 1), 0);
  EXPECT_EQ(q.part_offset, start + 3072);
  EXPECT_EQ(q.boot_offset, 0u);

  // A FAT32 backup nearer the disk's start than six sectors names no partition.
  partition_rec r = partition_at(1024);
  EXPECT_EQ(recover_FAT(disk.get(), backup.data(), &r, 0, 0, 1), 1);
}

// A volume of 4096-byte sectors on a disk read in 512-byte ones keeps its
// backup six of its own sectors in, 24 KiB, and its label in the root
// cluster its own sectors place.
TEST(FatBackup, BackupSixOfTheVolumesOwnSectorsIn) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const std::string path = make_fat(dir, fat_volumes[8]);  // FAT32 "VESK32K", 4096-byte sectors
  const std::vector<unsigned char> image = read_file(path);
  ASSERT_FALSE(image.empty());
  const u64 start = 1048576;
  disk_ptr disk(mem_disk_new(start + image.size(), 512));
  mem_disk_poke(disk.get(), start, image.data(), image.size());
  const std::vector<u8> backup = mem_disk_peek(disk.get(), start + 6 * 4096, 1536);
  ASSERT_EQ(backup[510], 0x55);

  partition_rec p = partition_at(start + 6 * 4096);
  ASSERT_EQ(recover_FAT(disk.get(), backup.data(), &p, 0, 0, 1), 0);
  EXPECT_EQ(p.upart_type, UP_FAT32);
  EXPECT_EQ(p.part_offset, start);
  EXPECT_EQ(p.boot_offset, 6u * 4096);
  EXPECT_EQ(p.part_size, image.size());
  EXPECT_STREQ(p.volume_name, "VESK32K") << "the label comes from the real root directory";
}

// mkfs.fat -F 32 makes FAT32 volumes of fewer than 65,525 clusters (with a
// warning), which Linux and blkid take for FAT32: the recogniser and the
// directory reader read them so, the reader also where no recogniser named
// the kind; volumes laid out for FAT12 and FAT16 keep the kind of their
// cluster count.
TEST(FatKinds, FieldsBeforeTheClusterCount) {
  REQUIRE_TOOL("mkfs.fat");
  ScratchDir dir;
  const struct {
    const char *name;
    const char *mkfs_args;
    u32 kib;
    u32 kind;
  } cases[] = {
      {"fat32_of_16348_clusters", "-F 32 -s 8 -n FEWCLUST", 65536, UP_FAT32},
      {"fat16_of_16348_clusters", "-F 16 -s 8", 65536, UP_FAT16},
      {"fat12_of_4000_clusters", "-F 12 -s 1", 2048, UP_FAT12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const fat_volume v = {c.name, c.mkfs_args, c.kib, 512, c.kind, "", "", 0};
    const std::string path = make_fat(dir, v);
    ASSERT_FALSE(path.empty());
    disk_ptr disk(mem_disk_load(path, 512));
    ASSERT_NE(disk, nullptr);
    partition_rec p = partition_at(0, disk->disk_size);
    ASSERT_EQ(check_FAT(disk.get(), &p, 0), 0);
    EXPECT_EQ(p.upart_type, c.kind);
    EXPECT_STREQ(p.info_text, fs_kind_name(c.kind));
    if (have_tool("blkid")) {
      EXPECT_EQ(command_output("blkid -p -o value -s VERSION " + path), std::string(fs_kind_name(c.kind)) + "\n");
    }

    // The directory reader on the bare partition, kind unknown.
    partition_rec bare = partition_at(0, disk->disk_size);
    dir_data reader;
    memset(&reader, 0, sizeof(reader));
    ASSERT_EQ(dir_partition_fat_init(disk.get(), &bare, &reader, 0), 0);
    const u32 kind_flags = reader.list_flags & (DIR_FAT12 | DIR_FAT16);
    EXPECT_EQ(kind_flags, c.kind == UP_FAT12 ? DIR_FAT12 : c.kind == UP_FAT16 ? DIR_FAT16 : 0u);
    reader.close(&reader);
  }
}

TEST(FatCheck, UnreadableBootSectorIsRefused) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
  disk_double_faults(disk.get()).fail_reads(1024, 512);
  partition_rec p = partition_at();
  LogCapture log;
  EXPECT_EQ(check_FAT(disk.get(), &p, 0), 1);
  EXPECT_NE(log.text().find("check_FAT: can't read FAT boot sector\n"), std::string::npos);
}

TEST(FatPredicates, SchemeTypeAndKind) {
  const scheme_desc &intel = scheme_i386;
  const scheme_desc &mac = scheme_mac;
  struct predicate_case {
    const scheme_desc *scheme;
    u32 mbr_type;
    u32 mac_type;
    u32 upart_type;
    int fat12, fat16, fat32, part_fat;
  } cases[] = {
      {&intel, 0x01, 0, 0, 1, 0, 0, 1},     {&intel, 0x11, 0, 0, 1, 0, 0, 1},
      {&intel, 0x04, 0, 0, 0, 1, 0, 1},     {&intel, 0x1E, 0, 0, 0, 1, 0, 1},
      {&intel, 0x0B, 0, 0, 0, 0, 1, 1},     {&intel, 0x1C, 0, 0, 0, 0, 1, 1},
      {&intel, 0x07, 0, 0, 0, 0, 0, 0},     {&mac, 0x0B, 0, 0, 0, 0, 0, 0},
      {&mac, 0, 0x0D, 0, 0, 0, 1, 1},       {nullptr, 0x0B, 0x0D, 0, 0, 0, 0, 0},
      {nullptr, 0, 0, UP_FAT16, 0, 0, 0, 1}, {&intel, 0x83, 0, UP_FAT32, 0, 0, 0, 1},
  };
  for (const predicate_case &c : cases) {
    partition_rec p = partition_at();
    p.scheme = c.scheme;
    p.mbr_type = c.mbr_type;
    p.mac_type = c.mac_type;
    p.upart_type = c.upart_type;
    SCOPED_TRACE(testing::Message() << "mbr " << c.mbr_type << " mac " << c.mac_type << " kind " << c.upart_type);
    EXPECT_EQ(is_fat12_type(&p) != 0, c.fat12 != 0);
    EXPECT_EQ(is_fat16_type(&p) != 0, c.fat16 != 0);
    EXPECT_EQ(is_fat32_type(&p) != 0, c.fat32 != 0);
    EXPECT_EQ(is_fat_type(&p) != 0, c.fat12 + c.fat16 + c.fat32 != 0);
    EXPECT_EQ(is_part_fat(&p) != 0, c.part_fat != 0);
  }
}

TEST(Os2Multiboot, FatMarkedSectorIsOneCylinder) {
  disk_ptr disk(mem_disk_new(16 << 20));
  std::vector<u8> sector(512, 0);
  memcpy(&sector[54], "FAT     ", 8);
  sector[510] = 0x55, sector[511] = 0xAA;
  mem_disk_poke(disk.get(), 0, sector);
  partition_rec p = partition_at();
  strcpy(p.info_text, "old");
  ASSERT_EQ(check_OS2MB(disk.get(), &p, 0), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_OS2MB));
  ASSERT_EQ(recover_OS2MB(disk.get(), sector.data(), &p, 0, 0), 0);
  EXPECT_EQ(p.part_size, 255ULL * 63 * 512);
  EXPECT_EQ(p.mbr_type, 0x0Au);
  EXPECT_STREQ(p.info_text, "");
  sector[54] = 'X';
  EXPECT_EQ(recover_OS2MB(disk.get(), sector.data(), &p, 0, 0), 1);
}

}  // namespace
