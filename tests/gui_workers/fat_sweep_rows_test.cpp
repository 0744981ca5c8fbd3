// The FAT scans on volumes of small clusters, where one cluster of a photo's
// XMP padding or of a fixed-width text is all spaces, the archive attribute
// of a directory entry: every row listed is a file that was on the volume,
// and every one is written whole. Deleted-files listings are checked against
// The Sleuth Kit's fls reading the same image. Folders found by sweeping
// are judged entry by entry: an entry the volume cannot hold is left out,
// not its folder with the folder's sound entries.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "recover_rebuild/sleuthkit_listing.h"
#include "workers_support.h"

namespace {

using FatSweepRows = WorkerTest;

struct cluster_layout {
  const char *name;
  const char *mkfs_options;
  u32 kind;
  u64 kib;
};

// FAT32 as mkfs.fat makes it on small cards, and FAT16 for the larger
// clusters (FAT32 would need a quarter of a gigabyte for 4 KiB clusters).
const cluster_layout kClusterLayouts[] = {
    {"512 B", "-F 32 -s 1", UP_FAT32, 34 * 1024},
    {"1 KiB", "-F 32 -s 2", UP_FAT32, 68 * 1024},
    {"2 KiB", "-F 16 -s 4", UP_FAT16, 40 * 1024},
    {"4 KiB", "-F 16 -s 8", UP_FAT16, 40 * 1024},
};

std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// A real JPEG with an XMP packet, which exiftool pads with about 2 KiB of
// lines of spaces.
bool make_xmp_photo(const ScratchDir &dir, const std::string &name, int seed, std::vector<u8> *data) {
  const std::string path = dir.file(name);
  if (!run_quiet("convert -seed " + std::to_string(seed) + " -size 160x120 plasma:fractal -quality 85 " +
                 shell_quote(path) + " && exiftool -q -overwrite_original -XMP-dc:Title=" +
                 shell_quote("Harbour " + std::to_string(seed)) + " " + shell_quote(path)))
    return false;
  *data = read_file(path);
  return !data->empty();
}

// Lines of 79 characters and a newline, mostly spaces.
std::vector<u8> fixed_width_text(int lines, int seed) {
  std::string text;
  for (int i = 0; i < lines; i++) {
    char line[96];
    snprintf(line, sizeof(line), "%-79s\n", ("Ledger " + std::to_string(seed) + " line " + std::to_string(i)).c_str());
    text += line;
  }
  return std::vector<u8>(text.begin(), text.end());
}

struct volume_case {
  const char *name;
  std::vector<std::string> folders;
  std::vector<volume_file> files;
  std::vector<std::string> deleted;  // paths below the root, as mtools names them
};

// Three volumes: a deleted photo beside a live one, a deleted text beside a
// live one, each in a live folder, and a folder deleted whole. An empty
// folder made right after the first puts two directory clusters one
// cluster apart, so that the formatted scan guesses the cluster size.
bool make_cases(const ScratchDir &dir, std::vector<volume_case> *cases) {
  std::vector<u8> gone_photo;
  std::vector<u8> kept_photo;
  std::vector<u8> walk_photo;
  if (!make_xmp_photo(dir, "gone.jpg", 3, &gone_photo) || !make_xmp_photo(dir, "kept.jpg", 5, &kept_photo) ||
      !make_xmp_photo(dir, "walk.jpg", 7, &walk_photo))
    return false;
  *cases = {
      {"padded photo",
       {"Photos", "Notes"},
       {{"Photos/Harbour at dusk.jpg", gone_photo}, {"Photos/Kept picture.jpg", kept_photo}},
       {"Photos/Harbour at dusk.jpg"}},
      {"fixed-width text",
       {"Texts", "Notes"},
       {{"Texts/Ledger of 2025.txt", fixed_width_text(120, 1)}, {"Texts/Kept ledger.txt", fixed_width_text(90, 2)}},
       {"Texts/Ledger of 2025.txt"}},
      {"deleted folder",
       {"Album", "Notes"},
       {{"Album/Evening walk.jpg", walk_photo},
        {"Album/Shopping list.txt", fixed_width_text(40, 3)},
        {"Album/Garden party.jpg", kept_photo},
        {"Kept note.txt", fixed_width_text(5, 4)}},
       {"Album/Evening walk.jpg", "Album/Shopping list.txt", "Album/Garden party.jpg"}},
  };
  return true;
}

bool delete_paths(const std::string &image, const volume_case &c) {
  std::string cmd = "export MTOOLS_SKIP_CHECK=1";
  if (c.name == std::string("deleted folder"))
    return run_quiet(cmd + "; mdeltree -i " + shell_quote(image) + " ::/Album");
  for (const std::string &path : c.deleted)
    cmd += " && mdel -i " + shell_quote(image) + " " + shell_quote("::/" + path);
  return run_quiet(cmd);
}

// Each cluster size with each volume, scanned for deleted files and, after a
// format with the same options, as a formatted partition: every row names a
// file of the volume (for deleted files: exactly the deleted ones, as fls
// lists them), and the recovery writes every row whole.
TEST_F(FatSweepRows, EveryRowIsAFileOfTheVolume) {
  for (const char *tool : {"mkfs.fat", "mcopy", "convert", "exiftool", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " missing";
  std::vector<volume_case> cases;
  ASSERT_TRUE(make_cases(scratch_, &cases));
  int target_number = 0;
  for (const cluster_layout &layout : kClusterLayouts) {
    for (const volume_case &c : cases) {
      for (const recovery_mode mode : {recovery_mode::deleted_files, recovery_mode::formatted_partition}) {
        const bool deleted_mode = mode == recovery_mode::deleted_files;
        SCOPED_TRACE(std::string(layout.name) + ", " + c.name + (deleted_mode ? ", deleted files" : ", formatted"));
        const std::string image = scratch_.file("volume.img");
        unlink(image.c_str());
        ASSERT_TRUE(make_fat_volume(scratch_, image, layout.mkfs_options, layout.kib, c.folders, c.files));
        ASSERT_TRUE(delete_paths(image, c));
        std::multiset<std::string> expected;
        if (deleted_mode) {
          for (const std::string &path : c.deleted)
            expected.insert("/" + path);
          std::multiset<std::string> fls_deleted;
          for (const fls_file &f : fls_files(image))
            if (f.deleted && f.path.rfind("/$OrphanFiles", 0) != 0)
              fls_deleted.insert(f.path);
          EXPECT_EQ(fls_deleted, expected) << "fls";
        } else {
          // The format keeps the folders' clusters, deleted entries and all;
          // the files of the root go with the root.
          ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(layout.mkfs_options) + " " + shell_quote(image)));
          for (const volume_file &f : c.files)
            if (f.path.find('/') != std::string::npos)
              expected.insert(leaf(f.path));
        }
        chooseDisk(faultyDisk(image, {}), layout.kind, layout.name, mode);
        const scan_outcome outcome = scanToEnd();
        EXPECT_EQ(outcome.status, scan_status::found);
        const std::vector<std::string> rows = fatResults();
        std::multiset<std::string> listed;
        for (const std::string &row : rows)
          listed.insert(deleted_mode ? row : leaf(row));
        EXPECT_EQ(listed, expected);
        EXPECT_EQ(outcome.found, rows.size());
        selectAll();
        const std::string target = scratch_.file("out" + std::to_string(target_number++));
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        EXPECT_EQ(recoverInto(target), static_cast<int>(rows.size())) << "every row written whole";
        std::multiset<std::string> written;
        for (const auto &f : filesBelow(target)) {
          written.insert(leaf(f.first));
          for (const volume_file &v : c.files)
            if (leaf(v.path) == leaf(f.first)) {
              EXPECT_EQ(f.second, v.data) << f.first;
            }
        }
        std::multiset<std::string> listed_leaves;
        for (const std::string &row : rows)
          listed_leaves.insert(leaf(row));
        EXPECT_EQ(written, listed_leaves);
      }
    }
  }
}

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

// Byte offset of the one short entry whose name, but for its first byte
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

// An old folder of three photos of long names, one of which (Bravo, whose
// 8.3 alias mtools makes BRAVOP~1.JPG) gets a first cluster or a size the
// volume cannot hold: in formatted mode after a format with the same
// options, and in deleted-files mode after the folder was deleted whole.
// Every mode lists the other two, under their names, written whole, and
// nothing else.
TEST_F(FatSweepRows, OneEntryTheVolumeCannotHoldLeavesTheRestOfItsFolder) {
  for (const char *tool : {"mkfs.fat", "mcopy", "mdeltree", "convert", "exiftool"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " missing";
  std::vector<volume_file> files = {{"Old/Alpha photo.jpg", {}}, {"Old/Bravo photo.jpg", {}}, {"Old/Charlie photo.jpg", {}}};
  for (size_t i = 0; i < files.size(); i++)
    ASSERT_TRUE(make_xmp_photo(scratch_, "photo" + std::to_string(i) + ".jpg", 7001 + static_cast<int>(i), &files[i].data));
  int target_number = 0;
  for (const cluster_layout &layout : kClusterLayouts) {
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
        std::vector<u8> bytes = read_file(image);
        const u64 bravo = entry_of(bytes, "BRAVOP~1JPG");
        ASSERT_NE(bravo, 0u) << "the entry of Bravo photo.jpg";
        if (f != fault::size_past_the_data_area) {
          // Past the clusters of this volume, or of any volume of its kind.
          const u32 past = f == fault::cluster_past_the_end ? last_cluster(bytes) + 40
                           : layout.kind == UP_FAT32        ? 0x1000000A
                                                            : 0xFFF8;
          put_le16(&bytes[bravo + 20], static_cast<u16>(layout.kind == UP_FAT32 ? past >> 16 : 0));
          put_le16(&bytes[bravo + 26], static_cast<u16>(past));
        } else {
          put_le32(&bytes[bravo + 28], static_cast<u32>(layout.kib * 1024 + 4096));
        }
        ASSERT_TRUE(write_file(image, bytes));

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
        const std::string target = scratch_.file("entries" + std::to_string(target_number++));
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
