// FAT boot-sector rebuild and FAT table check on volumes made by mkfs.fat
// and filled by mtools: a wiped boot sector is rebuilt from the FATs and the
// directories, written on command, and accepted by fsck.fat and mtools.
#include "engine/fs/fat_boot_rebuild.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/common/byte_order.h"
#include "engine/fs/boot_check.h"
#include "engine/fs/fat_repair.h"
#include "log_capture.h"
#include "repair_helpers.h"

namespace {

class FatVolume : public ::testing::TestWithParam<fat_volume_case> {
 protected:
  // Each test starts from a fresh in-memory disk built from the cached bytes of its volume case,
  // so wipes and writes in one test never reach another. original_ keeps the untouched bytes so
  // that rebuilt sectors can be compared field by field with what mkfs.fat wrote.
  void SetUp() override {
    REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy", "mdir", "fsck.fat");
    const fat_volume_case &c = GetParam();
    const std::vector<u8> *bytes = case_volume(c);
    ASSERT_NE(bytes, nullptr);
    original_ = *bytes;
    // The path is only written by oracle(), which saves the disk there so the external tools can
    // read the current state.
    image_ = scratch_.file(std::string(c.name) + ".img");
    disk_.reset(mem_disk_new(original_));
    part_ = whole_partition(original_.size());
  }

  // Saves the disk back to the image and runs an oracle on it.
  std::string oracle(const std::string &command, int *status) {
    // The save must come first: the tool has to see every write the rebuild made to the in-memory
    // disk, not the cached image.
    EXPECT_TRUE(mem_disk_save(disk_.get(), image_));
    return run_output("MTOOLS_SKIP_CHECK=1 " + command, status);
  }

  // The command text is copied into a writable buffer because the rebuild advances cursor through
  // it as it consumes words; an expected return of 0 is checked on every call.
  std::string rebuild(const char *commands) {
    LogCapture log;
    std::string text = commands;
    char *cursor = text.data();
    EXPECT_EQ(rebuild_FAT_BS(disk_.get(), &part_, 1, 0, 1, 0, &cursor), 0);
    return log.text();
  }

  ScratchDir scratch_;
  std::string image_;
  std::vector<u8> original_;
  disk_ptr disk_;
  partition_rec part_;
};

// The remarks of fsck.fat that are not about the label (the rebuilt sector
// keeps the template's label, or none) or the FSInfo free count (written as
// unknown, which FAT allows).
std::string fsck_problems(const std::string &output) {
  // Lines starting with any of these prefixes are dropped; "/" drops the lines that start with a
  // path.
  static const char *const harmless[] = {"fsck.fat ", "Volume label", "There is no label", "There is a label",
                                         "  Auto-", "Free cluster summary uninitialized", "Leaving filesystem",
                                         "/"};
  std::string problems;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    // A last line without a trailing newline is taken up to the end of the output.
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    // Empty lines count as known. For example, "fsck.fat 4.2\n\nBad FAT\n" leaves only "Bad
    // FAT\n".
    bool known = line.empty();
    for (const char *start : harmless)
      known = known || line.rfind(start, 0) == 0;
    if (!known)
      problems += line + "\n";
  }
  return problems;
}

TEST_P(FatVolume, WipedBootSectorIsRebuiltAndWritten) {
  // A FAT32 boot area is three sectors with a backup at sector 6, so more is wiped than for FAT16
  // or FAT12, whose boot sector is one sector.
  const bool fat32 = GetParam().kind == UP_FAT32;
  // Both copies of a FAT32 boot area are wiped, so nothing is left to copy.
  zero_bytes(disk_.get(), 0, fat32 ? 3 * 512 : 512);
  if (fat32)
    zero_bytes(disk_.get(), 6 * 512, 3 * 512);
  // 3072 is sector 6 in 512-byte sectors, as if the record named the backup. A successful write
  // must reset it to 0.
  part_.boot_offset = 3072;
  disk_double_io(disk_.get()).clear();
  const std::string log = rebuild("noconfirm,write");
  EXPECT_TRUE(contains(log, "Write new boot!\n")) << log;
  // FAT32 writes the three-sector area both at 0 and at the backup position. The other kinds write
  // only the single sector.
  const std::vector<io_call> expected_writes =
      fat32 ? std::vector<io_call>{{0, 1536}, {3072, 1536}} : std::vector<io_call>{{0, 512}};
  EXPECT_EQ(disk_double_io(disk_.get()).writes, expected_writes);
  EXPECT_EQ(part_.boot_offset, 0u);

  const std::vector<u8> rebuilt = mem_disk_peek(disk_.get(), 0, 512);
  // The layout fields are those mkfs.fat wrote.
  for (const unsigned int at : {11u, 13u, 14u, 16u, 17u, 22u, 36u, 44u}) {
    if (!fat32 && at >= 36)
      continue;
    EXPECT_EQ(get_le16(rebuilt.data() + at), get_le16(original_.data() + at)) << "offset " << at;
  }
  // Started from the template: its label and serial, a known system id.
  EXPECT_EQ(std::string(rebuilt.begin() + 3, rebuilt.begin() + 11), "MSWIN4.1");
  if (!fat32) {
    EXPECT_EQ(std::string(rebuilt.begin() + 43, rebuilt.begin() + 54), "DORVIKON   ");
    EXPECT_EQ(get_le32(rebuilt.data() + 39), 0x3E7C3FF8u);
  }

  int status = -1;
  // fsck.fat -n only checks and changes nothing. Its status is not used; only the lines left by
  // fsck_problems count.
  const std::string fsck = oracle("fsck.fat -n " + shell_quote(image_), &status);
  EXPECT_EQ(fsck_problems(fsck), "") << fsck;
  // mdir -/ lists recursively, so InCharlie shows that directories below the root are reachable,
  // not just the root itself.
  const std::string listing = oracle("mdir -/ -i " + shell_quote(image_) + " ::/", &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_TRUE(contains(listing, "InCharlie")) << listing;
  EXPECT_TRUE(contains(listing, "RootFile")) << listing;
}

// The first "write" comes before any "noconfirm", so the rebuild declines and ends. The words
// after it never cause a write.
TEST_P(FatVolume, NothingIsWrittenWithoutNoconfirmFirst) {
  zero_bytes(disk_.get(), 0, 512);
  disk_double_io(disk_.get()).clear();
  const std::string log = rebuild("write,noconfirm,write");
  EXPECT_TRUE(contains(log, "Don't write new boot!\n")) << log;
  EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty());
}

// On an intact volume, the rebuilt sector must match the first 512 bytes that mkfs.fat wrote once
// the masked bytes are zeroed in both copies.
TEST_P(FatVolume, IntactBootSectorIsRebuiltAsMkfsWroteIt) {
  const std::string log = rebuild("noconfirm,write");
  EXPECT_TRUE(contains(log, "Write new boot!\n")) << log;
  // Only the system id and the geometry of the disk differ.
  std::vector<u8> rebuilt = mem_disk_peek(disk_.get(), 0, 512);
  std::vector<u8> expected(original_.begin(), original_.begin() + 512);
  // Bytes 3–10 are the system id and bytes 24–27 are sectors per track and heads, which come from
  // the disk and not from the volume.
  for (const unsigned int at : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 24u, 25u, 26u, 27u})
    rebuilt[at] = expected[at] = 0;
  EXPECT_EQ(rebuilt, expected);
}

TEST_P(FatVolume, FailedWriteLeavesTheDiskAsItWas) {
  zero_bytes(disk_.get(), 0, 3 * 512);
  // inner is a copy of the wiped disk behind a fault layer. disk_ itself is never passed to the
  // rebuild, so it serves as the reference.
  disk_handle *inner = mem_disk_new(mem_disk_contents(disk_.get()));
  disk_ptr flaky(fault_disk_wrap(inner));
  // Writes to the first 512 bytes fail, so the first part of a FAT32 boot area cannot be written.
  disk_double_faults(flaky.get()).fail_writes(0, 512);
  part_.boot_offset = 3072;
  LogCapture log;
  std::string text = "noconfirm,write";
  char *cursor = text.data();
  EXPECT_EQ(rebuild_FAT_BS(flaky.get(), &part_, 0, 0, 1, 0, &cursor), 0);
  EXPECT_TRUE(contains(log.text(), "Write error: Can't write new FAT boot sector\n"));
  // Neither the boot area nor its backup changed; the record still names
  // the backup.
  EXPECT_EQ(mem_disk_peek(inner, 0, 4608), mem_disk_peek(disk_.get(), 0, 4608));
  EXPECT_EQ(part_.boot_offset, 3072u);
}

TEST_P(FatVolume, HealthyFatsNeedNothing) {
  LogCapture log;
  disk_double_io(disk_.get()).clear();
  // With nothing to report, the disk is never flushed (compare with the single flush in
  // DamagedSecondCopyIsReportedOnce).
  EXPECT_EQ(repair_FAT_table(disk_.get(), &part_, 0), 0);
  EXPECT_TRUE(contains(log.text(), "FATs seems Ok, nothing to do.\n")) << log.text();
  EXPECT_FALSE(contains(log.text(), "doesn't correct"));
  EXPECT_EQ(disk_double_io(disk_.get()).flush_calls, 0);
}

TEST_P(FatVolume, DamagedSecondCopyIsReportedOnce) {
  const u32 reserved = get_le16(original_.data() + 14);
  // The 16-bit FAT size is zero on FAT32, and then the 32-bit field at 36 holds it.
  const u32 fat_length = get_le16(original_.data() + 22) != 0 ? get_le16(original_.data() + 22)
                                                               : get_le32(original_.data() + 36);
  // Garbage over the second copy's first sector and a later one.
  const u64 second = static_cast<u64>(reserved + fat_length) * 512;
  mem_disk_poke(disk_.get(), second, pattern_bytes(0, 512));
  // The second patch lands at sector 4 of the copy. The check must still report the copy only
  // once, naming its first sector.
  mem_disk_poke(disk_.get(), second + 2 * 1024, pattern_bytes(512, 512));
  disk_double_io(disk_.get()).clear();
  LogCapture log;
  EXPECT_EQ(repair_FAT_table(disk_.get(), &part_, 0), 0);
  const std::string line = "repair_FAT_table: doesn't correct FAT2 (sector " + std::to_string(reserved + fat_length) +
                           ") using FAT1\n";
  EXPECT_TRUE(contains(log.text(), line)) << log.text();
  // The first and last matches coincide only if the phrase appears exactly once.
  EXPECT_EQ(log.text().find("doesn't correct"), log.text().rfind("doesn't correct"));
  EXPECT_FALSE(contains(log.text(), "FATs seems Ok"));
  // The check reports; nothing is written, the disk is flushed.
  EXPECT_TRUE(disk_double_io(disk_.get()).writes.empty());
  EXPECT_EQ(disk_double_io(disk_.get()).flush_calls, 1);
}

// Each instance is named after its case, so a failure names the volume kind.
INSTANTIATE_TEST_SUITE_P(Kinds, FatVolume, ::testing::ValuesIn(volume_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Case 1 is a FAT16 volume, with 2-byte entries. The entry of cluster 300 is at byte 600, inside
// sector 1 of each copy. The value 1 is written little-endian.
TEST(FatRepair, EntryHoldingOneInEveryCopy) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  loaded_volume volume;
  ASSERT_TRUE(load_volume(case_volume(volume_cases[1]), &volume));
  disk_ptr &disk = volume.disk;
  partition_rec &part = volume.part;
  const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
  const u32 reserved = get_le16(boot.data() + 14);
  const u32 fat_length = get_le16(boot.data() + 22);
  // Entry of cluster 300 (sector 1 of each copy) holds 1.
  for (u32 copy = 0; copy < 2; copy++)
    mem_disk_poke(disk.get(), static_cast<u64>(reserved + copy * fat_length) * 512 + 600, std::vector<u8>{1, 0});
  LogCapture log;
  EXPECT_EQ(repair_FAT_table(disk.get(), &part, 0), 0);
  for (u32 copy = 0; copy < 2; copy++) {
    const std::string line = "repair_FAT_table: doesn't correct FAT" + std::to_string(copy + 1) + " (sector " +
                             std::to_string(reserved + copy * fat_length + 1) + ")\n";
    EXPECT_TRUE(contains(log.text(), line)) << log.text();
  }
}

TEST(FatRepair, RootDirectoryCheck) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  loaded_volume volume;
  ASSERT_TRUE(load_volume(case_volume(volume_cases[1]), &volume));
  const std::vector<u8> *bytes = volume.bytes;
  disk_ptr &disk = volume.disk;
  partition_rec &part = volume.part;
  {
    LogCapture log;
    EXPECT_EQ(FAT_init_rootdir(disk.get(), &part, 0), 0);
    EXPECT_TRUE(contains(log.text(), "Dorvikon doesn't seem needed to reset the root directory.\n"));
  }
  // A lower-case name is impossible in a short entry.
  const u32 root = get_le16(bytes->data() + 14) + 2 * get_le16(bytes->data() + 22);
  mem_disk_poke(disk.get(), static_cast<u64>(root) * 512 + 5 * 32, text_bytes("broken  txt\x20"));
  LogCapture log;
  // A return of 1 with the bad name versus 0 on the healthy volume is what this test relies on.
  EXPECT_EQ(FAT_init_rootdir(disk.get(), &part, 0), 1);
  EXPECT_FALSE(contains(log.text(), "Dorvikon doesn't seem needed"));
}

TEST(FatRepair, Fat32RootClusterEntryZeroIsCorrupted) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  loaded_volume volume;
  ASSERT_TRUE(load_volume(case_volume(volume_cases[2]), &volume));
  disk_ptr &disk = volume.disk;
  partition_rec &part = volume.part;
  const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
  const u32 reserved = get_le16(boot.data() + 14);
  const u32 fat_length = get_le32(boot.data() + 36);
  // The root cluster is 2, whose 4-byte FAT32 entry is at byte 8 of each copy. Zeroing it marks
  // the root cluster free.
  ASSERT_EQ(get_le32(boot.data() + 44), 2u);
  for (u32 copy = 0; copy < 2; copy++)
    mem_disk_poke(disk.get(), static_cast<u64>(reserved + copy * fat_length) * 512 + 8, std::vector<u8>(4, 0));
  LogCapture log;
  EXPECT_EQ(repair_FAT_table(disk.get(), &part, 0), 0);
  EXPECT_TRUE(contains(log.text(), "repair_FAT_table: doesn't correct FAT1 (sector " + std::to_string(reserved) +
                                       ")\n"))
      << log.text();
}

TEST(FatRebuild, Fat32ScreenRebuildsBothCopies) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy", "fsck.fat");
  loaded_volume volume;
  ASSERT_TRUE(load_volume(case_volume(volume_cases[2]), &volume));
  disk_ptr &disk = volume.disk;
  partition_rec &part = volume.part;
  zero_bytes(disk.get(), 0, 1536);
  zero_bytes(disk.get(), 3072, 1536);
  LogCapture log;
  std::string text = "rebuildbs,noconfirm,write";
  char *cursor = text.data();
  EXPECT_EQ(fat32_boot_sector(disk.get(), &part, 0, 0, 0, &cursor), 0);
  // An empty cursor means that all three words were consumed.
  EXPECT_STREQ(cursor, "");
  // The status after the rebuild: both copies valid and identical.
  EXPECT_TRUE(lines_in_order(log.text(), {"Boot sector", "Bad", "Backup boot sector", "Bad", "Write new boot!",
                                          "Boot sector", "OK", "Backup boot sector", "OK", "Sectors are identical."}))
      << log.text();
  ScratchDir scratch;
  const std::string image = scratch.file("fat32.img");
  ASSERT_TRUE(mem_disk_save(disk.get(), image));
  const std::string fsck = run_output("fsck.fat -n " + shell_quote(image));
  EXPECT_EQ(fsck_problems(fsck), "") << fsck;
}

TEST(FatRebuild, TemplateAndDriveNumbers) {
  std::vector<u8> image(512);
  // The template is checked without any disk: jump opcode, FAT size, type text, message and the
  // 0xAA55 signature at 510.
  fat_boot_template(image.data());
  EXPECT_EQ(image[0], 0xEB);
  EXPECT_EQ(std::string(image.begin() + 3, image.begin() + 11), std::string("mkdosfs\0", 8));
  EXPECT_EQ(get_le16(image.data() + 22), 204u);
  EXPECT_EQ(std::string(image.begin() + 54, image.begin() + 62), "FAT16   ");
  EXPECT_EQ(std::string(image.begin() + 91, image.begin() + 119), "This is not a bootable disk.");
  EXPECT_EQ(image[190], '\n');
  EXPECT_EQ(get_le16(image.data() + 510), 0xAA55u);

  // Drive number 0x88 stays in a FAT16 sector and becomes 0x80 in a FAT32
  // one; a stale "FAT32" text in a FAT16 sector becomes blanks.
  struct drive_case {
    u32 kind;
    unsigned int drive_at;
    u8 expected;
  };
  // The FAT16 drive number is at 36 and the FAT32 one at 64.
  for (const drive_case c : {drive_case{UP_FAT16, 36, 0x88}, drive_case{UP_FAT32, 64, 0x80}}) {
    disk_ptr disk(mem_disk_new(8 << 20));
    std::vector<u8> sector(512);
    fat_boot_template(sector.data());
    // The sector already on disk carries drive 0x88 and a "FAT32" text at 82. The result shows
    // which of these the rebuild keeps, changes or blanks.
    sector[c.drive_at] = 0x88;
    memcpy(sector.data() + 82, "FAT32   ", 8);
    mem_disk_poke(disk.get(), 0, sector);
    partition_rec part = whole_partition(8 << 20);
    LogCapture log;
    std::string text = "noconfirm,write";
    char *cursor = text.data();
    create_fat_boot_sector(disk.get(), &part, c.kind == UP_FAT32 ? 32 : 1, 0, 512, 2, 4, 64, 1, c.kind, 2, &cursor);
    const std::vector<u8> written = mem_disk_peek(disk.get(), 0, 512);
    EXPECT_EQ(written[c.drive_at], c.expected);
    if (c.kind == UP_FAT32) {
      EXPECT_EQ(std::string(written.begin() + 82, written.begin() + 90), "FAT32   ");
      // The template's FAT16 type text, over the FAT32 reserved bytes.
      EXPECT_EQ(std::string(written.begin() + 54, written.begin() + 62), "        ");
      EXPECT_EQ(std::string(written.begin() + 71, written.begin() + 82), "NO NAME    ");
    } else {
      EXPECT_EQ(std::string(written.begin() + 82, written.begin() + 90), "        ");
      EXPECT_EQ(std::string(written.begin() + 54, written.begin() + 62), "FAT16   ");
    }
  }
}

}  // namespace

namespace {

TEST(FatRebuild, Fat32WithoutFatsVotesFromDirectories) {
  REQUIRE_TOOLS("mkfs.fat", "mmd", "mcopy");
  // 33 reserved sectors put cluster 2 on an odd sector.
  const fat_volume_case odd = {"fat32_r33", 40 * 1024, "-F 32 -R 33 -a", UP_FAT32};
  const std::vector<u8> *bytes = case_volume(odd);
  ASSERT_NE(bytes, nullptr);
  const u32 reserved = get_le16(bytes->data() + 14);
  const u32 fat_length = get_le32(bytes->data() + 36);
  ASSERT_EQ(reserved, 33u);
  disk_ptr disk(mem_disk_new(*bytes));
  partition_rec part = whole_partition(bytes->size());
  // Boot area, its backup and both FATs are gone.
  zero_bytes(disk.get(), 0, static_cast<u64>(reserved + 2 * fat_length) * 512);
  LogCapture log;
  std::string text = "noconfirm,write";
  char *cursor = text.data();
  EXPECT_EQ(rebuild_FAT_BS(disk.get(), &part, 1, 0, 1, 0, &cursor), 0);
  const std::vector<u8> rebuilt = mem_disk_peek(disk.get(), 0, 512);
  EXPECT_EQ(get_le16(rebuilt.data() + 14), 33u) << log.text();
  EXPECT_EQ(get_le32(rebuilt.data() + 36), fat_length);
  EXPECT_EQ(rebuilt[13], bytes->at(13));
  EXPECT_EQ(get_le32(rebuilt.data() + 44), 2u);
  // The backup at sector 6 must equal the rebuilt three-sector area.
  EXPECT_EQ(mem_disk_peek(disk.get(), 6 * 512, 1536), mem_disk_peek(disk.get(), 0, 1536));
}

TEST(FatRebuild, TooSmallToRebuild) {
  // A zeroed 16-sector disk offers nothing to rebuild from. The call still returns 0 and writes
  // nothing.
  disk_ptr disk(mem_disk_new(16 * 512));
  partition_rec part = whole_partition(16 * 512);
  LogCapture log;
  std::string text = "noconfirm,write";
  char *cursor = text.data();
  EXPECT_EQ(rebuild_FAT_BS(disk.get(), &part, 0, 0, 1, 0, &cursor), 0);
  EXPECT_TRUE(disk_double_io(disk.get()).writes.empty());
}

}  // namespace
