// NTFS recognition on volumes made by mkntfs (512 and 4096-byte sectors,
// labels in and out of ASCII), the backup boot sector at the volume's end,
// the boot-sector refusals as one mutation table, the MFT record size, and
// the attribute walker on real and hand-made records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/support.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/type_guid.h"
#include "fs_dos_helpers.h"
#include "log_capture.h"
#include "engine/partition/scheme.h"

namespace {

// One mkntfs configuration: the name serves as the test name and the image file name, the label
// inside mkntfs_args must equal label, and sector_size is the sector size the image is loaded
// with.
struct ntfs_volume {
  const char *name;
  const char *mkntfs_args;
  u32 sector_size;
  const char *label;
};

// Lets gtest print a parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ntfs_volume &c, std::ostream *out) { *out << c.name; }

// Covers both sector sizes, 64 KiB clusters, and labels that are UTF-8 outside ASCII, which every
// reader must return byte for byte.
const ntfs_volume ntfs_volumes[] = {
    {"ntfs_512", "-s 512 -L VESKNTFS", 512, "VESKNTFS"},
    {"ntfs_4096", "-s 4096 -L VESK4K", 4096, "VESK4K"},
    {"ntfs_512_chinese", "-s 512 -L 数据恢复", 512, "数据恢复"},
    {"ntfs_4096_chinese_64k_clusters", "-s 4096 -c 65536 -L 数据", 4096, "数据"},
    {"ntfs_latin1", "-s 512 -L Caf\xc3\xa9", 512, "Caf\xc3\xa9"},
};

// 64 MiB; every image has this size, so partition_at(0, VOLUME_BYTES) describes the whole volume.
constexpr u64 VOLUME_BYTES = 64ULL << 20;

// Makes the image with truncate and formats it with mkntfs (-F so it accepts a plain file, -Q for
// a quick format). Returns an empty string if either command fails, and callers assert on that.
std::string make_ntfs(const ScratchDir &dir, const ntfs_volume &v) {
  const std::string path = dir.file(std::string(v.name) + ".img");
  if (!run_quiet("truncate -s " + std::to_string(VOLUME_BYTES) + " " + path) ||
      !run_quiet("mkntfs -F -Q " + std::string(v.mkntfs_args) + " " + path))
    return std::string();
  return path;
}

class NtfsVolumes : public ::testing::TestWithParam<ntfs_volume> {};

TEST_P(NtfsVolumes, CheckRecoverAndBackupNameTheVolume) {
  REQUIRE_TOOL("mkntfs");
  const ntfs_volume &v = GetParam();
  ScratchDir dir;
  const std::string path = make_ntfs(dir, v);
  ASSERT_FALSE(path.empty());
  // The image is loaded with the volume's own sector size, so the 4096 cases see a
  // 4096-byte-sector disk.
  disk_ptr disk(mem_disk_load(path, v.sector_size));
  ASSERT_NE(disk, nullptr);

  partition_rec p = partition_at(0, VOLUME_BYTES);
  // check_NTFS returns 0 when it accepts the volume and fills type, info text and label into p.
  ASSERT_EQ(check_NTFS(disk.get(), &p, 0, 0), 0);
  EXPECT_EQ(p.upart_type, static_cast<u32>(UP_NTFS));
  EXPECT_STREQ(p.info_text, "NTFS");
  EXPECT_STREQ(p.volume_name, v.label);
  // Runs only where ntfslabel is installed, as a second reader of the same label.
  if (have_tool("ntfslabel")) {
    EXPECT_EQ(command_output("ntfslabel " + path), std::string(v.label) + "\n");
  }

  // Only the first 512 bytes are handed over, even on 4096-byte sectors. The last argument of
  // recover_NTFS is 0 for a primary boot sector and 1 for a backup.
  const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
  partition_rec found = partition_at();
  ASSERT_EQ(recover_NTFS(disk.get(), boot.data(), &found, 0, 0, 0), 0);
  // Reaching exactly 64 MiB means recover_NTFS adds one sector to number_of_sectors for the
  // backup: 131071 + 1 = 131072 sectors of 512 bytes.
  EXPECT_EQ(found.part_size, VOLUME_BYTES);
  EXPECT_EQ(found.mbr_type, 0x07u);
  EXPECT_EQ(memcmp(found.type_guid, GUID_MS_DATA, 16), 0);
  EXPECT_EQ(found.boot_size, 512u);
  EXPECT_STREQ(found.volume_name, v.label);

  // The backup boot sector in the volume's last sector, with the volume
  // 1 MiB into a larger disk.
  const u64 start = 1 << 20;
  // Leaves 1 MiB before the volume and 1 MiB after it, so the backup is not at the disk's end.
  disk_ptr big(mem_disk_new(start + VOLUME_BYTES + (1 << 20), v.sector_size));
  mem_disk_poke(big.get(), start, mem_disk_contents(disk.get()));
  // The backup sits in the volume's last sector: for 4096-byte sectors that is 4096 bytes before
  // the end, of which only the first 512 are peeked.
  const u64 last = start + VOLUME_BYTES - v.sector_size;
  const std::vector<u8> backup = mem_disk_peek(big.get(), last, 512);
  ASSERT_EQ(memcmp(backup.data() + 3, "NTFS", 4), 0);
  // The record starts where the backup was found; recover_NTFS must move part_offset back to start
  // and keep the distance in boot_offset.
  partition_rec b = partition_at(last);
  ASSERT_EQ(recover_NTFS(big.get(), backup.data(), &b, 0, 0, 1), 0);
  EXPECT_EQ(b.part_offset, start);
  EXPECT_EQ(b.boot_offset, VOLUME_BYTES - v.sector_size);
  EXPECT_EQ(b.part_size, VOLUME_BYTES);
  EXPECT_STREQ(b.info_text, "NTFS found using backup sector!");
  EXPECT_STREQ(b.volume_name, v.label);
}

// Names each instance after ntfs_volume::name, so those names must stay valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Mkntfs, NtfsVolumes, ::testing::ValuesIn(ntfs_volumes),
                         [](const ::testing::TestParamInfo<ntfs_volume> &info) { return std::string(info.param.name); });

// Shares one 512-byte-sector volume labelled VESKNTFS; good_ holds its untouched boot sector.
class NtfsBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("mkntfs"))
      GTEST_SKIP() << "mkntfs is not installed (needed to make the volume)";
    path_ = make_ntfs(dir_, ntfs_volumes[0]);
    ASSERT_FALSE(path_.empty());
    disk_.reset(mem_disk_load(path_, 512));
    ASSERT_NE(disk_, nullptr);
    good_ = mem_disk_peek(disk_.get(), 0, 512);
  }
  // A small disk behind a fault wrapper holding the boot sector and the
  // start of the MFT.
  disk_handle *small_copy(disk_handle **inner = nullptr) {
    // The MFT's byte offset is the low 32 bits of mft_lcn at offset 48, times sectors per cluster
    // (byte 13), times 512. This assumes 512-byte sectors, as the fixture's volume has.
    const u64 mft = get_le32_at(good_, 48) * good_[13] * 512ULL;
    // Just large enough for the boot sector and 64 KiB from the MFT's start.
    disk_handle *mem = mem_disk_new(mft + 65536, 512);
    // Hands back the inner memory disk, so callers can poke bytes behind the wrapper.
    if (inner != nullptr)
      *inner = mem;
    mem_disk_poke(mem, 0, good_);
    mem_disk_poke(mem, mft, mem_disk_peek(disk_.get(), mft, 65536));
    // The wrapper logs each read for disk_double_io and fails the ranges set through
    // disk_double_faults.
    return fault_disk_wrap(mem);
  }
  ScratchDir dir_;
  std::string path_;
  disk_ptr disk_;
  std::vector<u8> good_;
};

TEST_F(NtfsBoot, RefusalsAsMutations) {
  // The volume's sector count is 131071 here, one less than the 131072 the partition holds.
  const u64 sectors = get_le32_at(good_, 40);
  // Each case writes bytes at an offset of the good sector and expects test_NTFS to return the
  // last field: 0 accepts, 1 refuses. Take one_sector_more_than_the_partition: 131072 sectors plus
  // the backup's one no longer fit in 131072. The 4096-byte-sector case fails the same way, 131071
  // × 4096 being far beyond 64 MiB.
  const sector_mutation cases[] = {
      {"good", 0, {}, 0},
      {"system_id", 3, text_bytes("NTFX"), 1},
      {"rest_of_system_id_not_examined", 7, text_bytes("ABCD"), 0},
      {"signature", 510, {0, 0}, 1},
      {"sectors_per_cluster_3", 13, {3}, 1},
      {"sectors_per_cluster_0", 13, {0}, 1},
      {"sectors_per_cluster_128", 13, {128}, 0},
      {"reserved", 14, le16_bytes(1), 1},
      {"fats", 16, {1}, 1},
      {"root_entries_high_byte", 18, {1}, 1},
      {"sectors16_low_byte", 19, {1}, 1},
      {"fat_length", 22, le16_bytes(1), 1},
      {"sectors32", 32, le32_bytes(1), 1},
      {"number_of_sectors_zero", 40, le64_bytes(0), 1},
      {"number_of_sectors_all_ones", 40, le64_bytes(~0ULL), 1},
      {"size_overflows_64_bits", 40, le64_bytes(1ULL << 60), 1},
      {"bytes_per_sector_0", 11, le16_bytes(0), 1},
      {"bytes_per_sector_100", 11, le16_bytes(100), 1},
      {"bytes_per_sector_8192", 11, le16_bytes(8192), 1},
      {"bytes_per_sector_4096_outgrows_the_partition", 11, le16_bytes(4096), 1},
      {"heads_only_warn", 26, le16_bytes(16), 0},
      {"one_sector_more_than_the_partition", 40, le64_bytes(sectors + 1), 1},
  };
  for (const sector_mutation &m : cases) {
    SCOPED_TRACE(m.name);
    const std::vector<u8> boot = mutated(good_, m);
    partition_rec p = partition_at(0, VOLUME_BYTES);
    EXPECT_EQ(test_NTFS(disk_.get(), boot.data(), &p, 0, 0), m.expected);
    // upart_type is set only on acceptance and stays 0 after a refusal.
    EXPECT_EQ(p.upart_type, m.expected == 0 ? static_cast<u32>(UP_NTFS) : 0u);
  }
}

// A boot sector claiming 4096-byte sectors on a 512-byte disk is still recovered, with a warning,
// and sized by its own sector size: (1000 + 1) × 4096 = 4100096 bytes.
TEST_F(NtfsBoot, FourKiBSectorsOnA512ByteDiskWarnAndSizeBy4096) {
  std::vector<u8> boot = good_;
  put_at(boot, 11, le16_bytes(4096));
  put_at(boot, 40, le64_bytes(1000));
  LogCapture log;
  partition_rec p = partition_at();
  ASSERT_EQ(recover_NTFS(disk_.get(), boot.data(), &p, 0, 0, 0), 0);
  EXPECT_EQ(p.part_size, 1001ULL * 4096);
  EXPECT_NE(log.text().find("Warning: Incorrect number of bytes per sector 4096 (NTFS) != 512 (HD)\n"),
            std::string::npos);
}

// 2097151 sectors plus the backup make 2097152 × 512 bytes = 1 GiB, so the backup lies at
// 1073741312, 512 bytes before the volume's end.
TEST_F(NtfsBoot, BackupFoundAtTheEndOfAOneGibVolume) {
  std::vector<u8> boot = good_;
  put_at(boot, 40, le64_bytes(2097151));
  disk_ptr disk(mem_disk_new(2ULL << 30));
  struct backup_case {
    const char *name;
    u64 found_at;
    int expected;
    u64 part_offset;
  } cases[] = {
      {"last_sector_of_the_volume", 1073741312ULL, 0, 0},
      {"one_sector_earlier_would_start_before_the_disk", 1073740800ULL, 1, 1073740800ULL},
      {"further_in", 1073741312ULL + 4096, 0, 4096},
  };
  // found_at is where the backup was seen. part_offset becomes found_at − 1073741312, which is 0
  // and 4096 here. One sector earlier the volume would start at −512, so recover_NTFS returns 1
  // and leaves part_offset as it was.
  for (const backup_case &c : cases) {
    SCOPED_TRACE(c.name);
    partition_rec p = partition_at(c.found_at);
    EXPECT_EQ(recover_NTFS(disk.get(), boot.data(), &p, 0, 0, 1), c.expected);
    EXPECT_EQ(p.part_offset, c.part_offset);
    if (c.expected == 0) {
      EXPECT_EQ(p.boot_offset, 1073741312ULL);
      EXPECT_STREQ(p.info_text, "NTFS found using backup sector!");
      EXPECT_EQ(p.part_size, 1ULL << 30);
    }
  }
}

// Byte 64 holds clusters per MFT record. A negative value −n gives 2^n bytes: 0xF6 is −10, so
// 1024. The read covers four records: 4096 bytes for 1024-byte records, 16384 for 4096-byte ones.
// −17 (128 KiB), −128 and 127 × 128 × 512 bytes are refused without any read.
TEST_F(NtfsBoot, MftRecordSizeDecidesTheRead) {
  const u64 mft = get_le32_at(good_, 48) * good_[13] * 512ULL;
  struct size_case {
    const char *name;
    u8 clusters_per_record;
    u8 sectors_per_cluster;
    u32 read_bytes;  // 0: nothing read, the size is refused
  } cases[] = {
      {"minus_10_is_1024_bytes", 0xF6, 8, 4096},
      {"minus_12_is_4096_bytes", 0xF4, 8, 16384},
      {"one_cluster_of_8_sectors", 1, 8, 16384},
      {"minus_17_too_large", 0xEF, 8, 0},
      {"minus_128_shift_out_of_range", 0x80, 8, 0},
      {"127_clusters_of_128_sectors_too_large", 127, 128, 0},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> boot = good_;
    boot[64] = c.clusters_per_record;
    boot[13] = c.sectors_per_cluster;
    // Keep the MFT where it is whatever the cluster size.
    put_at(boot, 48, le64_bytes(mft / (512ULL * c.sectors_per_cluster)));
    disk_ptr disk(small_copy());
    LogCapture log;
    partition_rec p = partition_at();
    // 1 both when the name was found and when the size was refused.
    EXPECT_EQ(ntfs_volume_name(disk.get(), &p, boot.data(), 0x60, 0), 1);
    // The label is found whenever a read happens, whichever record size was used.
    EXPECT_STREQ(p.volume_name, c.read_bytes != 0 ? "VESKNTFS" : "");
    const std::vector<io_call> &reads = disk_double_io(disk.get()).reads;
    if (c.read_bytes == 0) {
      EXPECT_TRUE(reads.empty());
      EXPECT_NE(log.text().find("Invalid MFT record size or NTFS sector size\n"), std::string::npos);
    } else {
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0], (io_call{(mft / (512ULL * c.sectors_per_cluster)) * 512ULL * c.sectors_per_cluster,
                                   c.read_bytes}));
    }
  }
}

// Holds the first four 1024-byte records. Record 0 is $MFT, record 1 is $MFTMirr and record 3
// holds the volume name. For a file-name search the walker returns 1 on a match and 2 on a
// mismatch; for type 0x80 it returns the first run's LCN.
TEST_F(NtfsBoot, RealMftRecordsAnswerTheWalker) {
  const u64 mft = get_le32_at(good_, 48) * good_[13] * 512ULL;
  const std::vector<u8> records = mem_disk_peek(disk_.get(), mft, 4 * 1024);
  partition_rec p = partition_at();
  const u8 *end0 = records.data() + 1024;
  EXPECT_EQ(ntfs_check_mft_record(records.data(), 0x30, &p, end0, 0, "$MFT"), 1);
  EXPECT_EQ(ntfs_check_mft_record(records.data(), 0x30, &p, end0, 0, "$MFTMirr"), 2);
  EXPECT_EQ(static_cast<u64>(ntfs_check_mft_record(records.data(), 0x80, &p, end0, 0, nullptr)),
            get_le32_at(good_, 48)) << "the MFT's own data starts at the boot sector's mft_lcn";
  EXPECT_EQ(ntfs_check_mft_record(records.data() + 1024, 0x30, &p, end0 + 1024, 0, "$MFTMirr"), 1);
  EXPECT_EQ(ntfs_check_mft_record(records.data() + 3072, 0x60, &p, records.data() + 4096, 0, nullptr), 1);
  EXPECT_STREQ(p.volume_name, "VESKNTFS");
  // Offset 512 lies in the middle of record 0, so there is no record header there.
  EXPECT_EQ(ntfs_check_mft_record(records.data() + 512, 0x60, &p, end0, 0, nullptr), 2) << "not a record start";
}

// The allocated size at offset 28 of record 0 is the step that ntfs_volume_name uses from record
// to record. Steps below 48, steps that land at or past the end of the four records (4096), and
// steps that overflow all end the walk with 0 and no label.
TEST_F(NtfsBoot, RecordStepsThatLeaveTheBufferEndTheWalk) {
  const u64 mft = get_le32_at(good_, 48) * good_[13] * 512ULL;
  struct step_case {
    const char *name;
    u32 allocated;
    int expected;
  } cases[] = {{"real_step", 1024, 1}, {"step_below_48", 47, 0}, {"step_past_the_four_records", 4096, 0},
               {"huge_step", 0xFFFFFF00, 0}};
  for (const step_case &c : cases) {
    SCOPED_TRACE(c.name);
    disk_handle *mem;
    disk_ptr disk(small_copy(&mem));
    // Writes straight into the inner memory disk, so the fault wrapper sees only the reads
    // ntfs_volume_name makes.
    mem_disk_poke(mem, mft + 28, le32_bytes(c.allocated));
    partition_rec p = partition_at();
    EXPECT_EQ(ntfs_volume_name(disk.get(), &p, good_.data(), 0x60, 0), c.expected);
    EXPECT_STREQ(p.volume_name, c.expected == 1 ? "VESKNTFS" : "");
  }
}

TEST_F(NtfsBoot, UnreadableMftLeavesTheNameEmpty) {
  disk_ptr disk(small_copy());
  const u64 mft = get_le32_at(good_, 48) * good_[13] * 512ULL;
  // Failing one byte inside the MFT's read fails that whole read. check_NTFS still accepts the
  // boot sector and only the label stays empty.
  disk_double_faults(disk.get()).fail_reads(mft + 3000, 1);
  LogCapture log;
  partition_rec p = partition_at();
  ASSERT_EQ(check_NTFS(disk.get(), &p, 0, 0), 0);
  EXPECT_STREQ(p.volume_name, "");
  EXPECT_NE(log.text().find("NTFS: Can't read MFT\n"), std::string::npos);
  // Now the boot sector itself cannot be read, so check_NTFS refuses with 1.
  disk_double_faults(disk.get()).fail_reads(0, 1);
  EXPECT_EQ(check_NTFS(disk.get(), &p, 0, 0), 1);
}

/* Hand-made records */

std::vector<u8> resident(u32 type, const std::vector<u8> &value, u32 value_offset = 24) {
  // The attribute length is rounded up to a multiple of 8: "Data" in UTF-16 gives 24 + 8 = 32, and
  // with a value offset of 28 it gives 40. The type is at 0, the length at 4, the value length at
  // 16 and the value offset at 20.
  const u32 len = (value_offset + static_cast<u32>(value.size()) + 7) & ~7u;
  std::vector<u8> a(len, 0);
  put_at(a, 0, le32_bytes(type));
  put_at(a, 4, le32_bytes(len));
  put_at(a, 16, le32_bytes(static_cast<u32>(value.size())));
  put_at(a, 20, le16_bytes(value_offset));
  put_at(a, value_offset, value);
  return a;
}

// Byte 8 set to 1 marks the attribute non-resident, and the mapping pairs start at 64. Five pair
// bytes give (64 + 5 + 7) & ~7 = 72.
std::vector<u8> non_resident(u32 type, const std::vector<u8> &mapping_pairs) {
  const u32 len = (64 + static_cast<u32>(mapping_pairs.size()) + 7) & ~7u;
  std::vector<u8> a(len, 0);
  put_at(a, 0, le32_bytes(type));
  put_at(a, 4, le32_bytes(len));
  a[8] = 1;
  put_at(a, 32, le16_bytes(64));
  put_at(a, 64, mapping_pairs);
  return a;
}

// Little-endian UTF-16 code units, with no terminator.
std::vector<u8> utf16(const std::u16string &s) {
  std::vector<u8> b;
  for (char16_t c : s) {
    b.push_back(static_cast<u8>(c));
    b.push_back(static_cast<u8>(c >> 8));
  }
  return b;
}

// Byte 64 holds the name's length in code units and byte 65 stays 0; the name follows the 66-byte
// header, so "$MFT" gives 74 bytes.
std::vector<u8> file_name_value(const std::u16string &name) {
  std::vector<u8> v(66, 0);
  v[64] = static_cast<u8>(name.size());
  const std::vector<u8> units = utf16(name);
  v.insert(v.end(), units.begin(), units.end());
  return v;
}

// "FILE" magic, attributes at offset 56 (field at 20), allocated size 1024 (field at 28). The
// attributes are packed from offset 56, then the 0xFFFFFFFF end marker follows unless it is turned
// off.
std::vector<u8> record(const std::vector<std::vector<u8>> &attrs, bool end_marker = true) {
  std::vector<u8> r(1024, 0);
  memcpy(r.data(), "FILE", 4);
  put_at(r, 20, le16_bytes(56));
  put_at(r, 28, le32_bytes(1024));
  size_t at = 56;
  for (const std::vector<u8> &a : attrs) {
    put_at(r, at, a);
    at += a.size();
  }
  if (end_marker)
    put_at(r, at, le32_bytes(0xFFFFFFFF));
  return r;
}

TEST(NtfsWalker, HandMadeRecords) {
  // Each malformed attribute breaks one rule. A length of 44 is not a multiple of 8. A value
  // offset of 28 is not a multiple of 8. A value of 400 bytes runs past its 32-byte attribute. A
  // length of 2000 runs past the 512-byte buffer.
  std::vector<u8> bad_length = resident(0x60, utf16(u"Data"));
  put_at(bad_length, 4, le32_bytes(44));
  std::vector<u8> odd_value_offset = resident(0x60, utf16(u"Data"), 28);
  std::vector<u8> value_past_attribute = resident(0x60, utf16(u"Data"));
  put_at(value_past_attribute, 16, le32_bytes(400));
  std::vector<u8> long_attr = resident(0x10, std::vector<u8>(16, 0));
  put_at(long_attr, 4, le32_bytes(2000));
  // Worked runs: header 0x21 means a 1-byte length (8) and a 2-byte LCN (0x1234 = 4660). 0x01 has
  // no LCN, a hole, so the walk goes on to the next 0x80 attribute. 0x88 needs 16 bytes but only 7
  // follow. A 9-byte length field (0x19) is too wide. The index root's u32 at value offset 8 is
  // 0x1000 = 4096.
  struct walk_case {
    const char *name;
    std::vector<u8> rec;
    u32 type;
    const char *wanted_name;
    int expected;
    const char *volume_name;
    const char *log_text;
  } cases[] = {
      {"volume_name", record({resident(0x10, std::vector<u8>(48, 0)), resident(0x60, utf16(u"Data"))}), 0x60, nullptr,
       1, "Data", nullptr},
      {"volume_name_beyond_latin1_decodes_whole", record({resident(0x60, utf16(u"D数据"))}), 0x60, nullptr, 1,
       "D数据", nullptr},
      {"volume_name_unpaired_surrogate", record({resident(0x60, utf16(u"A\xD800" u"B"))}), 0x60, nullptr, 1, "A?B",
       nullptr},
      {"end_of_list", record({resident(0x10, std::vector<u8>(48, 0))}), 0x60, nullptr, 0, "", nullptr},
      {"index_root_block_size", record({resident(0x90, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 1, 0, 0, 0})}), 0x90,
       nullptr, 4096, "", nullptr},
      {"file_name_matches", record({resident(0x30, file_name_value(u"$MFT"))}), 0x30, "$MFT", 1, "", nullptr},
      {"file_name_differs", record({resident(0x30, file_name_value(u"$MFTMirr"))}), 0x30, "$MFT", 2, "", nullptr},
      {"first_data_run", record({non_resident(0x80, {0x21, 0x08, 0x34, 0x12, 0})}), 0x80, nullptr, 0x1234, "",
       "LCN 4660\n"},
      {"sparse_first_run_goes_on", record({non_resident(0x80, {0x01, 0x08, 0}), non_resident(0x80, {0x11, 4, 0x40, 0})}),
       0x80, nullptr, 0x40, "", "LCN_HOLE\n"},
      {"missing_length_goes_on", record({non_resident(0x80, {0x20, 0x34, 0x12}), non_resident(0x80, {0x11, 4, 0x41, 0})}),
       0x80, nullptr, 0x41, "", "Missing length entry in mapping pairs array.\n"},
      {"negative_length_goes_on", record({non_resident(0x80, {0x11, 0xF0, 0x05}), non_resident(0x80, {0x11, 4, 0x42, 0})}),
       0x80, nullptr, 0x42, "", "Invalid length in mapping pairs array.\n"},
      {"lcn_minus_one", record({non_resident(0x80, {0x11, 0x08, 0xFF, 0})}), 0x80, nullptr, -1, "", nullptr},
      {"lcn_below_minus_one", record({non_resident(0x80, {0x11, 0x08, 0xFE, 0})}), 0x80, nullptr, 0, "",
       "Invalid LCN < -1 in mapping pairs array."},
      {"run_past_the_attribute", record({non_resident(0x80, {0x88, 1, 2, 3, 4, 5, 6, 7})}), 0x80, nullptr, 0, "",
       "Attribut AT_DATA: bad size\n"},
      {"nine_byte_length_field", record({non_resident(0x80, {0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0, 0, 0, 0})}), 0x80,
       nullptr, 0, "", "Attribut AT_DATA: bad size\n"},
      {"length_not_multiple_of_8", record({bad_length}), 0x60, nullptr, 2, "", nullptr},
      {"value_offset_not_multiple_of_8", record({odd_value_offset}), 0x60, nullptr, 2, "", nullptr},
      {"value_longer_than_attribute", record({value_past_attribute}), 0x60, nullptr, 2, "", nullptr},
      {"attribute_past_the_buffer", record({long_attr}), 0x60, nullptr, 2, "", nullptr},
      {"no_end_marker_runs_out", record({resident(0x10, std::vector<u8>(48, 0))}, false), 0x60, nullptr, 2, "",
       nullptr},
  };
  for (walk_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The walk sees only the first 512 bytes, as a record cut by its buffer.
    c.rec.resize(c.name == std::string("no_end_marker_runs_out") ? 160 : 512);
    LogCapture log;
    partition_rec p = partition_at();
    // The fifth argument is 2 here, where the real records above pass 0.
    EXPECT_EQ(ntfs_check_mft_record(c.rec.data(), c.type, &p, c.rec.data() + c.rec.size(), 2, c.wanted_name),
              c.expected);
    EXPECT_STREQ(p.volume_name, c.volume_name);
    if (c.log_text != nullptr) {
      EXPECT_NE(log.text().find(c.log_text), std::string::npos) << log.text();
    }
  }
}

// Refused headers: a wrong magic, an attribute offset of 40 below the 56-byte header, 57 not a
// multiple of 8, and 1024 at the record's end. Each returns 2.
TEST(NtfsWalker, RecordHeaderRefusals) {
  partition_rec p = partition_at();
  std::vector<u8> r = record({resident(0x60, utf16(u"Data"))});
  const struct {
    const char *name;
    u32 offset;
    std::vector<u8> bytes;
  } cases[] = {{"magic", 0, text_bytes("BAAD")}, {"attrs_offset_40", 20, le16_bytes(40)},
               {"attrs_offset_57", 20, le16_bytes(57)}, {"attrs_offset_past_end", 20, le16_bytes(1024)}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<u8> bad = r;
    put_at(bad, c.offset, c.bytes);
    EXPECT_EQ(ntfs_check_mft_record(bad.data(), 0x60, &p, bad.data() + bad.size(), 0, nullptr), 2);
  }
  EXPECT_EQ(ntfs_check_mft_record(r.data(), 0x60, &p, r.data() + 20, 0, nullptr), 2) << "header cut by the buffer";
}

// Under the i386 scheme, MBR types 0x07 and 0x17 count as NTFS. 0x0B does not, yet is_part_ntfs
// turns true once upart_type is UP_NTFS. Without a scheme even 0x07 is not an NTFS type.
TEST(NtfsPredicates, SchemeTypeAndKind) {
  const scheme_desc &intel = scheme_i386;
  partition_rec p = partition_at();
  p.scheme = &intel;
  for (u32 type : {0x07u, 0x17u}) {
    p.mbr_type = type;
    EXPECT_TRUE(is_ntfs_type(&p));
  }
  p.mbr_type = 0x0B;
  EXPECT_FALSE(is_part_ntfs(&p));
  p.upart_type = UP_NTFS;
  EXPECT_TRUE(is_part_ntfs(&p));
  p.scheme = nullptr;
  p.mbr_type = 0x07;
  EXPECT_FALSE(is_ntfs_type(&p));
}

}  // namespace
