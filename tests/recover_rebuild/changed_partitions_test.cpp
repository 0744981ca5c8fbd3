// Formatted mode on disks whose partitions were changed under their files, as
// a partition tool leaves them: two FAT32 partitions merged into one, and one
// partition grown over its old self, each then formatted with a larger
// cluster. A 512 MiB MBR disk: FAT32 volumes of 240 MiB with 2 KiB clusters
// (sfdisk, mkfs.fat --offset, mtools on IMAGE@@OFFSET), then one partition
// from sector 2048 to the disk's end formatted with 4 KiB clusters (or
// 512-byte clusters, then 1 KiB ones). The new
// boot sector and tables cover the first volume's root and first clusters;
// the second volume's boot sector, tables and folders stand inside the new
// partition. Every folder is read with the layout that places it: every file
// whose folder survives is listed once below it and written with its own
// bytes, as tsk_recover writes it from the old partitions before the
// change; a folder of a layout nothing proves gives no file; a file whose
// data the new table now covers fails as overwritten; nothing counted
// recovered is another file's bytes, and no note says that the old
// folders began before the partition.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "reformatted_card.h"

namespace {

constexpr u64 kDiskMib = 512;
constexpr u64 kFirst = 2048;     // the first old partition, and the new one
constexpr u64 kSecond = 493568;  // the second old partition
constexpr u64 kOldSectors = 491520;

std::vector<u8> own_bytes(u64 seed, u64 size) { return pattern_bytes(seed << 36, size); }

// `count` files `prefix`N`ext` in `folder`, of sizes from `min_size` on.
std::vector<volume_file> files_in(const std::string &folder, const std::string &prefix, const std::string &ext,
                                  int count, u64 seed, u64 min_size) {
  std::vector<volume_file> files;
  for (int i = 1; i <= count; i++)
    files.push_back({folder + "/" + prefix + std::to_string(i) + ext,
                     own_bytes(seed + static_cast<u64>(i), min_size + (static_cast<u64>(i) * 7919) % 60000)});
  return files;
}

// A camera's photos: one picture of ImageMagick's, each with its own
// comment and a tail of bytes of its own (a camera's maker notes), under
// long names whose entries fill several folder clusters, or under the
// camera's own short names.
std::vector<volume_file> photos(const ScratchDir &dir, const std::string &folder, int count, bool short_names) {
  const std::string picture = dir.file("picture.jpg");
  if (!run_quiet("convert -seed 7 -size 320x240 plasma:fractal -quality 85 " + shell_quote(picture)))
    return {};
  const std::vector<u8> jpeg = read_file(picture);
  if (jpeg.size() < 4)
    return {};
  std::vector<volume_file> files;
  for (int i = 1; i <= count; i++) {
    char name[96];
    snprintf(name, sizeof(name),
             short_names ? "IMG_%04d.JPG" : "Holiday at the seaside, picture number %02d taken in the afternoon.jpg",
             i);
    const std::string comment = "photo " + std::to_string(i);
    std::vector<u8> data(jpeg.begin(), jpeg.begin() + 2);
    data.insert(data.end(), {0xFF, 0xFE, 0, static_cast<u8>(comment.size() + 2)});
    data.insert(data.end(), comment.begin(), comment.end());
    data.insert(data.end(), jpeg.begin() + 2, jpeg.end());
    const std::vector<u8> tail = own_bytes(900 + static_cast<u64>(i), 4000 + static_cast<u64>(i) * 1733);
    data.insert(data.end(), tail.begin(), tail.end());
    files.push_back({folder + "/" + name, std::move(data)});
  }
  return files;
}

// The first volume's tree: folders two deep, past a filler in its root that
// keeps them beyond what the new format writes.
std::vector<volume_file> first_tree() {
  return joined_files({files_in("Documents/Reports", "Annual report part ", ".pdf", 6, 100, 20000),
                       files_in("Documents/Letters", "Letter to the bank ", ".txt", 4, 120, 9000),
                       files_in("Music/Album A", "Song ", ".mp3", 4, 140, 60000),
                       files_in("Music/Album B", "Track ", ".mp3", 4, 160, 70000)});
}

std::string mtools_at(const std::string &image, u64 sector) { return image + "@@" + std::to_string(sector * 512); }

// A FAT32 of clusters of `sectors` sectors on the partition from `sector`.
std::string old_volume(const std::string &image, u64 sector, u32 sectors) {
  return "mkfs.fat -F 32 -s " + std::to_string(sectors) + " --offset " + std::to_string(sector) + " " +
         shell_quote(image) + " " + std::to_string(kOldSectors / 2) + " >/dev/null";
}

// A file of `kib` KiB of zeros copied into the root of the volume that
// `volume` names to mtools: what a user copied first, which keeps the
// folders made after it past what the new format writes.
std::string filler(const ScratchDir &dir, const std::string &volume, int kib) {
  const std::string local = dir.file("filler.bin");
  return "truncate -s " + std::to_string(kib) + "K " + shell_quote(local) + " && mcopy -i " + shell_quote(volume) +
         " " + shell_quote(local) + " ::/ && rm -f " + shell_quote(local);
}

struct changed_case {
  const char *name;
  bool merged;           // two partitions merged; else one grown
  bool lone_camera;      // merged: the second holds one folder only, of the photos
  bool under_the_table;  // grown: a file whose data the new table covers, moved into a folder
  // 512-byte clusters, and 1 KiB ones after the change (the photos under a
  // camera's short names); else 2 KiB and 4 KiB.
  bool small_clusters = false;
  // The first volume's folders made before its filler, in the clusters the
  // new table takes: only their later clusters, past their files, survive.
  bool first_folders_gone = false;
};

void PrintTo(const changed_case &c, std::ostream *out) { *out << c.name; }

const changed_case kCases[] = {
    {"two_partitions_merged", true, false, false},
    {"merged_over_a_lone_camera_folder", true, true, false},
    {"partition_grown_over_its_old_self", false, false, false},
    {"grown_over_a_file_the_new_table_covers", false, false, true},
    {"merged_512_byte_clusters_first_folders_gone", true, false, false, true, true},
};

class FormattedChangedPartitions : public ::testing::TestWithParam<changed_case> {};

TEST_P(FormattedChangedPartitions, EveryFolderReadWithItsOwnLayout) {
  const changed_case &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mmd", "mmove", "sfdisk", "convert", "tsk_recover", "fls"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is needed to make or read the disk";
  ScratchDir dir;
  const std::string image = dir.file("disk.img");
  const std::string q = shell_quote(image);
  const std::vector<volume_file> camera =
      photos(dir, c.lone_camera ? "Camera" : "DCIM/100CAMERA", 40, c.small_clusters);
  ASSERT_EQ(camera.size(), 40u);
  const std::vector<volume_file> work = files_in("Work", "Spreadsheet of quarter ", ".xlsx", 5, 180, 30000);
  // Each old volume's files, by the sector its partition starts at.
  std::map<u64, std::vector<volume_file>> volumes;
  const volume_file early = {"Music/early.bin", own_bytes(300, 64 << 10)};
  std::string table = "label: dos\\nstart=" + std::to_string(kFirst) + ", size=" + std::to_string(kOldSectors) +
                      ", type=c\\n";
  if (c.merged)
    table += "start=" + std::to_string(kSecond) + ", size=" + std::to_string(kOldSectors) + ", type=c\\n";
  ASSERT_TRUE(run_quiet("(truncate -s " + std::to_string(kDiskMib) + "M " + q + " && printf '" + table +
                        "' | sfdisk -q " + q + ")"));
  const std::string first = mtools_at(image, kFirst);
  const u32 old_sectors = c.small_clusters ? 1 : 4;
  std::string first_format = old_volume(image, kFirst, old_sectors);
  if (c.under_the_table) {
    // The first file of the root lies in the clusters the new table will
    // take; it is moved into a folder made later.
    ASSERT_TRUE(fill_volume(dir, first_format, first, {{"early.bin", early.data}}));
    first_format = "true";
  }
  if (c.first_folders_gone) {
    std::string cmd = "export MTOOLS_SKIP_CHECK=1; " + first_format;
    for (const std::string &folder : card_folders(first_tree()))
      cmd += " && mmd -i " + shell_quote(first) + " " + shell_quote("::/" + folder);
    ASSERT_TRUE(run_with_copies(dir, cmd + " && " + filler(dir, first, 400), "mcopy -m -i", first, "::/",
                                first_tree()));
  } else {
    ASSERT_TRUE(fill_volume(dir, first_format + " && " + filler(dir, first, 2048), first, first_tree()));
  }
  volumes[kFirst] = first_tree();
  if (c.merged) {
    const std::vector<volume_file> second = c.lone_camera ? camera : joined_files({camera, work});
    ASSERT_TRUE(fill_volume(dir, old_volume(image, kSecond, old_sectors), mtools_at(image, kSecond), second));
    volumes[kSecond] = second;
  } else {
    ASSERT_TRUE(fill_volume(dir, "true", first, joined_files({camera, work})));
    for (const volume_file &f : joined_files({camera, work}))
      volumes[kFirst].push_back(f);
  }
  if (c.under_the_table) {
    ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mmove -i " + shell_quote(first) + " ::/early.bin ::/Music/"));
    volumes[kFirst].push_back(early);
  }

  // The second reader, on the old partitions before the change: it writes
  // every file of their folders whole.
  std::map<std::string, std::vector<u8>> oracle;  // path below the top folder -> bytes
  for (const auto &[sector, files] : volumes) {
    const std::string tsk = dir.file("tsk" + std::to_string(sector));
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover -e -o " + std::to_string(sector) + " " +
                          q + " " + shell_quote(tsk)));
    std::map<std::string, std::vector<u8>> written;
    list_files(tsk, "", &written);
    for (const volume_file &f : files) {
      const auto w = written.find("/" + f.path);
      ASSERT_TRUE(w != written.end() && w->second == f.data) << f.path << " as tsk_recover writes it";
      oracle[f.path.substr(f.path.find('/'))] = w->second;
    }
  }

  // The change: one partition from the first one's start to the disk's end,
  // formatted with larger clusters.
  ASSERT_TRUE(run_quiet("((printf 'label: dos\\nstart=" + std::to_string(kFirst) + ", type=c\\n' | sfdisk -q " + q +
                        ") && mkfs.fat -F 32 -s " + (c.small_clusters ? "2" : "8") + " --offset " +
                        std::to_string(kFirst) + " " + q + " " +
                        std::to_string((kDiskMib * 2048 - kFirst) / 2) + ")"));
  const std::vector<u8> bytes = read_file(image);

  rebuild_run run(image, UP_FAT32, kFirst);
  ASSERT_TRUE(run.open);
  fat_formatted_layouts layouts;
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                  nullptr, &layouts),
            0);
  EXPECT_FALSE(layouts.folders_before_partition);
  for (fat_result &r : run.results.items)
    fat_result_select(&r, true);
  copy_tally failures = {};
  const int copied = copy_selected_files(run.disk.get(), &run.partition, &run.reader, &run.results,
                                         run.out.path().c_str(), &failures);
  std::map<std::string, std::vector<u8>> written;
  list_files(run.out.path(), "", &written);

  // Every row written is its own file, byte for byte: the path below its top
  // folder names it.
  for (const auto &[path, data] : written) {
    bool own = false;
    for (const auto &[below, original] : oracle)
      own = own || (path.size() >= below.size() && path.compare(path.size() - below.size(), below.size(), below) == 0 &&
                    data == original);
    EXPECT_TRUE(own) << path << " is not its own bytes";
  }
  // Every file whose folder survives and whose data lies whole on the disk
  // is listed once below it and written; the photos of a folder no proven
  // layout places are not.
  std::multimap<std::string, std::string> rows;  // name -> path
  for (const auto &n : run.names())
    rows.emplace(n.first.substr(n.first.rfind('/') + 1), n.first);
  size_t expected = 0;
  for (const auto &[sector, files] : volumes) {
    for (const volume_file &f : files) {
      const std::string leaf = f.path.substr(f.path.rfind('/') + 1);
      const std::string below = f.path.substr(f.path.find('/'));
      if ((c.lone_camera && f.path.rfind("Camera/", 0) == 0) || (c.first_folders_gone && sector == kFirst)) {
        for (const auto &w : written)
          EXPECT_EQ(w.first.find(leaf), std::string::npos) << w.first << " written from no proven layout";
        continue;
      }
      if (&f == &files.back() && c.under_the_table) {
        // The new table took its clusters: listed, never written.
        ASSERT_TRUE(places_of(bytes, f.data).empty()) << "the new format left " << f.path << " whole";
        EXPECT_EQ(rows.count(leaf), 1u) << f.path;
        continue;
      }
      ASSERT_FALSE(places_of(bytes, f.data).empty()) << f.path << " does not lie whole on the disk";
      expected++;
      EXPECT_EQ(rows.count(leaf), 1u) << f.path;
      if (rows.count(leaf) != 1)
        continue;
      const std::string path = rows.find(leaf)->second;
      EXPECT_TRUE(path.size() >= below.size() && path.compare(path.size() - below.size(), below.size(), below) == 0)
          << path << " for " << f.path;
      EXPECT_TRUE(written.count(path) && written.at(path) == f.data) << path;
    }
  }
  EXPECT_EQ(static_cast<size_t>(copied), expected);
  EXPECT_EQ(failures.failed[COPY_FAILED_OVERWRITTEN], c.under_the_table ? 1 : 0);
  EXPECT_EQ(copy_tally_total(&failures), c.under_the_table ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Disks, FormattedChangedPartitions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<changed_case> &info) { return info.param.name; });

}  // namespace
