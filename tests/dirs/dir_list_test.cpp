// The reader dispatcher, the listing for the boot-sector tools, the listing
// log, the backup boot-sector redirection and the NTFS result-list
// operations.
#include <cstring>
#include <string>
#include <vector>

#include "dirs_helpers.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "log_capture.h"

namespace {

// Names which directory reader the dispatcher should attach; NONE marks the rows expected to fail,
// whose reader fields are not checked.
enum reader_kind { NONE, FAT, EXFAT };

// Builds three disks for the dispatcher: a FAT16 image with nested folders made by mkfs.fat and
// mtools, an exFAT image unpacked from gzipped test data, and a blank 1 MiB memory disk holding no
// filesystem.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("mkfs.fat") || !have_tool("mmd"))
      GTEST_SKIP() << "mkfs.fat and mtools are needed to make the volume";
    const std::string image = dir_.file("fat.img");
    // mkfs.fat -C creates a fresh 4096 KiB image with one sector per cluster. mmd then adds /Sub
    // and /Sub/Deeper so the recursive listing has levels to descend. MTOOLS_SKIP_CHECK=1 keeps
    // mtools from refusing the image over its own sanity checks.
    ASSERT_TRUE(run_quiet("mkfs.fat -C " + shell_quote(image) + " 4096 -F 16 -s 1 && MTOOLS_SKIP_CHECK=1 mmd -i " +
                          shell_quote(image) + " ::/Sub ::/Sub/Deeper"));
    fat_.reset(mem_disk_load(image));
    exfat_.reset(mem_disk_new(gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz")));
    // The blank disk is all zeros, so any reader that tries to open it must fail.
    blank_.reset(mem_disk_new(1 << 20));
  }

  ScratchDir dir_;
  disk_ptr fat_, exfat_, blank_;
};

// In each row the partition-table type code is tried before the recorded kind. For example, type
// 0x07 on the exFAT disk still yields the exFAT reader, so the disk contents pick between the
// readers that share a code. Return codes: 0 means opened, -1 a FAT or exFAT kind whose volume
// does not open, -2 a kind with no reader built in, -3 a kind with no reader at all.
TEST_F(Dispatcher, TableTypeFirstThenKind) {
  const struct {
    const char *name;
    disk_handle *disk;
    const char *scheme;
    u32 type;
    u32 kind;
    int expected;
    reader_kind reader;
  } cases[] = {
      {"fat_type", fat_.get(), "Intel", 0x06, UP_UNK, 0, FAT},
      {"linux_type_fat_kind", fat_.get(), "Intel", 0x83, UP_FAT32, 0, FAT},
      {"linux_type_unknown_kind", blank_.get(), "Intel", 0x83, UP_UNK, -2, NONE},
      {"sun_linux", blank_.get(), "Sun", 0x83, UP_UNK, -2, NONE},
      {"mac_linux", blank_.get(), "Mac", 0x83, UP_UNK, -2, NONE},
      {"ntfs_type_exfat", exfat_.get(), "Intel", 0x07, UP_UNK, 0, EXFAT},
      {"fat_type_holding_exfat", exfat_.get(), "Intel", 0x0C, UP_EXFAT, 0, EXFAT},
      {"kind_fat16", fat_.get(), nullptr, 0, UP_FAT16, 0, FAT},
      {"kind_exfat", exfat_.get(), nullptr, 0, UP_EXFAT, 0, EXFAT},
      {"kind_ext4", blank_.get(), nullptr, 0, UP_EXT4, -2, NONE},
      {"kind_reiserfs", blank_.get(), nullptr, 0, UP_RFS2, -2, NONE},
      {"kind_unknown", blank_.get(), nullptr, 0, UP_UNK, -3, NONE},
      {"kind_hfs", blank_.get(), "Intel", 0xAF, UP_HFSP, -3, NONE},
      {"fat_type_blank", blank_.get(), "Intel", 0x0B, UP_UNK, -1, NONE},
      {"kind_fat_blank", blank_.get(), nullptr, 0, UP_FAT32, -1, NONE},
  };
  for (const auto &c : cases) {
    partition_rec part = test_partition(c.disk->disk_size, c.kind, c.scheme, c.type);
    dir_data reader;
    memset(&reader, 0, sizeof(reader));
    // A nonzero reserved field shows that a successful init clears it to 0.
    reader.reserved = 7;
    EXPECT_EQ(dir_partition_init(c.disk, &part, &reader, 0), c.expected) << c.name;
    // Failed rows are checked only for their return code; there is no reader to inspect or close.
    if (c.expected != 0)
      continue;
    EXPECT_EQ(reader.reserved, 0) << c.name;
    EXPECT_EQ(reader.read_dir, c.reader == FAT ? fat_read_dir : exfat_read_dir) << c.name;
    EXPECT_STREQ(reader.current_dir, "/") << c.name;
    EXPECT_EQ(reader.current_inode, 0u) << c.name;
    EXPECT_EQ(reader.capabilities, 1u) << c.name;
    // Each opened reader is closed before the next row reuses the stack variable.
    reader.close(&reader);
  }
  // The ext library reports "none", which matches the ext4 and Linux-type rows returning -2.
  EXPECT_STREQ(ext2_lib_version(), "none");
}

TEST_F(Dispatcher, ListingForTheBootSectorTools) {
  partition_rec part = test_partition(fat_->disk_size, UP_FAT16);
  LogCapture log;
  char text[] = "recursive,fullpathname,rest";
  char *cursor = text;
  // The call consumes the options it knows from the cursor: "recursive,fullpathname" is taken and
  // ",rest" is left for the caller.
  EXPECT_EQ(list_partition_files(fat_.get(), &part, 0, &cursor), 0);
  EXPECT_STREQ(cursor, ",rest");
  const std::string listing = log.text();
  EXPECT_NE(listing.find("Directory /\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Directory /Sub\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Directory /Sub/Deeper\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" /Sub/Deeper\n"), std::string::npos) << listing;  // full path names
  // Without options only the root is listed.
  LogCapture second;
  char plain[] = "other";
  cursor = plain;
  // An option string it does not know leaves the cursor untouched, and only the root directory is
  // listed.
  EXPECT_EQ(list_partition_files(fat_.get(), &part, 0, &cursor), 0);
  EXPECT_STREQ(cursor, "other");
  EXPECT_EQ(second.text().find("Directory /Sub"), std::string::npos);
  // The kinds without a reader say so.
  partition_rec ext = test_partition(blank_->disk_size, UP_EXT3);
  LogCapture third;
  // A null cursor is accepted when there are no options to parse.
  EXPECT_EQ(list_partition_files(blank_.get(), &ext, 0, nullptr), -2);
  EXPECT_NE(third.text().find("Support for this filesystem hasn't been enable during compilation."),
            std::string::npos);
  partition_rec unknown = test_partition(blank_->disk_size, UP_UNK);
  EXPECT_EQ(list_partition_files(blank_.get(), &unknown, 0, nullptr), -3);
}

TEST(ListingLog, LinesAndYearRange) {
  // Pinning the time zone to UTC makes the 2010 timestamp print as 12:30 on 1-Jan-2010.
  TimeZone tz("UTC0");
  file_entry a, b;
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  strcpy(a.name, "Report.doc");
  a.inode = 42;
  // 0x8000 marks a regular file and 0x4000 a directory; the low bits become the rwx string.
  a.mode = 0x8000 | 0755;
  a.size = 12345;
  a.mtime = 1262349000;  // 2010-01-01 12:30 UTC
  a.status = FILE_STATUS_DELETED;
  a.next = &b;
  strcpy(b.name, "Folder");
  b.mode = 0x4000 | 0555;
  b.mtime = 0;
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  strcpy(reader.current_dir, "/Docs");
  // DIR_FULL_PATH ends each line with current_dir joined to the name, as in /Docs/Report.doc.
  reader.list_flags = DIR_FULL_PATH;
  LogCapture log;
  // In the expected text the deleted entry is prefixed with X, and the directory with a zero mtime
  // prints blanks where the date goes.
  EXPECT_EQ(log_file_list(&reader, &a), 1);
  EXPECT_EQ(log.text(), "Directory /Docs\n"
                        "X     42 -rwxr-xr-x     0      0     12345  1-Jan-2010 12:30 /Docs/Report.doc\n"
                        "       0 dr-xr-xr-x     0      0         0                   /Docs/Folder\n");
  a.mtime = 1600000000;  // 2020
  EXPECT_EQ(log_file_list(nullptr, &a), 0);
  // With the log closed nothing is written, and the answer stays.
  a.mtime = 1262349000;
  EXPECT_EQ(log_file_list(&reader, &a), 1);
}

TEST(BackupBootSector, ReadsComeFromTheCopy) {
  disk_ptr disk(mem_disk_new(1 << 20));
  mem_disk_poke(disk.get(), 4096 + 512 * 6, pattern_bytes(5, 512));
  partition_rec part = test_partition(1 << 19, UP_FAT32);
  part.part_offset = 4096;
  // With no backup location set (boot_offset and boot_size both zero), the redirection is refused
  // with -1.
  EXPECT_EQ(redirect_boot_sector_to_backup(disk.get(), &part), -1);
  part.boot_offset = 512 * 6;
  part.boot_size = 512;
  EXPECT_EQ(redirect_boot_sector_to_backup(disk.get(), &part), 0);
  std::vector<u8> read(512);
  // The read at the partition start (offset 4096) returns the 512 pattern bytes poked at 4096 +
  // 3072, where the backup copy lies.
  ASSERT_EQ(disk->pread(disk.get(), read.data(), 512, 4096), 512);
  EXPECT_TRUE(read == pattern_bytes(5, 512));
}

TEST(NtfsResults, CountToggleSortFree) {
  ntfs_file_node head;
  memset(&head, 0, sizeof(head));
  list_init(&head.list);
  // Freeing an empty list and counting it are both harmless.
  free_ntfs_node_list(&head);
  EXPECT_EQ(ntfs_list_count(&head, 0), 0);
  // Octal mode values: 040555 is a directory and 0100444 a read-only regular file.
  const u16 dir = 040555;
  const u16 file = 0100444;
  const std::vector<std::pair<const char *, u16>> items = {
      {"/b/file", file}, {"..", dir}, {"/a", file}, {"b", dir}, {".", dir}, {"/a/sub", dir}};
  for (const auto &item : items)
    ntfs_list_add(&head, item.first, 0, item.second, 0, 0, FILE_STATUS_DELETED);
  EXPECT_EQ(ntfs_list_count(&head, 0), 6);
  // A flag of 1 counts the selected nodes. None are selected until toggle_all flips all six and
  // returns that number.
  EXPECT_EQ(ntfs_list_count(&head, 1), 0);
  EXPECT_EQ(ntfs_list_toggle_all(&head), 6);
  EXPECT_EQ(ntfs_list_count(&head, 1), 6);
  list_merge_sort(&head.list, compare_ntfs_nodes);
  std::vector<std::string> order;
  for (list_link *l = head.list.next; l != &head.list; l = l->next)
    order.push_back(ntfs_node_path(list_entry(l, ntfs_file_node, list)));
  // The sorted order puts the dot entries first, then directories, then files, each group ordered
  // by bytes. "/a/sub" precedes "b" because '/' sorts below 'b'.
  EXPECT_EQ(order, (std::vector<std::string>{".", "..", "/a/sub", "b", "/a", "/b/file"}));
  free_ntfs_node_list(&head);
  // After freeing, the list head points back to itself.
  EXPECT_EQ(head.list.next, &head.list);
  EXPECT_EQ(head.list.prev, &head.list);
}

// A result's path is kept as its folder part and its leaf; whatever the
// path holds, it reads back byte for byte, whole or cut to a buffer, in a
// copy, after a new path and after its front is cut off.
TEST(NtfsResults, PathsReadBackAsGiven) {
  // Zero-initialising the head starts its pool pointer at null.
  ntfs_file_node head{};
  list_init(&head.list);
  const struct {
    const char *path;
    const char *folder;
  } cases[] = {{"/a/b/c.txt", "/a/b/"},          {"./中文名.txt", "./"},  {"inode_99", ""},
               {"/docs/x.txt:Zone.Identifier", "/docs/"}, {"/dir/", "/dir/"}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    ntfs_file_node *node = ntfs_list_add(&head, c.path, 7, 0100444, 5, 9, FILE_STATUS_DELETED);
    EXPECT_EQ(ntfs_node_path(node), c.path);
    EXPECT_STREQ(ntfs_node_folder(node), c.folder);
    char small[5];
    // A cut-down read returns the full length, like snprintf, and keeps the first four bytes plus
    // the terminator. For example, "/a/b/c.txt" returns 10 and leaves "/a/b".
    EXPECT_EQ(ntfs_node_path(node, small, sizeof(small)), strlen(c.path));
    EXPECT_EQ(std::string(small), std::string(c.path).substr(0, 4));
    EXPECT_EQ(ntfs_node_path(ntfs_list_add_copy(&head, node)), c.path);
    const std::string longer = std::string("/out/x") + c.path;
    // Setting a longer path checks that storage grows beyond the original text.
    ntfs_node_set_path(node, longer.c_str());
    EXPECT_EQ(ntfs_node_path(node), longer);
  }
  const ntfs_file_node *one = ntfs_list_add(&head, "/p/q/1", 1, 0100444, 0, 0, 0);
  const ntfs_file_node *two = ntfs_list_add(&head, "/p/q/2", 2, 0100444, 0, 0, 0);
  // Paths in the same folder share one stored folder string, so both nodes return the same
  // pointer.
  EXPECT_EQ(ntfs_node_folder(one), ntfs_node_folder(two)) << "a folder's text is kept once";
  free_ntfs_node_list(&head);
  // Freeing the list also releases the string pool and resets it to null.
  EXPECT_EQ(head.pool, nullptr);
}

}  // namespace
