// Formatted mode on cards and disks that hold folders of more than one
// format: a folder of many clusters whose later clusters lie after its
// files' data, live folders filled after the format, cards formatted three
// times with three cluster sizes, an old FAT32 under a smaller partition of
// another kind, and a partition made again larger over its old self. On
// each, every file whose folder survives is listed once, at its path below
// its folder, and written with its own bytes; no row is written with another
// file's bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "rebuild_run.h"
#include "recover/fat_rebuild.h"
#include "reformatted_card.h"

namespace {

// Bytes of their own for file `seed`: pattern streams far apart never
// share a run.
std::vector<u8> own_bytes(u64 seed, u64 size) { return pattern_bytes(seed << 36, size); }

// One use of the disk: `cmd` (a format, a new table), then `files` copied
// onto the FAT volume at sector `volume_sector`.
struct disk_use {
  std::string cmd;
  u64 volume_sector;
  std::vector<volume_file> files;
  bool folders_there = false;  // the files' folders were made by an earlier use
};

struct generations_case {
  std::string name;
  std::vector<disk_use> uses;   // in order
  u64 scan_sector;              // where the scanned partition starts
  u64 scan_sectors;             // its length; 0: to the disk's end
  u32 kind;                     // the scanned volume's kind
  std::set<std::string> outside;  // files that lie past the scanned partition's end
};

// `count` files `prefix`NN`ext` in `folder`, of sizes from `min_size` on.
std::vector<volume_file> files_in(const std::string &folder, const std::string &prefix, const std::string &ext,
                                  int count, u64 seed, u64 min_size, u64 spread) {
  std::vector<volume_file> files;
  for (int i = 1; i <= count; i++) {
    char number[8];
    snprintf(number, sizeof(number), count > 99 ? "%03d" : "%02d", i);
    files.push_back({folder + "/" + prefix + number + ext,
                     own_bytes(seed + static_cast<u64>(i), min_size + (static_cast<u64>(i) * 7919) % spread)});
  }
  return files;
}

std::vector<volume_file> reports() {
  std::vector<volume_file> files;
  for (int i = 1; i <= 40; i++) {
    char name[96];
    snprintf(name, sizeof(name), "Documents/Quarterly financial summary %02d (final version).txt", i);
    files.push_back({name, own_bytes(100 + static_cast<u64>(i), 7000 + (static_cast<u64>(i) * 1597) % 58000)});
  }
  return files;
}

std::string mkfs(const std::string &options, const std::string &image) {
  return "mkfs.fat " + options + " " + shell_quote(image) + " >/dev/null";
}

std::string fresh(u64 mib, const std::string &image) {
  return "rm -f " + shell_quote(image) + " && truncate -s " + std::to_string(mib) + "M " + shell_quote(image);
}

// A file of `mib` MiB of zeros copied into the root of the FAT volume that
// `volume` names to mtools: what a user copied first, which keeps the
// folders made after it past the head of the data area.
std::string filler(const ScratchDir &dir, const std::string &volume, int mib, const std::string &name) {
  const std::string local = dir.file(name);
  return "truncate -s " + std::to_string(mib) + "M " + shell_quote(local) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " +
         shell_quote(volume) + " " + shell_quote(local) + " ::/ && rm -f " + shell_quote(local);
}

const char *const kCaseNames[] = {"long_folder_after_its_files",
                                  "live_folder_filled_after_the_format",
                                  "three_uses_4k_2k_1k",
                                  "photos_on_2_then_4_then_8",
                                  "photos_on_2_then_8_then_16",
                                  "old_fat32_under_a_smaller_partition",
                                  "partition_grown_over_its_old_self"};

generations_case make_case(const std::string &name, const ScratchDir &dir, const std::string &image) {
  const std::string at2048 = image + "@@" + std::to_string(2048 * 512);
  const auto card = [&](const char *options, int mib, const std::string &filler_name) {
    return mkfs(options, image) + " && " + filler(dir, image, mib, filler_name);
  };
  generations_case c = {name, {}, 0, 0, UP_FAT32, {}};
  if (name == kCaseNames[0]) {
    // A folder of forty long names, its later clusters each after the data
    // of the files before it, read with the old layout; new photos on the
    // new one.
    c.uses = {{fresh(320, image) + " && " + card("-F 32 -s 8", 40, "filler.bin"), 0, {}},
              {"true", 0, joined_files({reports(), files_in("Photos", "IMG_", ".jpg", 3, 200, 300000, 400000)})},
              {mkfs("-F 32 -s 2", image), 0, files_in("DCIM/100CANON", "CAN_", ".jpg", 2, 300, 200000, 100000)}};
  } else if (name == kCaseNames[1]) {
    // The same old folder, and a live folder of 300 notes filled after the
    // format: its later clusters are its own, on the new layout.
    c.uses = {{fresh(320, image) + " && " + card("-F 32 -s 8", 40, "filler.bin"), 0, {}},
              {"true", 0, joined_files({reports(), files_in("Photos", "IMG_", ".jpg", 3, 200, 300000, 400000)})},
              {mkfs("-F 32 -s 2", image), 0, files_in("Notes", "Meeting note ", ".txt", 300, 400, 300, 2500)}};
  } else if (name == kCaseNames[2]) {
    // A card used three times: 4 KiB, 2 KiB, then 1 KiB clusters.
    c.uses = {{fresh(320, image) + " && " + card("-F 32 -s 8", 40, "filler.bin"), 0, {}},
              {"true", 0, joined_files({reports(), files_in("Photos", "PHO_", ".jpg", 3, 250, 300000, 400000)})},
              {card("-F 32 -s 4", 20, "filler2.bin"), 0, {}},
              {"true", 0, files_in("DCIM/100CANON", "IMG_", ".jpg", 10, 500, 100000, 300000)},
              {mkfs("-F 32 -s 2", image), 0, files_in("DCIM/100CANON", "NEW_", ".jpg", 3, 600, 100000, 100000)}};
  } else if (name == kCaseNames[3] || name == kCaseNames[4]) {
    // Three formats, photos on the first two: the oldest generation's
    // folders agree on their own layout, the middle's on theirs.
    const bool wide = name == kCaseNames[4];
    c.uses = {{fresh(320, image) + " && " + card("-F 32 -s 2", 40, "filler.bin"), 0, {}},
              {"true", 0, files_in("DCIM/100CANON", "OLD_", ".jpg", 10, 700, 100000, 300000)},
              {card(wide ? "-F 32 -s 8" : "-F 32 -s 4", 20, "filler2.bin"), 0, {}},
              {"true", 0, files_in("DCIM/101CANON", "MID_", ".jpg", 10, 800, 100000, 300000)},
              {mkfs(wide ? "-F 32 -s 16" : "-F 32 -s 8", image), 0, {}}};
  } else if (name == kCaseNames[5]) {
    // One FAT32 over a disk of 512 MiB, partitioned again into 250 MiB and
    // the rest, the first partition formatted FAT16: the old volume's
    // folders inside it name files past 65,535 clusters, past its end.
    c.uses = {{fresh(512, image) + " && echo 'start=2048, type=c' | sfdisk -q " + shell_quote(image) +
                   " && mkfs.fat -F 32 -s 8 --offset 2048 " + shell_quote(image) + " 523264 >/dev/null && " +
                   filler(dir, at2048, 10, "filler3.bin"),
               2048,
               {}},
              {"true", 2048,
               joined_files({files_in("Office", "Budget ", ".xlsx", 6, 1100, 20000, 60000),
                             files_in("Photos", "IMG_", ".jpg", 4, 1150, 50000, 60000)})},
              {filler(dir, at2048, 250, "archive.bin"), 2048, files_in("Office", "Sales ", ".xlsx", 3, 1300, 20000, 60000),
               true},
              {"printf 'start=2048, size=512000, type=6\\nstart=514048, type=c\\n' | sfdisk -q " + shell_quote(image) +
                   " && mkfs.fat -F 16 --offset 2048 " + shell_quote(image) + " 256000 >/dev/null",
               2048,
               {}}};
    c.scan_sector = 2048;
    c.scan_sectors = 512000;
    c.kind = UP_FAT16;
    c.outside = {"Office/Sales 01.xlsx", "Office/Sales 02.xlsx", "Office/Sales 03.xlsx"};
  } else if (name == kCaseNames[6]) {
    // A FAT32 of 240 MiB at sector 2048, the disk partitioned again as one
    // partition from the same sector over the whole disk and formatted.
    c.uses = {{fresh(512, image) + " && echo 'start=2048, size=491520, type=c' | sfdisk -q " + shell_quote(image) +
                   " && mkfs.fat -F 32 -s 1 --offset 2048 " + shell_quote(image) + " 245760 >/dev/null 2>&1 && " +
                   filler(dir, at2048, 20, "filler2.bin"),
               2048,
               {}},
              {"true", 2048,
               joined_files({files_in("Reports", "Report ", ".pdf", 8, 1400, 20000, 60000),
                             files_in("Pictures", "PIC_", ".jpg", 8, 1500, 50000, 60000)})},
              {"echo 'start=2048, type=c' | sfdisk -q " + shell_quote(image) + " && mkfs.fat -F 32 -s 8 --offset 2048 " +
                   shell_quote(image) + " 523264 >/dev/null",
               2048,
               {}}};
    c.scan_sector = 2048;
  }
  return c;
}

class FormattedFolderGenerations : public ::testing::TestWithParam<const char *> {};

// Each use is made in turn, then formatted mode runs over the scanned
// partition and every row is written below the output folder.
TEST_P(FormattedFolderGenerations, EveryIntactFileListedOnceWithItsOwnBytes) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mmd") || !have_tool("sfdisk"))
    GTEST_SKIP() << "mkfs.fat, mtools and sfdisk are needed to make the disks";
  ScratchDir dir;
  const std::string image = dir.file("disk.img");
  {
    const generations_case c = make_case(GetParam(), dir, image);
    std::vector<volume_file> written;
    for (const disk_use &use : c.uses) {
      const std::string volume = image + (use.volume_sector != 0 ? "@@" + std::to_string(use.volume_sector * 512) : "");
      ASSERT_TRUE(use.folders_there ? run_with_copies(dir, "export MTOOLS_SKIP_CHECK=1; " + use.cmd, "mcopy -m -i",
                                                      volume, "::/", use.files)
                                    : fill_volume(dir, use.cmd, volume, use.files));
      for (const volume_file &f : use.files)
        written.push_back(f);
    }
    // What the test expects lies whole on the disk.
    const std::vector<u8> bytes = read_file(image);
    std::vector<const volume_file *> expected;
    for (const volume_file &f : written) {
      if (c.outside.count(f.path) != 0)
        continue;
      ASSERT_FALSE(places_of(bytes, f.data).empty()) << f.path << " does not lie whole on the disk";
      expected.push_back(&f);
    }
    rebuild_run run(image, c.kind, c.scan_sector);
    if (c.scan_sectors != 0)
      run.partition.part_size = c.scan_sectors * 512;
    ASSERT_TRUE(run.open);
    fat_formatted_layouts layouts;
    ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results,
                                    run.temp.path().c_str(), nullptr, &layouts),
              0);
    // Every old volume here began where the scanned partition does.
    EXPECT_FALSE(layouts.folders_before_partition);
    run.copy_all();
    std::multimap<std::string, std::string> rows;  // name -> path
    for (const auto &n : run.names())
      rows.emplace(n.first.substr(n.first.rfind('/') + 1), n.first);
    for (const volume_file *f : expected) {
      const std::string leaf = f->path.substr(f->path.rfind('/') + 1);
      const std::string below = f->path.substr(f->path.find('/'));  // below its top folder
      EXPECT_EQ(rows.count(leaf), 1u) << f->path;
      if (rows.count(leaf) != 1)
        continue;
      const std::string path = rows.find(leaf)->second;
      EXPECT_EQ(path.compare(path.size() - below.size(), below.size(), below), 0) << path << " for " << f->path;
      EXPECT_TRUE(run.copied(path) == f->data) << path;
    }
    // No row is written with another file's bytes, nor lists a file twice.
    std::map<std::string, const volume_file *> by_leaf;
    for (const volume_file &f : written)
      by_leaf[f.path.substr(f.path.rfind('/') + 1)] = &f;
    for (const auto &[leaf, path] : rows) {
      const auto own = by_leaf.find(leaf);
      const volume_file *file = own != by_leaf.end() ? own->second : nullptr;
      const std::vector<u8> copied = run.copied(path);
      if (copied.empty())
        continue;
      for (const volume_file &f : written) {
        if (file != &f) {
          EXPECT_FALSE(copied == f.data) << path << " holds " << f.path;
        }
      }
      // A file past the partition's end cannot be read from it.
      if (file != nullptr && c.outside.count(file->path) != 0)
        ADD_FAILURE() << path << " was written, though its data lies past the partition";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, FormattedFolderGenerations, ::testing::ValuesIn(kCaseNames),
                         [](const ::testing::TestParamInfo<const char *> &info) { return info.param; });

}  // namespace
