// The FAT reader on volumes changed by hand after mkfs.fat: how deleted and
// broken chains are copied, directory chains that loop, read errors,
// damaged boot sectors, the cluster/offset conversions and a volume whose
// sectors are larger than the disk's.
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "output/copy_out.h"
#include "engine/fs/fat_dir.h"
#include "log_capture.h"

namespace {

// Fixture that makes a FAT16 volume with one 512-byte sector per cluster, loads it into memory,
// and reads the FAT, root directory and data area byte offsets from its boot sector. The helpers
// below then edit FAT entries, cluster bytes and directory entries directly at those offsets.
class FatDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("mkfs.fat"))
      GTEST_SKIP() << "mkfs.fat is not installed (needed to make the volume)";
    const std::string image = dir_.file("fat16.img");
    // The size is in KiB, so this gives 8192 sectors of 512 bytes. With -s 1 a cluster is one
    // sector, which is why cluster_at and fill use 512 as the cluster size.
    ASSERT_TRUE(run_quiet("mkfs.fat -C " + shell_quote(image) + " 4096 -F 16 -s 1 -n DAMAGE"));
    disk_.reset(mem_disk_load(image));
    ASSERT_NE(disk_, nullptr);
    part_ = test_partition(disk_->disk_size, UP_FAT16);
    const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
    // Boot sector fields: 22 is sectors per FAT, 14 is reserved sectors, 16 is the number of FATs
    // and 17 is the number of root entries. Sectors are taken as 512 bytes. For example, 4
    // reserved sectors and 2 FATs of 16 sectors give fat_ = 2048 and root_ = 18432; 512 root
    // entries of 32 bytes then give data_ = 34816.
    const u64 fat_sectors = get_le16(&boot[22]);
    fat_ = get_le16(&boot[14]) * 512ULL;
    root_ = fat_ + boot[16] * fat_sectors * 512;
    data_ = root_ + get_le16(&boot[17]) * 32ULL;
  }

  // Data clusters are numbered from 2, so cluster 2 starts at data_ and cluster 5 starts at data_
  // + 1536.
  u64 cluster_at(u32 cluster) const { return data_ + (cluster - 2) * 512ULL; }
  // A FAT16 entry is two little-endian bytes at index 2*cluster. Only the first FAT copy is
  // changed.
  void set_fat(u32 cluster, u16 value) {
    std::vector<u8> v(2);
    put_le16(v.data(), value);
    mem_disk_poke(disk_.get(), fat_ + 2ULL * cluster, v);
  }
  // Each cluster gets a seeded pattern, so an expected copy can be built with pattern_blocks from
  // the same seeds in chain order.
  void fill(u32 cluster, u64 seed) { mem_disk_poke(disk_.get(), cluster_at(cluster), pattern_bytes(seed, 512)); }
  // Builds a 32-byte short entry. name11 is the space-padded 8.3 name without a dot, the attribute
  // goes at byte 11, the low 16 bits of the first cluster at 26 and the size at 28. The high
  // cluster word at 20 stays zero.
  static std::vector<u8> entry(const std::string &name11, u8 attr, u32 cluster, u32 size) {
    std::vector<u8> e(32, 0);
    for (size_t i = 0; i < 11; i++)
      e[i] = static_cast<u8>(name11[i]);
    e[11] = attr;
    put_le16(&e[26], static_cast<u16>(cluster));
    put_le32(&e[28], size);
    // Packs the date as year offset in bits 9-15, month in bits 5-8 and day in bits 0-4.
    put_le16(&e[24], (39 << 9) | (7 << 5) | 4);
    return e;
  }
  void put_entry(u64 at, const std::vector<u8> &e) { mem_disk_poke(disk_.get(), at, e); }

  // Copies the root entry named `name` to the output folder; the copy's
  // result, and the bytes written (empty when nothing was).
  int copy_root_entry(disk_handle *disk, const char *name, std::vector<u8> *written) {
    ReaderGuard guard;
    EXPECT_EQ(dir_partition_fat_init(disk, &part_, &guard.reader, 0), 0);
    guard.open = true;
    // Cluster 0 names the root directory, as ClusterOffsetConversions checks against root_.
    file_entry *root = fat_read_dir(disk, &part_, &guard.reader, 0);
    ResultList results;
    for (file_entry *e = root; e != nullptr; e = e->next)
      if (strcmp(e->name, name) == 0)
        results.add(*e, std::string("/") + name);
    free_file_list(root);
    // EXPECT rather than ASSERT, so the copy still runs and its result is still returned.
    EXPECT_NE(fat_results_count(results.head()), 0u) << name << " is not listed";
    const std::string out = dir_.file("out");
    const int copied = copy_selected_files(disk, &part_, &guard.reader, results.head(), out.c_str());
    *written = read_file(out + "/" + name);
    return copied;
  }

  ScratchDir dir_;
  disk_ptr disk_;
  partition_rec part_;
  u64 fat_ = 0, root_ = 0, data_ = 0;
};

// The size of 1500 needs three clusters. Cluster 11 is marked used, so the copy is expected to
// take 10, 12 and 13 and cut the third cluster to the size.
TEST_F(FatDamage, DeletedFileTakesTheFreeClustersAfterItsFirst) {
  fill(10, 1);
  fill(11, 99);
  set_fat(11, 0xFFFF);  // in use by another file
  fill(12, 2);
  fill(13, 3);
  // The literal is split because "\xe5E" would be read as one longer hex escape. The lost first
  // character is listed as '_'.
  put_entry(root_, entry("\xe5" "ELETED TXT", 0x20, 10, 1500));
  std::vector<u8> expected = pattern_blocks({1, 2, 3}, 512);
  expected.resize(1500);
  std::vector<u8> written;
  EXPECT_EQ(copy_root_entry(disk_.get(), "_ELETED.TXT", &written), 1);
  EXPECT_TRUE(written == expected);
}

// CHAIN follows FAT order, not numeric order. SHORT's chain ends after one cluster but its size
// needs three, so the copy goes on with clusters 21 and 22, whose FAT entries are free.
TEST_F(FatDamage, ChainsAreFollowedAndBrokenOnesGoOnConsecutively) {
  // Intact chain 30 -> 35 -> 31.
  for (u32 c : {30, 31, 35})
    fill(c, c);
  set_fat(30, 35);
  set_fat(35, 31);
  set_fat(31, 0xFFFF);
  put_entry(root_, entry("CHAIN   BIN", 0x20, 30, 1536));
  // A chain that ends after one cluster of three.
  for (u32 c : {20, 21, 22})
    fill(c, c);
  set_fat(20, 0xFFFF);
  put_entry(root_ + 32, entry("SHORT   BIN", 0x20, 20, 1536));
  std::vector<u8> written;
  EXPECT_EQ(copy_root_entry(disk_.get(), "CHAIN.BIN", &written), 1);
  EXPECT_TRUE(written == pattern_blocks({30, 35, 31}, 512));
  EXPECT_EQ(copy_root_entry(disk_.get(), "SHORT.BIN", &written), 1);
  EXPECT_TRUE(written == pattern_blocks({20, 21, 22}, 512));
}

// A copy that cannot read all of its data is a failure and leaves nothing.
TEST_F(FatDamage, ReadErrorsAndMissingClustersFailTheCopy) {
  for (u32 c : {20, 21, 22})
    fill(c, c);
  set_fat(20, 21);
  set_fat(21, 22);
  set_fat(22, 0xFFFF);
  put_entry(root_, entry("BADREAD BIN", 0x20, 20, 1536));
  // The volume's last cluster, and a size that needs one more.
  const std::vector<u8> boot = mem_disk_peek(disk_.get(), 0, 512);
  // Field 19 is the 16-bit total sector count and data_/512 is the first data sector. The last
  // cluster is (total - 1 - first) + 2. For example, 8192 sectors with data from sector 68 give
  // cluster 8125. A size of 1024 then needs a cluster beyond the volume.
  const u32 last = static_cast<u32>((get_le16(&boot[19]) - (data_ / 512)) + 1);
  set_fat(last, 0xFFFF);
  put_entry(root_ + 32, entry("PASTEND BIN", 0x20, last, 1024));
  // A nonzero size with first cluster 0 has no data cluster to read.
  put_entry(root_ + 64, entry("NOCLUST BIN", 0x20, 0, 10));
  // The wrapper takes ownership of the disk, so disk_ is empty from here on and only flaky may be
  // used.
  disk_ptr flaky(fault_disk_wrap(disk_.release()));
  // Reads of cluster 21, the middle of BADREAD's chain, fail.
  disk_double_faults(flaky.get()).fail_reads(cluster_at(21), 512);
  for (const char *name : {"BADREAD.BIN", "PASTEND.BIN", "NOCLUST.BIN"}) {
    std::vector<u8> written;
    EXPECT_EQ(copy_root_entry(flaky.get(), name, &written), 0) << name;
    // A failed copy must not leave a partial file in the output folder.
    EXPECT_NE(access((dir_.file("out/") + name).c_str(), F_OK), 0) << name << " was kept";
  }
}

// Cluster 40 is filled exactly (".", "..", and 14 files make 16 entries of 32 bytes). Cluster 41
// holds one more entry, and the FAT links 40 -> 41 -> 40. The count of 17 shows the chain is read
// once and stops when it would revisit 40.
TEST_F(FatDamage, DirectoryChainThatLoopsIsListedOnce) {
  std::vector<u8> first;
  const std::vector<u8> dot = entry(".          ", 0x10, 40, 0);
  const std::vector<u8> dotdot = entry("..         ", 0x10, 0, 0);
  first.insert(first.end(), dot.begin(), dot.end());
  first.insert(first.end(), dotdot.begin(), dotdot.end());
  for (int i = 0; i < 14; i++) {
    // 11 characters plus the terminating NUL that snprintf writes. entry copies only the first 11.
    char name[12];
    snprintf(name, sizeof(name), "FILE%02d  TXT", i);
    const std::vector<u8> e = entry(name, 0x20, 0, 0);
    first.insert(first.end(), e.begin(), e.end());
  }
  mem_disk_poke(disk_.get(), cluster_at(40), first);
  put_entry(cluster_at(41), entry("SECOND  TXT", 0x20, 0, 0));
  set_fat(40, 41);
  set_fat(41, 40);
  // The root entry makes dir_partition descend into the loop from the root.
  put_entry(root_, entry("LOOP       ", 0x10, 40, 0));
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_fat_init(disk_.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  file_entry *list = fat_read_dir(disk_.get(), &part_, &guard.reader, 40);
  EXPECT_EQ(free_file_list(list), 17);
  // The walk never comes back to a directory on its path.
  LogCapture log;
  EXPECT_EQ(dir_partition(disk_.get(), &part_, &guard.reader, 0), 0);
  EXPECT_STREQ(guard.reader.current_dir, "/");
  // A FAT16 sub-directory whose first entries are not "." and ".." is no
  // directory.
  put_entry(cluster_at(40), entry("NOTDOT  TXT", 0x20, 0, 0));
  EXPECT_EQ(fat_read_dir(disk_.get(), &part_, &guard.reader, 40), nullptr);
}

// Directories linked from two places at every level: each is walked once.
TEST_F(FatDamage, CrossLinkedDirectoriesAreWalkedOnce) {
  const u32 levels = 20;
  for (u32 i = 0; i < levels; i++) {
    const u32 cluster = 50 + i;
    std::vector<u8> bytes;
    for (const std::vector<u8> &e :
         {entry(".          ", 0x10, cluster, 0), entry("..         ", 0x10, i == 0 ? 0 : cluster - 1, 0),
          entry("A          ", 0x10, i + 1 < levels ? cluster + 1 : 0, 0),
          entry("B          ", 0x10, i + 1 < levels ? cluster + 1 : 0, 0)})
      bytes.insert(bytes.end(), e.begin(), e.end());
    mem_disk_poke(disk_.get(), cluster_at(cluster), bytes);
    set_fat(cluster, 0xFFFF);
  }
  put_entry(root_, entry("TOP        ", 0x10, 50, 0));
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_fat_init(disk_.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  LogCapture log;
  EXPECT_EQ(dir_partition(disk_.get(), &part_, &guard.reader, 0), 0);
  const std::string text = log.text();
  size_t listings = 0;
  // Counts "Directory " headers in the log, one per listed directory.
  for (size_t at = text.find("Directory "); at != std::string::npos; at = text.find("Directory ", at + 1))
    listings++;
  EXPECT_EQ(listings, levels + 1);
}

TEST_F(FatDamage, RootReadShortListsOnlyWhatWasRead) {
  put_entry(root_, entry("FIRST   TXT", 0x20, 0, 0));
  // root_ + 512 is the second sector of the root directory. The short read there hides SECOND.TXT,
  // so only the entry from the first sector is listed.
  put_entry(root_ + 512, entry("SECOND  TXT", 0x20, 0, 0));
  disk_ptr flaky(fault_disk_wrap(disk_.release()));
  disk_double_faults(flaky.get()).shorten_reads(root_ + 512, 512);
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_fat_init(flaky.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  file_entry *list = fat_read_dir(flaky.get(), &part_, &guard.reader, 0);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->name, "FIRST.TXT");
  EXPECT_EQ(free_file_list(list), 1);
}

TEST_F(FatDamage, DamagedBootSectorsAreReportedAsDamaged) {
  // Each change writes its bytes at a boot sector offset: 11 bytes per sector (0x0300 = 768, not a
  // power of two), 13 sectors per cluster, 14 reserved sectors, 16 number of FATs, 22 sectors per
  // FAT and 19 total sectors (8).
  for_each_boot_change(disk_.get(),
                       {
                           {"sector_size_zero", 11, {0, 0}},
                           {"sector_size_odd", 11, {0x00, 0x03}},
                           {"cluster_size_zero", 13, {0}},
                           {"cluster_size_odd", 13, {3}},
                           {"no_reserved", 14, {0, 0}},
                           {"no_fats", 16, {0}},
                           {"no_fat_sectors", 22, {0, 0}},
                           {"too_small", 19, {8, 0}},
                       },
                       [&](const char *name) {
                         // The reader is zeroed because init is expected to fail and leave nothing
                         // to close.
                         dir_data reader;
                         memset(&reader, 0, sizeof(reader));
                         EXPECT_EQ(dir_partition_init(disk_.get(), &part_, &reader, 0), -1) << name;
                         LogCapture log;
                         EXPECT_EQ(list_partition_files(disk_.get(), &part_, 0, nullptr), -1) << name;
                         EXPECT_NE(log.text().find("Can't open filesystem. Filesystem seems damaged."),
                                   std::string::npos)
                             << name;
                       });
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  // A successful init here shows the boot sector is intact again after all the changes.
  ASSERT_EQ(dir_partition_init(disk_.get(), &part_, &reader, 0), 0);
  reader.close(&reader);
}

TEST_F(FatDamage, ClusterOffsetConversions) {
  // With offset 0 the reader's offsets are from the volume start, like the fixture's.
  part_.part_offset = 0;
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_fat_init(disk_.get(), &part_, &guard.reader, 0), 0);
  guard.open = true;
  EXPECT_EQ(fat_cluster_to_offset(disk_.get(), &part_, &guard.reader, 3), cluster_at(3));
  EXPECT_EQ(fat_cluster_to_offset(disk_.get(), &part_, &guard.reader, 0), root_);
  EXPECT_EQ(fat_offset_to_cluster(disk_.get(), &part_, &guard.reader, cluster_at(3)), 3u);
  // Any offset inside a cluster maps to that cluster.
  EXPECT_EQ(fat_offset_to_cluster(disk_.get(), &part_, &guard.reader, cluster_at(3) + 511), 3u);
  EXPECT_EQ(fat_offset_to_cluster(disk_.get(), &part_, &guard.reader, cluster_at(2)), 0u);
  // A missing disk or partition gives the all-ones value.
  EXPECT_EQ(fat_offset_to_cluster(nullptr, &part_, &guard.reader, 0), ~0u);
  EXPECT_EQ(fat_cluster_to_offset(disk_.get(), nullptr, &guard.reader, 3), ~0ULL);
}

// mkfs.fat -S 4096 on a disk of 512-byte sectors: the boot sector's own
// sector size places everything.
TEST(FatLargeSectors, BootSectorSizeRules) {
  for (const char *tool : {"mkfs.fat", "mcopy"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed (needed to make the volume)";
  ScratchDir dir;
  const std::string image = dir.file("big-sectors.img");
  const std::string source = dir.file("data.bin");
  ASSERT_TRUE(write_file(source, pattern_bytes(77, 30000)));
  ASSERT_TRUE(run_quiet("mkfs.fat -S 4096 -C " + shell_quote(image) + " 65536 -F 16"));
  // The name with a space needs a long-name entry. Some mtools builds refuse such volumes, so the
  // test is skipped rather than failed.
  if (!run_quiet("MTOOLS_SKIP_CHECK=1 mmd -i " + shell_quote(image) + " ::/Folder && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                 shell_quote(image) + " " + shell_quote(source) + " '::/Folder/Some Data.bin'"))
    GTEST_SKIP() << "mtools cannot write a volume of 4096-byte sectors here";
  disk_ptr disk(mem_disk_load(image, 512));
  partition_rec part = test_partition(disk->disk_size, UP_FAT16);
  ReaderGuard guard;
  ASSERT_EQ(dir_partition_init(disk.get(), &part, &guard.reader, 0), 0);
  guard.open = true;
  const std::map<std::string, walked> tree = walk_tree(disk.get(), &part, &guard.reader);
  ASSERT_TRUE(tree.count("/Folder/Some Data.bin"));
  ResultList results;
  results.add(tree.at("/Folder/Some Data.bin").entry, "/Folder/Some Data.bin");
  // The copy recreates the file's folder path below the output folder.
  EXPECT_EQ(copy_selected_files(disk.get(), &part, &guard.reader, results.head(), dir.file("out").c_str()), 1);
  EXPECT_TRUE(read_file(dir.file("out/Folder/Some Data.bin")) == pattern_bytes(77, 30000));
}

}  // namespace
