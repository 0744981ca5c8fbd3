// exFAT (mkfs.exfat volumes, the backup boot region, cluster arithmetic),
// ISO9660 (xorriso images), FATX, HPFS and NetWare sectors, and the order of
// the recogniser table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/charset.h"
#include "engine/fs/exfat.h"
#include "engine/fs/fatx.h"
#include "engine/fs/fs_table.h"
#include "engine/fs/hpfs.h"
#include "engine/fs/iso9660.h"
#include "engine/fs/netware.h"
#include "engine/fs/type_guid.h"
#include "fs_dos_helpers.h"
#include "log_capture.h"

namespace {

// Sixty-four MiB, used both as the size of the scratch image and as the partition size the exFAT
// checks must report.
constexpr u64 EXFAT_BYTES = 64ULL << 20;

// One mkfs.exfat run: `args` go straight onto the command line, while `cluster_bytes` and `label`
// are what the test expects to read back from the made volume.
struct exfat_volume {
  const char *name;
  const char *args;
  u32 cluster_bytes;
  const char *label;
};

// Lets gtest print a case by its name instead of dumping the struct's raw bytes.
void PrintTo(const exfat_volume &c, std::ostream *out) { *out << c.name; }

// Covers the default cluster size, the smallest (512 bytes) and a large one (128 KiB); the first
// label is non-ASCII, so the UTF-16 label decoding is exercised too.
const exfat_volume exfat_volumes[] = {
    {"exfat_default", "-L 数据", 4096, "数据"},
    {"exfat_512_clusters", "-c 512 -L VESK", 512, "VESK"},
    {"exfat_128k_clusters", "-c 128K -L VESK", 131072, "VESK"},
};

class ExfatVolumes : public ::testing::TestWithParam<exfat_volume> {};

TEST_P(ExfatVolumes, CheckRecoverBackupAndClusters) {
  REQUIRE_TOOL("mkfs.exfat");
  const exfat_volume &v = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("vol.img");
  // truncate makes the image at its full size before mkfs.exfat formats it in place.
  ASSERT_TRUE(run_quiet("truncate -s " + std::to_string(EXFAT_BYTES) + " " + path));
  ASSERT_TRUE(run_quiet("mkfs.exfat " + std::string(v.args) + " " + path));
  disk_ptr disk(mem_disk_load(path, 512));
  ASSERT_NE(disk, nullptr);

  partition_rec p = partition_at(0, EXFAT_BYTES);
  ASSERT_EQ(check_exFAT(disk.get(), &p), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_EXFAT));
  EXPECT_STREQ(p.info_text, "exFAT");
  // A check fills in the type and info text but leaves the volume name empty.
  EXPECT_STREQ(p.volume_name, "");

  const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
  partition_rec found = partition_at();
  ASSERT_EQ(recover_exFAT(disk.get(), boot.data(), &found), 0);
  EXPECT_EQ(found.part_size, EXFAT_BYTES);
  // 6144 bytes is twelve 512-byte sectors, the main boot region that the backup region follows.
  EXPECT_EQ(found.boot_size, 6144u);
  EXPECT_EQ(found.boot_offset, 0u);
  EXPECT_EQ(found.mbr_type, 0x07u);
  EXPECT_EQ(memcmp(found.type_guid, GUID_MS_DATA, 16), 0);

  // The backup boot region starts twelve sectors in.
  const std::vector<u8> backup = mem_disk_peek(disk.get(), 12 * 512, 512);
  partition_rec b = partition_at(12 * 512);
  // The backup copy is found 6144 bytes in, so recovery moves the partition start back to 0 and
  // keeps the 6144 as `boot_offset`.
  ASSERT_EQ(recover_exFAT(disk.get(), backup.data(), &b), 0);
  EXPECT_EQ(b.part_offset, 0u);
  EXPECT_EQ(b.boot_offset, 6144u);
  EXPECT_STREQ(b.info_text, "exFAT found using backup sector!");

  // Cluster 2 starts the cluster heap; the root directory's cluster holds the
  // label entry (0x83) that mkfs.exfat wrote.
  const u32 heap = get_le32_at(boot, 88);
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 2), heap * 512ULL);
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 3), heap * 512ULL + v.cluster_bytes);
  std::vector<u8> cluster(v.cluster_bytes);
  // The first cluster of the root directory comes from byte 96, and a successful read returns the
  // cluster size in bytes.
  ASSERT_EQ(exfat_read_cluster(disk.get(), &p, boot.data(), cluster.data(), get_le32_at(boot, 96)),
            static_cast<int>(v.cluster_bytes));
  bool label_seen = false;
  // Walks the 32-byte directory entries, stopping at the end of the cluster or at an entry whose
  // type byte is 0.
  for (size_t at = 0; at + 32 <= cluster.size() && cluster[at] != 0; at += 32) {
    if (cluster[at] != 0x83)
      continue;
    char label[64];
    // Byte 1 of the label entry is its length in UTF-16 units and the text starts at byte 2; the
    // test expects the conversion to return 0.
    EXPECT_EQ(text_from_utf16le(label, sizeof(label), &cluster[at + 2], cluster[at + 1]), 0u);
    EXPECT_STREQ(label, v.label);
    label_seen = true;
  }
  EXPECT_TRUE(label_seen);
}

INSTANTIATE_TEST_SUITE_P(MkfsExfat, ExfatVolumes, ::testing::ValuesIn(exfat_volumes),
                         [](const ::testing::TestParamInfo<exfat_volume> &info) { return std::string(info.param.name); });

// An exFAT boot sector with 512-byte sectors made from the fields alone.
std::vector<u8> exfat_boot(u64 partition_offset_sectors) {
  // Volume length of 131072 sectors (64 MiB), heap at sector 2048, a sector shift of 9 (512 bytes)
  // and a cluster shift of 3 (8 sectors, 4 KiB clusters).
  std::vector<u8> b(512, 0);
  b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
  memcpy(&b[3], "EXFAT   ", 8);
  put_at(b, 64, le64_bytes(partition_offset_sectors));
  put_at(b, 72, le64_bytes(131072));
  put_at(b, 88, le32_bytes(2048));
  b[108] = 9;
  b[109] = 3;
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

TEST(ExfatBoundaries, RefusalsAsMutations) {
  const std::vector<u8> good = exfat_boot(0);
  // Accepted bytes-per-sector shifts run from 9 to 12, so 8 and 13 are refused; cluster shifts up
  // to 16 pass and 17 or more fail.
  const sector_mutation cases[] = {
      {"good", 0, {}, 0},
      {"signature", 510, {0x55, 0x55}, 1},
      {"name", 3, text_bytes("EXFAT2  "), 1},
      {"bytes_per_sector_shift_8", 108, {8}, 1},
      {"bytes_per_sector_shift_12", 108, {12}, 0},
      {"bytes_per_sector_shift_13", 108, {13}, 1},
      {"sectors_per_cluster_shift_16", 109, {16}, 0},
      {"sectors_per_cluster_shift_17", 109, {17}, 1},
      {"sectors_per_cluster_shift_255", 109, {255}, 1},
  };
  for (const sector_mutation &m : cases) {
    SCOPED_TRACE(m.name);
    const std::vector<u8> boot = mutated(good, m);
    partition_rec p = partition_at();
    EXPECT_EQ(test_exFAT(boot.data(), &p), m.expected);
  }
}

// Each case sets the recorded offset and the place where the sector was found. For example, 2048
// sectors recorded equals 1048576 bytes, and a sector found at 1048576 + 6144 is that partition's
// backup.
TEST(ExfatBoundaries, BackupRegionMovesTheStartBack) {
  disk_ptr disk(mem_disk_new(4ULL << 20));
  struct backup_case {
    const char *name;
    u64 recorded_sectors;
    u64 found_at;
    u64 part_offset;
    u64 boot_offset;
    const char *info;
  } cases[] = {
      {"backup_of_a_partition_at_1_mib", 2048, 1054720, 1048576, 6144, "exFAT found using backup sector!"},
      {"primary_at_1_mib", 2048, 1048576, 1048576, 0, "exFAT"},
      {"backup_of_a_partition_at_0", 0, 6144, 0, 6144, "exFAT found using backup sector!"},
      {"neither_position", 0, 6656, 6656, 0, "exFAT"},
      {"recorded_offset_overflows", ~0ULL >> 2, 6144, 6144, 0, "exFAT"},
  };
  for (const backup_case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u8> boot = exfat_boot(c.recorded_sectors);
    partition_rec p = partition_at(c.found_at);
    ASSERT_EQ(recover_exFAT(disk.get(), boot.data(), &p), 0);
    EXPECT_EQ(p.part_offset, c.part_offset);
    EXPECT_EQ(p.boot_offset, c.boot_offset);
    EXPECT_STREQ(p.info_text, c.info);
    // The size always comes from the volume length field, 131072 × 512, whichever copy was used.
    EXPECT_EQ(p.part_size, 131072ULL * 512);
  }
}

TEST(ExfatClusters, OffsetsIn64BitsAndRefusedInputs) {
  std::vector<u8> boot = exfat_boot(0);
  boot[109] = 8;  // 128 KiB clusters
  // Far above 2 TiB: the sector number no longer fits 32 bits.
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 0x20000000), ((0x1FFFFFFEULL << 8) + 2048) << 9);
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 0xFFFFFFFF), ((0xFFFFFFFDULL << 8) + 2048) << 9);
  // Clusters 0 and 1 come before the heap and give EXFAT_BAD_OFFSET, as does a cluster shift of
  // 17.
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 1), EXFAT_BAD_OFFSET);
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 0), EXFAT_BAD_OFFSET);
  boot[109] = 17;
  EXPECT_EQ(exfat_cluster_offset(boot.data(), 2), EXFAT_BAD_OFFSET);

  // A shift of 0 gives one-sector clusters, so cluster 3 lies at sector 2048 + 1, which is where
  // the text is poked below.
  boot[109] = 0;
  disk_ptr disk(mem_disk_new(2 << 20));
  std::vector<u8> buffer(512);
  // A partition start this close to 2^64 makes adding the cluster offset overflow, and the read
  // returns -1.
  partition_rec far = partition_at(~0ULL - 4096);
  EXPECT_EQ(exfat_read_cluster(disk.get(), &far, boot.data(), buffer.data(), 2), -1);
  partition_rec p = partition_at();
  mem_disk_poke(disk.get(), 2048 * 512 + 512, text_bytes("cluster three"));
  ASSERT_EQ(exfat_read_cluster(disk.get(), &p, boot.data(), buffer.data(), 3), 512);
  EXPECT_EQ(memcmp(buffer.data(), "cluster three", 13), 0);
}

TEST(Iso9660, XorrisoImage) {
  REQUIRE_TOOL("xorriso");
  ScratchDir dir;
  ASSERT_TRUE(run_quiet("mkdir " + dir.file("src")));
  ASSERT_TRUE(write_file(dir.file("src/readme.txt"), pattern_bytes(7, 100000)));
  const std::string iso = dir.file("x.iso");
  ASSERT_TRUE(run_quiet("xorriso -as mkisofs -V VESK_ISO -o " + iso + " " + dir.file("src")));
  disk_ptr disk(mem_disk_load(iso, 512));
  ASSERT_NE(disk, nullptr);

  partition_rec p = partition_at();
  ASSERT_EQ(check_ISO9660(disk.get(), &p), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_ISO));
  EXPECT_STREQ(p.info_text, "ISO9660");
  EXPECT_STREQ(p.volume_name, "VESK_ISO");
  EXPECT_EQ(p.part_size, 0u) << "a check leaves the size alone";

  const std::vector<u8> pvd = mem_disk_peek(disk.get(), ISO9660_PVD_OFFSET, ISO9660_PVD_SIZE);
  partition_rec found = partition_at();
  // The size comes from the volume space size at byte 80 times the 2048-byte block size, as the
  // check on the next lines confirms.
  ASSERT_EQ(recover_ISO9660(disk.get(), pvd.data(), &found, 0, 0), 0);
  EXPECT_EQ(found.blocksize, 2048u);
  if (have_tool("isosize")) {
    EXPECT_EQ(std::to_string(found.part_size) + "\n", command_output("isosize " + iso));
  }
  EXPECT_EQ(found.part_size, get_le32_at(pvd, 80) * 2048ULL);

  // Byte 87 belongs to the big-endian half of the volume size and byte 130 to the big-endian half
  // of the block size. A disagreement between halves still returns 0, but gives only "ISO" and no
  // size.
  const struct {
    sector_mutation m;
    const char *info;
    const char *volume_name;
    u64 part_size;
  } cases[] = {
      {{"size_halves_disagree", 87, {0x00}, 0}, "ISO", "VESK_ISO", 0},
      {{"block_size_halves_disagree", 130, {0x04}, 0}, "ISO", "VESK_ISO", 0},
      {{"descriptor_type_2", 0, {2}, 1}, "", "", 0},
      {{"cd002", 1, text_bytes("CD002"), 1}, "", "", 0},
      {{"gbk_volume_id", 40, text_bytes("\xca\xfd\xbe\xdd"), 0}, "ISO9660", "????_ISO", found.part_size},
      {{"utf8_volume_id", 40, text_bytes("数据"), 0}, "ISO9660", "数据SO", found.part_size},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.m.name);
    const std::vector<u8> d = mutated(pvd, c.m);
    partition_rec q = partition_at();
    EXPECT_EQ(recover_ISO9660(disk.get(), d.data(), &q, 0, 0), c.m.expected);
    EXPECT_STREQ(q.info_text, c.info);
    EXPECT_STREQ(q.volume_name, c.volume_name);
    EXPECT_EQ(q.part_size, c.part_size);
  }
}

TEST(SmallRecognisers, FatxHpfsNetware) {
  disk_ptr disk(mem_disk_new(1 << 20));
  std::vector<u8> fatx(4096, 0);
  memcpy(fatx.data(), "FATX", 4);
  put_at(fatx, 8, le32_bytes(32));
  std::vector<u8> hpfs(512, 0);
  memcpy(&hpfs[3], "IBM 20.0", 8);
  put_at(hpfs, 11, le16_bytes(512));
  put_at(hpfs, 19, le16_bytes(2000));
  hpfs[510] = 0x55, hpfs[511] = 0xAA;
  std::vector<u8> netware(512, 0);
  memcpy(&netware[1], "Nw_PaRtItIoN", 12);
  put_at(netware, 20, le32_bytes(4000));

  partition_rec p = partition_at();
  ASSERT_EQ(recover_FATX(fatx.data(), &p), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_FATX));
  EXPECT_EQ(p.xbox_type, 1u);
  // The 32 at byte 8 is taken as sectors per cluster: 32 × 512 gives 16384.
  EXPECT_EQ(p.part_size, 16384u);
  EXPECT_STREQ(p.info_text, "FATX");
  fatx[3] = 'Y';
  EXPECT_EQ(test_FATX(fatx.data(), &p), 1);

  // HPFS takes its size from the boot sector, also when checked.
  p = partition_at(0, 999);
  mem_disk_poke(disk.get(), 0, hpfs);
  ASSERT_EQ(check_HPFS(disk.get(), &p, 0), 0);
  EXPECT_EQ(p.part_size, 2000u * 512);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_HPFS));
  put_at(hpfs, 19, le16_bytes(0));
  // When the 16-bit count is 0, the 32-bit count at byte 32 is used instead; recovery also clears
  // any old info text.
  put_at(hpfs, 32, le32_bytes(100000));
  p = partition_at();
  strcpy(p.info_text, "old");
  ASSERT_EQ(recover_HPFS(disk.get(), hpfs.data(), &p, 0), 0);
  EXPECT_EQ(p.part_size, 100000u * 512);
  EXPECT_EQ(p.mbr_type, 0x07u);
  EXPECT_STREQ(p.info_text, "");
  hpfs[3] = 'X';
  EXPECT_EQ(recover_HPFS(disk.get(), hpfs.data(), &p, 0), 1);

  p = partition_at();
  ASSERT_EQ(recover_netware(disk.get(), netware.data(), &p), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_NETWARE));
  EXPECT_EQ(p.mbr_type, 0x65u);
  EXPECT_EQ(p.part_size, 4000u * 512);
  // Read as a signed count, 0xFFFFFFF0 is negative, so it is refused and `part_size` stays 0.
  put_at(netware, 20, le32_bytes(0xFFFFFFF0));
  p = partition_at();
  EXPECT_EQ(recover_netware(disk.get(), netware.data(), &p), 1) << "a negative count is no size";
  EXPECT_EQ(p.part_size, 0u);
}

TEST(SmallRecognisers, ShortReadsAreRefusals) {
  disk_ptr disk(fault_disk_wrap(mem_disk_new(1 << 20)));
  // Every read fails. Each check must return 1 without setting a type, and HPFS also logs its read
  // error.
  disk_double_faults(disk.get()).fail_reads(0, ~0ULL);
  partition_rec p = partition_at();
  LogCapture log;
  EXPECT_EQ(check_HPFS(disk.get(), &p, 0), 1);
  EXPECT_NE(log.text().find("check_HPFS: Read error\n"), std::string::npos);
  EXPECT_EQ(check_FATX(disk.get(), &p), 1);
  EXPECT_EQ(check_netware(disk.get(), &p), 1);
  EXPECT_EQ(check_exFAT(disk.get(), &p), 1);
  EXPECT_EQ(check_ISO9660(disk.get(), &p), 1);
  EXPECT_EQ(p.upart_type, 0u);
}

TEST(FsTable, DosFamiliesLeadTheTableInOrder) {
  const char *const expected[] = {"FAT", "exFAT", "NTFS", "FATX", "HPFS", "OS2 Multiboot", "NetWare", "ISO9660"};
  for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); i++) {
    ASSERT_NE(fs_table[i], nullptr);
    EXPECT_STREQ(fs_table[i]->name, expected[i]);
  }
  for (u32 kind : {UP_FAT12, UP_FAT16, UP_FAT32})
    EXPECT_EQ(fs_descriptor_for_kind(kind), fs_table[0]);
  EXPECT_EQ(fs_descriptor_for_kind(UP_NTFS), fs_table[2]);
  EXPECT_EQ(fs_descriptor_for_kind(UP_ISO), fs_table[7]);
}

TEST(FsTable, RealVolumesAreTakenByTheirFamily) {
  REQUIRE_TOOL("mkfs.fat");
  REQUIRE_TOOL("mkntfs");
  REQUIRE_TOOL("mkfs.exfat");
  ScratchDir dir;
  const struct {
    const char *family;
    std::string path;
    std::string command;
  } volumes[] = {
      {"FAT", dir.file("fat"), "mkfs.fat -C " + dir.file("fat") + " 16384"},
      {"NTFS", dir.file("ntfs"), "truncate -s 16M " + dir.file("ntfs") + " && mkntfs -F -Q " + dir.file("ntfs")},
      {"exFAT", dir.file("exfat"), "truncate -s 16M " + dir.file("exfat") + " && mkfs.exfat " + dir.file("exfat")},
  };
  for (const auto &v : volumes) {
    SCOPED_TRACE(v.family);
    ASSERT_TRUE(run_quiet(v.command));
    disk_ptr disk(mem_disk_load(v.path, 512));
    ASSERT_NE(disk, nullptr);
    const fs_descriptor *taken = nullptr;
    // The first entry whose check returns 0 takes the volume, so table order decides. For example,
    // FAT is tried before exFAT and NTFS and must refuse them.
    for (const fs_descriptor *const *d = fs_table; *d != nullptr && taken == nullptr; d++) {
      partition_rec p = partition_at();
      if ((*d)->check(disk.get(), &p, 0) == 0)
        taken = *d;
    }
    ASSERT_NE(taken, nullptr);
    EXPECT_STREQ(taken->name, v.family);
  }
}

}  // namespace
