// A folder whose first cluster (or, for a FAT12/16 root, first sector)
// cannot be read still lists the entries of the rest: the readers go on
// along the folder's chain past what fails instead of ending there.
#include "dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/fs/exfat.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat_dir.h"
#include "volume_images.h"

namespace {

std::vector<std::string> names(file_entry *first) {
  std::vector<std::string> out;
  for (const file_entry *e = first; e != nullptr; e = e->next)
    out.push_back(e->name);
  free_file_list(first);
  std::sort(out.begin(), out.end());
  return out;
}

// Files with long names, enough to fill several 512-byte clusters.
std::vector<volume_file> longNamedFiles(const std::string &folder) {
  std::vector<volume_file> files;
  for (int i = 0; i < 24; i++) {
    const std::string text = "file " + std::to_string(i) + "\n";
    files.push_back({folder + "Long file name number " + std::to_string(i) + ".txt",
                     std::vector<u8>(text.begin(), text.end())});
  }
  return files;
}

TEST(DirWalkUnread, AFolderGoesOnPastAnUnreadableCluster) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(make_fat_volume(dir, dir.file("fat32.img"), "-F 32 -s 1", 34816, {"Many"}, longNamedFiles("Many/")));
  ASSERT_TRUE(make_fat_volume(dir, dir.file("fat16.img"), "-F 16 -s 1", 16384, {}, longNamedFiles("")));
  const std::vector<u8> exfat = gunzip_file(std::string(VESK_TEST_DATA_DIR) + "/exfat_small.img.gz");
  ASSERT_GE(exfat.size(), 512u);

  const struct {
    const char *name;
    std::vector<u8> image;
    u32 kind;
    int (*open)(disk_handle *, const partition_rec *, dir_data *, int);
    file_entry *(*read)(disk_handle *, const partition_rec *, dir_data *, u64);
    const char *folder;  // in the root; null for the root itself
  } cases[] = {
      {"FAT32 folder", read_file(dir.file("fat32.img")), UP_FAT32, dir_partition_fat_init, fat_read_dir, "Many"},
      {"FAT16 root", read_file(dir.file("fat16.img")), UP_FAT16, dir_partition_fat_init, fat_read_dir, nullptr},
      {"exFAT root", exfat, UP_EXFAT, dir_partition_exfat_init, exfat_read_dir, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    disk_ptr disk(fault_disk_wrap(mem_disk_new(c.image)));
    const partition_rec part = test_partition(c.image.size(), c.kind);
    struct open_reader {
      dir_data reader = {};
      ~open_reader() {
        if (reader.close != nullptr)
          reader.close(&reader);
      }
    } opened;
    dir_data &reader = opened.reader;
    ASSERT_EQ(c.open(disk.get(), &part, &reader, 0), 0);
    u64 inode = 0;
    if (c.folder != nullptr) {
      file_entry *root = c.read(disk.get(), &part, &reader, 0);
      for (const file_entry *e = root; e != nullptr; e = e->next)
        if (strcmp(e->name, c.folder) == 0)
          inode = e->inode;
      free_file_list(root);
      ASSERT_NE(inode, 0u);
    }
    const std::vector<std::string> readable = names(c.read(disk.get(), &part, &reader, inode));
    ASSERT_GE(readable.size(), 8u);

    // The folder's first sector: the root region's start, or its first
    // cluster's.
    u64 first = 0;
    if (c.kind == UP_EXFAT) {
      first = exfat_cluster_offset(c.image.data(), get_le32(c.image.data() + 96));
    } else if (c.folder == nullptr) {
      first = (get_le16(&c.image[14]) + static_cast<u64>(c.image[16]) * get_le16(&c.image[22])) * 512;
    } else {
      first = fat_cluster_to_offset(disk.get(), &part, &reader, static_cast<u32>(inode));
    }
    disk_double_faults(disk.get()).fail_reads(first, 512);
    const std::vector<std::string> listed = names(c.read(disk.get(), &part, &reader, inode));
    // What the failed sector held is gone; the rest is listed as on the
    // readable disk, but for an entry whose long name began in the failed
    // sector: it keeps its short name.
    std::vector<std::string> known;
    for (const std::string &name : listed) {
      if (std::binary_search(readable.begin(), readable.end(), name))
        known.push_back(name);
      else
        EXPECT_NE(name.find('~'), std::string::npos) << name;
    }
    EXPECT_FALSE(known.empty());
    EXPECT_LT(known.size(), readable.size());
  }
}

}  // namespace
