// Folders that the FAT scans find by sweeping are judged entry by entry: an
// entry the volume cannot hold (a first cluster past its last one or past
// any volume's of its kind, a size larger than its data area) is left out,
// while its folder and the folder's sound entries are listed and written
// whole. Volumes made by mkfs.fat and
// mtools, formatted again over an old folder or with the folder deleted,
// one entry then changed with dd.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "workers_support.h"

namespace {

using FatSweepEntries = WorkerTest;

std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

struct volume_layout {
  const char *name;
  const char *mkfs_options;
  u32 kind;
  u64 kib;
};

const volume_layout kLayouts[] = {
    {"FAT16, 2 KiB clusters", "-F 16 -s 4", UP_FAT16, 40 * 1024},
    {"FAT32, 512-byte clusters", "-F 32 -s 1", UP_FAT32, 34 * 1024},
};

enum class fault { cluster_past_the_end, cluster_past_the_format, size_past_the_data_area };

const char *faultName(fault f) {
  return f == fault::cluster_past_the_end      ? ", cluster past the end"
         : f == fault::cluster_past_the_format ? ", cluster past any volume of the kind"
                                               : ", size past the data area";
}

// The highest cluster of a FAT volume of 512-byte sectors, as its boot
// sector lays it out.
u32 last_cluster(const std::vector<u8> &image) {
  const u64 sectors = get_le16(&image[19]) != 0 ? get_le16(&image[19]) : get_le32(&image[32]);
  const u64 fat_length = get_le16(&image[22]) != 0 ? get_le16(&image[22]) : get_le32(&image[36]);
  const u64 root = (get_le16(&image[17]) * 32ULL + 511) / 512;
  const u64 data = get_le16(&image[14]) + image[16] * fat_length + root;
  return static_cast<u32>((sectors - data) / image[13] + 1);
}

// Disk offset of the one short entry whose name, but for its first byte
// (which deleting overwrites), is `name11`; 0 when there is not exactly one.
u64 entry_of(const std::vector<u8> &image, const std::string &name11) {
  u64 found = 0;
  int count = 0;
  for (u64 e = 512; e + 32 <= image.size(); e += 32)
    if (image[e + 11] == 0x20 && memcmp(&image[e + 1], name11.data() + 1, 10) == 0 &&
        (image[e] == static_cast<u8>(name11[0]) || image[e] == 0xE5)) {
      found = e;
      count++;
    }
  return count == 1 ? found : 0;
}

// Writes `bytes` over the image at `offset`, as dd does.
bool patch(const ScratchDir &dir, const std::string &image, u64 offset, const std::vector<u8> &bytes) {
  const std::string piece = dir.file("patch.bin");
  return write_file(piece, bytes) && run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image) +
                                               " bs=1 seek=" + std::to_string(offset) + " conv=notrunc status=none");
}

// An old folder of three photos of long names, one of which (Bravo, whose
// 8.3 alias mtools makes BRAVOP~1.JPG) gets a first cluster or a size the
// volume cannot hold: in formatted mode after a format with the same
// options, and in deleted-files mode after the folder was deleted whole.
// Every mode lists the other two, under their names, written whole, and
// nothing else.
TEST_F(FatSweepEntries, OneEntryTheVolumeCannotHoldLeavesTheRestOfItsFolder) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdeltree", "dd"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " missing";
  const std::vector<volume_file> files = {
      {"Old/Alpha photo.jpg", pattern_bytes(7001, 5300)},
      {"Old/Bravo photo.jpg", pattern_bytes(7002, 6100)},
      {"Old/Charlie photo.jpg", pattern_bytes(7003, 4700)},
  };
  int target_number = 0;
  for (const volume_layout &layout : kLayouts) {
    for (const fault f :
         {fault::cluster_past_the_end, fault::cluster_past_the_format, fault::size_past_the_data_area}) {
      for (const recovery_mode mode : {recovery_mode::formatted_partition, recovery_mode::deleted_files}) {
        const bool formatted = mode == recovery_mode::formatted_partition;
        SCOPED_TRACE(std::string(layout.name) + faultName(f) + (formatted ? ", formatted" : ", deleted files"));
        const std::string image = scratch_.file("volume.img");
        unlink(image.c_str());
        ASSERT_TRUE(make_fat_volume(scratch_, image, layout.mkfs_options, layout.kib, {"Old", "Kept"}, files));
        ASSERT_TRUE(run_quiet(formatted ? "mkfs.fat " + std::string(layout.mkfs_options) + " " + shell_quote(image)
                                        : "MTOOLS_SKIP_CHECK=1 mdeltree -i " + shell_quote(image) + " ::/Old"));
        const std::vector<u8> bytes = read_file(image);
        const u64 bravo = entry_of(bytes, "BRAVOP~1JPG");
        ASSERT_NE(bravo, 0u) << "the entry of Bravo photo.jpg";
        if (f != fault::size_past_the_data_area) {
          // Past the clusters of this volume, or of any volume of its kind.
          const u32 past = f == fault::cluster_past_the_end ? last_cluster(bytes) + 40
                           : layout.kind == UP_FAT32        ? 0x1000000A
                                                            : 0xFFF8;
          std::vector<u8> high(2);
          std::vector<u8> low(2);
          put_le16(high.data(), static_cast<u16>(layout.kind == UP_FAT32 ? past >> 16 : 0));
          put_le16(low.data(), static_cast<u16>(past));
          ASSERT_TRUE(patch(scratch_, image, bravo + 20, high) && patch(scratch_, image, bravo + 26, low));
        } else {
          std::vector<u8> size(4);
          put_le32(size.data(), static_cast<u32>(layout.kib * 1024 + 4096));
          ASSERT_TRUE(patch(scratch_, image, bravo + 28, size));
        }

        chooseDisk(faultyDisk(image, {}), layout.kind, layout.name, mode);
        const scan_outcome outcome = scanToEnd();
        EXPECT_EQ(outcome.status, scan_status::found);
        const std::vector<std::string> rows = fatResults();
        EXPECT_EQ(outcome.found, rows.size());
        std::set<std::string> listed;
        for (const std::string &row : rows)
          listed.insert(formatted ? leaf(row) : row);
        // The root is new after a format: the folder keeps the name the
        // sweep gives it, the same for both files.
        const std::set<std::string> expected =
            formatted ? std::set<std::string>{"Alpha photo.jpg", "Charlie photo.jpg"}
                      : std::set<std::string>{"/Old/Alpha photo.jpg", "/Old/Charlie photo.jpg"};
        EXPECT_EQ(listed, expected);
        if (formatted && rows.size() == 2) {
          EXPECT_EQ(rows[0].substr(0, rows[0].rfind('/')), rows[1].substr(0, rows[1].rfind('/')));
        }
        selectAll();
        const std::string target = scratch_.file("out" + std::to_string(target_number++));
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recoverInto(target), static_cast<int>(rows.size())) << "every row written whole";
        for (const auto &w : filesBelow(target)) {
          bool matched = false;
          for (const volume_file &v : files)
            if (leaf(v.path) == leaf(w.first)) {
              matched = true;
              EXPECT_EQ(w.second, v.data) << w.first;
            }
          EXPECT_TRUE(matched) << w.first << " is no file of the folder";
        }
      }
    }
  }
}

}  // namespace
