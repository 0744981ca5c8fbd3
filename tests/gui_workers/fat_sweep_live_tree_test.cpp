// The deleted-files scan of FAT32 volumes of small clusters whose live
// folders lie among the clusters the directory sweep reads: no cluster of a
// live folder is taken for a piece of a deleted one, no entry that is not
// deleted is listed as deleted, what a swept folder lists names clusters of
// the volume, and a deleted folder whose long names run across its
// clusters is read whole. Volumes made by mkfs.fat and mtools, damaged with
// dd where a case needs it; checked against fls reading the same image.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "recover_rebuild/sleuthkit_listing.h"
#include "workers_support.h"

namespace {

using FatSweepLiveTree = WorkerTest;

const char kMkfs[] = "-F 32 -s 1";

std::string leaf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

std::string mtools(const std::string &command) { return "export MTOOLS_SKIP_CHECK=1; " + command; }

// A FAT32 image of 512-byte sectors as its boot sector lays it out.
struct fat32_image {
  std::vector<u8> bytes;
  u64 fat = 0;
  u64 data = 0;
  u32 cluster_size = 0;
  u32 last_cluster = 0;
  u32 root = 0;

  explicit fat32_image(const std::string &path) : bytes(read_file(path)) {
    if (bytes.size() < 512 || get_le16(&bytes[11]) != 512)
      return;
    fat = static_cast<u64>(get_le16(&bytes[14])) * 512;
    data = fat + static_cast<u64>(bytes[16]) * get_le32(&bytes[36]) * 512;
    cluster_size = bytes[13] * 512u;
    last_cluster = static_cast<u32>((get_le32(&bytes[32]) * 512ULL - data) / cluster_size + 1);
    root = get_le32(&bytes[44]);
  }
  u64 at(u32 cluster) const { return data + static_cast<u64>(cluster - 2) * cluster_size; }
  std::vector<u32> chain(u32 first) const {
    std::vector<u32> out;
    for (u32 c = first; c >= 2 && c <= last_cluster && out.size() <= last_cluster;
         c = get_le32(&bytes[fat + 4ULL * c]) & 0x0FFFFFFF)
      out.push_back(c);
    return out;
  }
  // Disk offsets of the short entries of the cluster (no long-name part,
  // no "." or "..").
  std::vector<u64> short_entries(u32 cluster) const {
    std::vector<u64> out;
    for (u64 e = at(cluster); e < at(cluster) + cluster_size && bytes[e] != 0; e += 32)
      if (bytes[e + 11] != 0x0F && bytes[e] != '.')
        out.push_back(e);
    return out;
  }
  // The short entry named `name11` in the folder whose first cluster is
  // `folder`; 0 when there is none.
  u64 entry(u32 folder, const std::string &name11) const {
    for (u32 c : chain(folder))
      for (u64 e : short_entries(c))
        if (std::string(bytes.begin() + static_cast<long>(e), bytes.begin() + static_cast<long>(e) + 11) == name11)
          return e;
    return 0;
  }
  static u32 first_cluster(const u8 *e) { return static_cast<u32>(get_le16(e + 20)) << 16 | get_le16(e + 26); }
  std::string short_name(u64 e) const {
    std::string base(bytes.begin() + static_cast<long>(e), bytes.begin() + static_cast<long>(e) + 8);
    std::string ext(bytes.begin() + static_cast<long>(e) + 8, bytes.begin() + static_cast<long>(e) + 11);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    return ext.empty() ? base : base + "." + ext;
  }
};

// Writes `bytes` over the image at `offset`, as dd does.
bool patch(const ScratchDir &dir, const std::string &image, u64 offset, const std::vector<u8> &bytes) {
  const std::string piece = dir.file("patch.bin");
  return write_file(piece, bytes) && run_quiet("dd if=" + shell_quote(piece) + " of=" + shell_quote(image) +
                                               " bs=1 seek=" + std::to_string(offset) + " conv=notrunc status=none");
}

// Long name -> 8.3 alias of the files of a folder, as mdir shows them.
std::map<std::string, std::string> aliases(const std::string &image, const std::string &folder) {
  std::map<std::string, std::string> out;
  const std::string text = pipe_output(mtools("mdir -i " + shell_quote(image) + " " + shell_quote("::/" + folder)));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':', 12);
    if (line.size() < 13 || colon == std::string::npos || line.size() <= colon + 5 || line[0] == ' ')
      continue;
    std::string base = line.substr(0, 8);
    std::string ext = line.substr(9, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    out[line.substr(colon + 5)] = ext.empty() ? base : base + "." + ext;
  }
  return out;
}

std::string long_name(const char *kind, int number) {
  return std::string(kind) + " file number " + std::to_string(number) + " with a long name.bin";
}

// What a case expects the scan to list: exactly these files, each once,
// written byte for byte, under one of its names (its long name, or where a
// folder's pieces cannot be joined and its long name is cut, its 8.3 alias,
// whose first byte a deleted entry lost).
struct expected_row {
  std::string path;  // the whole path when the folder is known, else ""
  std::string name;
  std::string alias;
  std::vector<u8> data;
};

struct made_volume {
  std::vector<expected_row> rows;
  std::vector<std::string> absent;  // names that no row may carry
  bool fls_agrees = true;           // fls lists exactly the deleted rows
};

// Folders Live and Gone, 40 files of long names copied into each by turns,
// so that each folder's clusters lie scattered among the other's; then Gone
// deleted whole.
bool scattered_folders(const ScratchDir &dir, const std::string &image, made_volume *made) {
  std::vector<volume_file> files;
  for (int i = 1; i <= 40; i++) {
    files.push_back({"Live/" + long_name("live", i), pattern_bytes(1000 + i, 1000 + 37 * i)});
    files.push_back({"Gone/" + long_name("gone", i), pattern_bytes(2000 + i, 1200 + 41 * i)});
  }
  if (!make_fat_volume(dir, image, kMkfs, 200 * 1024, {"Live", "Gone"}, files))
    return false;
  const std::map<std::string, std::string> gone = aliases(image, "Gone");
  for (const volume_file &f : files) {
    if (f.path.rfind("Live/", 0) == 0) {
      made->absent.push_back(leaf(f.path));
      continue;
    }
    if (gone.count(leaf(f.path)) == 0)
      return false;
    made->rows.push_back({"", leaf(f.path), gone.at(leaf(f.path)), f.data});
  }
  for (const auto &a : aliases(image, "Live"))
    made->absent.push_back(a.second);
  return run_quiet(mtools("mdeltree -i " + shell_quote(image) + " ::/Gone"));
}

// A live folder of 24 files of long names, one of whose clusters (its
// third) holds an entry the sweep's validity check refuses: a bit flipped
// in a file's attributes. With `delete_last` the last file, which lies past
// that cluster, is deleted.
bool live_folder_with_odd_cluster(const ScratchDir &dir, const std::string &image, made_volume *made,
                                  bool delete_last) {
  std::vector<volume_file> files;
  for (int i = 1; i <= 24; i++)
    files.push_back({"Live/" + long_name("live", i), pattern_bytes(3000 + i, 800 + 53 * i)});
  if (!make_fat_volume(dir, image, kMkfs, 34 * 1024, {"Live"}, files))
    return false;
  for (const auto &a : aliases(image, "Live")) {
    made->absent.push_back(a.first);
    made->absent.push_back(a.second);
  }
  fat32_image fat(image);
  const u64 live = fat.entry(fat.root, "LIVE       ");
  if (live == 0)
    return false;
  const std::vector<u32> chain = fat.chain(fat32_image::first_cluster(&fat.bytes[live]));
  if (chain.size() < 5)
    return false;
  const std::vector<u64> odd = fat.short_entries(chain[2]);
  if (odd.empty() || !patch(dir, image, odd[0] + 11, {static_cast<u8>(fat.bytes[odd[0] + 11] | 0x80)}))
    return false;
  if (!delete_last)
    return true;
  const std::string last = "Live/" + long_name("live", 24);
  made->absent.erase(std::find(made->absent.begin(), made->absent.end(), leaf(last)));
  made->rows.push_back({"/" + last, leaf(last), "", files.back().data});
  return run_quiet(mtools("mdel -i " + shell_quote(image) + " " + shell_quote("::/" + last)));
}

// A folder OLD of 40 files deleted by a writer that marked its entry and
// left its chain, so that the sweep finds it whole; one entry of its second
// cluster names a cluster past the volume's end. What the folder lists
// ends before that cluster: its first cluster's files.
bool swept_folder_past_the_end(const ScratchDir &dir, const std::string &image, made_volume *made) {
  std::vector<volume_file> files;
  for (int i = 0; i < 40; i++)
    files.push_back({"OLD/F" + std::to_string(100 + i) + ".TXT", pattern_bytes(4000 + i, 700 + 31 * i)});
  if (!make_fat_volume(dir, image, kMkfs, 34 * 1024, {"OLD"}, files))
    return false;
  fat32_image fat(image);
  const u64 old = fat.entry(fat.root, "OLD        ");
  if (old == 0)
    return false;
  const std::vector<u32> chain = fat.chain(fat32_image::first_cluster(&fat.bytes[old]));
  if (chain.size() < 3)
    return false;
  for (u64 e : fat.short_entries(chain[0]))
    for (const volume_file &f : files)
      if (leaf(f.path) == fat.short_name(e))
        made->rows.push_back({"/_LD/" + leaf(f.path), leaf(f.path), "", f.data});
  const u64 far = fat.short_entries(chain[1]).at(0);
  made->absent.push_back(fat.short_name(far));
  const u32 past = fat.last_cluster + 16;
  std::vector<u8> cluster_fields(8, 0);
  put_le16(&cluster_fields[0], static_cast<u16>(past >> 16));
  put_le16(&cluster_fields[6], static_cast<u16>(past));
  // fls passes over a deleted folder whose clusters are still allocated.
  made->fls_agrees = false;
  return patch(dir, image, old, {0xE5}) && patch(dir, image, far + 20, cluster_fields);
}

// A folder OLD of 15 files, each deleted, then the folder deleted by a
// writer that marked its entry and left its chain: its second cluster holds
// one entry, of a file the folder's own listing already lists.
bool deleted_folder_ending_in_one_entry(const ScratchDir &dir, const std::string &image, made_volume *made) {
  std::vector<volume_file> files;
  std::string del = "mdel -i " + shell_quote(image);
  for (int i = 0; i < 15; i++) {
    files.push_back({"OLD/F" + std::to_string(100 + i) + ".TXT", pattern_bytes(5000 + i, 900 + 17 * i)});
    del += " " + shell_quote("::/" + files.back().path);
  }
  if (!make_fat_volume(dir, image, kMkfs, 34 * 1024, {"OLD"}, files) || !run_quiet(mtools(del)))
    return false;
  fat32_image fat(image);
  const u64 old = fat.entry(fat.root, "OLD        ");
  if (old == 0 || fat.chain(fat32_image::first_cluster(&fat.bytes[old])).size() != 2)
    return false;
  for (const volume_file &f : files)
    made->rows.push_back({"/_LD/_" + leaf(f.path).substr(1), leaf(f.path), "", f.data});
  // fls passes over a deleted folder whose clusters are still allocated.
  made->fls_agrees = false;
  return patch(dir, image, old, {0xE5});
}

// A folder Photos of a name of three entries and 40 photos of names of two,
// their entries written first, so that every cluster of the folder ends
// inside a long name and its next cluster begins with the rest of that
// name and its short entry; a live folder Keep made right after it lies
// between its first two clusters.
// Photos is then deleted whole: its chain is gone, and the next free
// cluster after each of its clusters is its next one.
bool deleted_folder_cut_inside_long_names(const ScratchDir &dir, const std::string &image, made_volume *made,
                                          const std::string &options, u64 kib) {
  const std::vector<volume_file> files = numbered_photos("Photos", 6000);
  if (!make_fat_volume_entries_first(dir, image, options, kib, {"Photos", "Keep"}, files))
    return false;
  if (!run_with_copies(dir, "export MTOOLS_SKIP_CHECK=1", "mcopy -i", image, "::/",
                       {{"Keep/Kept notes.txt", pattern_bytes(6100, 700)}}))
    return false;
  fat32_image fat(image);
  const u64 photos = fat.entry(fat.root, "PHOTOS     ");
  if (photos == 0)
    return false;
  // The volume as the case needs it: Keep between the first two clusters
  // of Photos, each cluster of Photos but its last ending in a long-name
  // part.
  const std::vector<u32> chain = fat.chain(fat32_image::first_cluster(&fat.bytes[photos]));
  if (chain.size() < 2 || chain[1] != chain[0] + 2)
    return false;
  for (size_t i = 0; i + 1 < chain.size(); i++)
    if (fat.bytes[fat.at(chain[i]) + fat.cluster_size - 32 + 11] != 0x0F)
      return false;
  for (const volume_file &f : files)
    made->rows.push_back({"/" + f.path, leaf(f.path), "", f.data});
  made->absent.push_back("Kept notes.txt");
  return run_quiet(mtools("mdeltree -i " + shell_quote(image) + " ::/Photos"));
}

struct live_tree_case {
  const char *name;
  bool (*make)(const ScratchDir &dir, const std::string &image, made_volume *made);
};

const live_tree_case kCases[] = {
    {"scattered folders, one deleted", scattered_folders},
    {"live folder with an odd cluster, nothing deleted",
     [](const ScratchDir &dir, const std::string &image, made_volume *made) {
       return live_folder_with_odd_cluster(dir, image, made, false);
     }},
    {"live folder with an odd cluster, a file past it deleted",
     [](const ScratchDir &dir, const std::string &image, made_volume *made) {
       return live_folder_with_odd_cluster(dir, image, made, true);
     }},
    {"swept folder naming a cluster past the end", swept_folder_past_the_end},
    {"deleted folder whose last cluster holds one entry", deleted_folder_ending_in_one_entry},
    {"deleted folder cut inside long names, 512-byte clusters",
     [](const ScratchDir &dir, const std::string &image, made_volume *made) {
       return deleted_folder_cut_inside_long_names(dir, image, made, kMkfs, 34 * 1024);
     }},
    {"deleted folder cut inside long names, 2 KiB clusters",
     [](const ScratchDir &dir, const std::string &image, made_volume *made) {
       return deleted_folder_cut_inside_long_names(dir, image, made, "-F 32 -s 4", 140 * 1024);
     }},
};

TEST_F(FatSweepLiveTree, ListsOnlyDeletedFilesOfTheVolume) {
  for (const char *tool : {"mkfs.fat", "mcopy", "fls", "dd"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " missing";
  int target_number = 0;
  for (const live_tree_case &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string image = scratch_.file("volume.img");
    unlink(image.c_str());
    made_volume made;
    ASSERT_TRUE(c.make(scratch_, image, &made));
    if (made.fls_agrees) {
      size_t fls_deleted = 0;
      for (const fls_file &f : fls_files(image))
        fls_deleted += f.deleted ? 1 : 0;
      EXPECT_EQ(fls_deleted, made.rows.size()) << "fls";
    }
    chooseDisk(faultyDisk(image, {}), UP_FAT32, c.name, recovery_mode::deleted_files);
    const scan_outcome outcome = scanToEnd();
    EXPECT_EQ(outcome.status, made.rows.empty() ? scan_status::nothing_found : scan_status::found);
    const std::vector<std::string> rows = fatResults();
    EXPECT_EQ(outcome.found, rows.size());
    for (const std::string &row : rows)
      for (const std::string &name : made.absent)
        EXPECT_NE(leaf(row), name) << row;
    selectAll();
    const std::string target = scratch_.file("out" + std::to_string(target_number++));
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(recoverInto(target), static_cast<int>(rows.size())) << "every row written whole";
    const std::map<std::string, std::vector<u8>> written = filesBelow(target);
    EXPECT_EQ(written.size(), rows.size());
    // Each expected file once, by its content, under one of its names.
    std::multiset<size_t> matched;
    for (const auto &w : written) {
      size_t found = made.rows.size();
      for (size_t i = 0; i < made.rows.size() && found == made.rows.size(); i++)
        if (made.rows[i].data == w.second)
          found = i;
      if (found == made.rows.size()) {
        ADD_FAILURE() << w.first << " is no deleted file of the volume";
        continue;
      }
      matched.insert(found);
      const expected_row &r = made.rows[found];
      if (!r.path.empty()) {
        EXPECT_EQ(w.first, r.path);
      } else {
        const std::string name = leaf(w.first);
        const bool alias = !r.alias.empty() && name.size() == r.alias.size() && name.substr(1) == r.alias.substr(1) &&
                           (name[0] == '_' || name[0] == r.alias[0]);
        EXPECT_TRUE(name == r.name || alias) << w.first << " written for " << r.name;
      }
    }
    for (size_t i = 0; i < made.rows.size(); i++)
      EXPECT_EQ(matched.count(i), 1u) << made.rows[i].name;
  }
}

}  // namespace
