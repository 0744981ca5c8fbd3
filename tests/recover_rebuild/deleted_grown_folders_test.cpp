// Deleted folders that grew while they were filled: each later cluster of
// the folder was taken after the data of the files written before it, and
// once the folder is deleted no chain leads there. The deleted-files scan
// lists every file of such a folder once, at its path, with its long name,
// and writes its own bytes: an exFAT folder written through the FUSE
// driver, a FAT12 floppy's folder whose second cluster holds one file, and
// a FAT32 folder of many 512-byte clusters whose long names cross their
// boundaries. The search passes over the data of the files the folder
// names: the first file of some folders is a piece of a volume image whose
// clusters begin with deleted entries, as a folder's next cluster would.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "exfat_mount.h"
#include "loop_mounts.h"
#include "recover/fat_rebuild.h"
#include "rebuild_run.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"

namespace {

enum class maker { exfat_fuse, fusefat, mtools };

struct grown_case {
  const char *name;
  maker by;
  const char *mkfs;  // the command that makes the volume, the image's name last
  u64 kib;
  u32 kind;
  const char *folder;  // where the files go, below the deleted top folder
  const char *top;     // the folder deleted with all below it
  int files;
  u64 size;  // of the first file; each next one is 37 bytes longer
  // The files' names, "NN" their number from 01 on.
  const char *pattern;
  // The top folder cannot be found any more (a file written after the
  // delete took its first cluster: `filler`; or its writer ended the root
  // at its entry): the folder's place is not known, its files are listed
  // together in one folder.
  bool place_lost;
  bool filler;
  // The first file's clusters each begin with the deleted entries a
  // volume's writer left in its root folder (a piece of a volume image
  // kept as a file), naming data past the folder's.
  bool image_piece = false;
};

const grown_case kCases[] = {
    {"exfat_fuse_4k_clusters", maker::exfat_fuse, "mkfs.exfat -c 4K", 65536, UP_EXFAT, "D", "D", 60, 5000,
     "FILENN.TXT", false, false},
    // Sets of four entries, 32 to a cluster: the folder's later clusters
    // start with a whole set.
    {"exfat_fuse_sets_end_at_clusters", maker::exfat_fuse, "mkfs.exfat -c 4K", 65536, UP_EXFAT, "Photos 2024",
     "Photos 2024", 70, 3000, "Holiday photo number NN.bin", false, false},
    {"exfat_fuse_first_file_an_image_piece", maker::exfat_fuse, "mkfs.exfat -c 4K", 65536, UP_EXFAT, "Photos 2024",
     "Photos 2024", 70, 3000, "Holiday photo number NN.bin", false, false, true},
    {"mtools_FAT12_floppy", maker::mtools, "mformat -f 1440 -C -i", 1440, UP_FAT12, "Holiday", "Holiday", 15, 700,
     "FILENN.TXT", false, false},
    {"mtools_FAT12_floppy_parent_reused", maker::mtools, "mformat -f 1440 -C -i", 1440, UP_FAT12, "Holiday/Trip",
     "Holiday", 15, 700, "FILENN.TXT", true, true},
    {"mtools_FAT12_floppy_first_file_an_image_piece", maker::mtools, "mformat -f 1440 -C -i", 1440, UP_FAT12,
     "Holiday", "Holiday", 15, 700, "FILENN.TXT", false, false, true},
    {"mtools_FAT32_512_byte_clusters", maker::mtools, "mkfs.fat -F 32 -s 1 -C", 262144, UP_FAT32,
     "Projects/Client files 2023", "Projects", 40, 900, "Quarterly report number NN of the finance team (final).txt",
     false, false},
    {"fusefat_FAT32_512_byte_clusters", maker::fusefat, "mkfs.fat -F 32 -s 1 -C", 262144, UP_FAT32,
     "Projects/Client files 2023", "Projects", 40, 900, "Quarterly report number NN of the finance team (final).txt",
     true, false},
};

void PrintTo(const grown_case &c, std::ostream *os) { *os << c.name; }

std::string file_name(const grown_case &c, int i) {
  std::string name = c.pattern;
  return name.replace(name.find("NN"), 2, (i + 1 < 10 ? "0" : "") + std::to_string(i + 1));
}

// As the deleted-files scan names it: a deleted short name without a long
// one has lost its first letter.
std::string listed_name(const grown_case &c, int i) {
  const std::string name = file_name(c, i);
  const bool short_name = name.size() <= 12 && name.find_first_of("abcdefghijklmnopqrstuvwxyz ") == std::string::npos;
  return c.by == maker::mtools && short_name ? "_" + name.substr(1) : name;
}

// The file's bytes; the first one's, where it is a piece of a volume
// image, `piece` over again.
std::vector<u8> data_of(const grown_case &c, int i, const std::vector<u8> &piece) {
  const u64 size = c.size + 37 * i;
  if (i > 0 || !c.image_piece)
    return pattern_bytes(7919 * (i + 1), size);
  std::vector<u8> bytes;
  while (!piece.empty() && bytes.size() < size)
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  bytes.resize(size);
  return bytes;
}

// A cluster's worth of a volume of the case's kind, made by the same
// writer: its root folder from the entries of a file deleted there on,
// the file written past a filler of most of the volume, so that they name
// data past the case's folder's. Empty when it cannot be made here.
std::vector<u8> image_piece(const ScratchDir &dir, const grown_case &c, u32 cluster_size) {
  const std::string image = dir.file("piece.img");
  const std::string q = shell_quote(image);
  const std::vector<u8> filler = pattern_bytes(1, c.kib * 1024 * 2 / 3);
  const std::vector<u8> file = pattern_bytes(2, 600);
  if (c.by == maker::exfat_fuse) {
    if (!run_quiet("truncate -s " + std::to_string(c.kib) + "K " + q + " && " + c.mkfs + " " + q))
      return {};
    const std::string mnt = dir.file("piece_mnt");
    LoopMount mount(image, mnt);
    if (!mount.ok() || !write_file(mnt + "/filler.bin", filler) || !write_file(mnt + "/piece.bin", file) ||
        unlink((mnt + "/piece.bin").c_str()) != 0 || !mount.release())
      return {};
  } else {
    const std::string local = dir.file("piece_src");
    const std::string big = dir.file("piece_filler");
    if (!write_file(local, file) || !write_file(big, filler) ||
        !run_quiet("export MTOOLS_SKIP_CHECK=1; " + std::string(c.mkfs) + " " + q + " :: && mcopy -i " + q + " " +
                   shell_quote(big) + " ::/FILLER.BIN && mcopy -i " + q + " " + shell_quote(local) +
                   " ::/PIECE.BIN && mdel -i " + q + " ::/PIECE.BIN"))
      return {};
  }
  const std::vector<u8> bytes = read_file(image);
  if (bytes.size() < 512)
    return {};
  const u8 *boot = bytes.data();
  u64 root = 0, root_size = 0;
  u8 deleted = 0xE5;
  if (c.kind == UP_EXFAT) {
    const u32 shift = boot[108] + boot[109];
    root = (u64{get_le32(boot + 88)} << boot[108]) + ((u64{get_le32(boot + 96)} - 2) << shift);
    root_size = u64{1} << shift;
    deleted = 0x05;
  } else {
    root = (get_le16(boot + 14) + u64{boot[16]} * get_le16(boot + 22)) * get_le16(boot + 11);
    root_size = u64{get_le16(boot + 17)} * 32;
  }
  for (u64 at = root; at + 32 <= root + root_size && at + 32 <= bytes.size(); at += 32)
    if (bytes[at] == deleted) {
      const u64 end = std::min<u64>(at + cluster_size, bytes.size());
      std::vector<u8> piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(end));
      piece.resize(cluster_size);
      return piece;
    }
  return {};
}

// Makes the volume, fills the folder one file at a time and deletes the top
// folder; "" when done, else why it could not be done here.
std::string make_volume(const ScratchDir &dir, const grown_case &c, const std::string &image,
                        const std::vector<u8> &piece) {
  const std::string q = shell_quote(image);
  if (c.by == maker::exfat_fuse) {
    if (!have_tool("mkfs.exfat"))
      return "mkfs.exfat is not installed";
    if (!run_quiet("truncate -s " + std::to_string(c.kib) + "K " + q + " && " + c.mkfs + " " + q))
      return "mkfs.exfat failed";
    const std::string mnt = dir.file("mnt");
    LoopMount mount(image, mnt);
    if (!mount.ok())
      return "exfat-fuse on a loop device is not available here (root, /dev/fuse)";
    if (mkdir((mnt + "/" + c.folder).c_str(), 0755) != 0)
      return "mkdir failed";
    for (int i = 0; i < c.files; i++)
      if (!write_file(mnt + "/" + c.folder + "/" + file_name(c, i), data_of(c, i, piece)))
        return "write failed";
    if (!run_quiet("rm -rf " + shell_quote(mnt + "/" + c.top)) || !mount.release())
      return "delete or unmount failed";
    return "";
  }
  if (c.by == maker::fusefat) {
    const std::string why = LoopMounts::fusefat_missing();
    if (!why.empty())
      return why;
    if (!run_quiet(std::string(c.mkfs) + " " + q + " " + std::to_string(c.kib)))
      return "mkfs.fat failed";
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    if (!mounts.mount_fusefat(image, mnt))
      return "the loop device or the fusefat mount is refused here";
    if (mkdir((mnt + "/" + c.top).c_str(), 0755) != 0 || mkdir((mnt + "/" + c.folder).c_str(), 0755) != 0)
      return "mkdir failed";
    for (int i = 0; i < c.files; i++)
      if (!write_file(mnt + "/" + c.folder + "/" + file_name(c, i), data_of(c, i, piece)))
        return "write failed";
    return run_quiet("rm -rf " + shell_quote(mnt + "/" + c.top)) ? "" : "rm failed";
  }
  for (const char *tool : {"mkfs.fat", "mformat", "mcopy", "mdeltree"})
    if (!have_tool(tool))
      return std::string(tool) + " is not installed";
  const std::string make = c.kind == UP_FAT12 ? std::string(c.mkfs) + " " + q + " ::"
                                              : std::string(c.mkfs) + " " + q + " " + std::to_string(c.kib);
  if (!run_quiet(make))
    return "making the volume failed";
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; true";
  std::string path;
  for (const std::string &part : {std::string(c.top), std::string(c.folder)})
    if (path != "/" + part) {
      path = "/" + part;
      cmd += " && mmd -i " + q + " " + shell_quote("::" + path);
    }
  for (int i = 0; i < c.files; i++) {
    const std::string local = dir.file("src" + std::to_string(i));
    if (!write_file(local, data_of(c, i, piece)))
      return "write failed";
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " +
           shell_quote("::/" + std::string(c.folder) + "/" + file_name(c, i));
  }
  cmd += " && mdeltree -i " + q + " " + shell_quote("::/" + std::string(c.top));
  if (c.filler) {
    const std::string filler = dir.file("filler");
    if (!write_file(filler, pattern_bytes(1, 512)))
      return "write failed";
    cmd += " && mcopy -i " + q + " " + shell_quote(filler) + " ::/FILLER.BIN";
  }
  return run_quiet("(" + cmd + ")") ? "" : "mtools failed";
}

class DeletedGrownFolders : public ::testing::TestWithParam<grown_case> {};

TEST_P(DeletedGrownFolders, EveryFileListedOnceAtItsPathWithItsBytes) {
  const grown_case c = GetParam();
  ScratchDir dir;
  const std::string image = dir.file("volume.img");
  std::vector<u8> piece;
  if (c.image_piece) {
    piece = image_piece(dir, c, c.kind == UP_EXFAT ? 4096 : 512);
    if (piece.empty())
      GTEST_SKIP() << "the piece of a volume image cannot be made here";
  }
  const std::string skip = make_volume(dir, c, image, piece);
  if (!skip.empty())
    GTEST_SKIP() << skip;

  rebuild_run run(image, c.kind);
  ASSERT_TRUE(run.open);
  ASSERT_GE(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::map<std::string, int> listed;
  for (fat_result &r : run.results.items)
    listed[fat_result_path(&r)]++;

  // The folder's first cluster holds fewer files than it was given: the
  // rest lie in its later clusters. Where its place is not known, all of
  // them are listed in the folder its first file is listed in.
  std::string folder = "/" + std::string(c.folder);
  if (c.place_lost) {
    const std::string tail = "/" + listed_name(c, 0);
    for (const auto &l : listed)
      if (l.first.size() > tail.size() && l.first.compare(l.first.size() - tail.size(), tail.size(), tail) == 0)
        folder = l.first.substr(0, l.first.size() - tail.size());
  }
  // fusefat ends the folder at the last entry it deletes: the last file's
  // entry is gone.
  const int named = c.by == maker::fusefat ? c.files - 1 : c.files;
  std::map<std::string, std::vector<u8>> expected;
  for (int i = 0; i < named; i++)
    expected[folder + "/" + listed_name(c, i)] = data_of(c, i, piece);
  for (const auto &e : expected)
    EXPECT_EQ(listed[e.first], 1) << e.first;
  // The entries a piece of a volume image holds are a deleted file's in free
  // space now: they may be listed apart, in a folder found there, never in
  // this one.
  const auto piece_apart = [&](const std::string &path) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (char &ch : name)
      ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return c.image_piece && path.rfind(folder + "/", 0) != 0 && name.size() == 9 && name.substr(1) == "iece.bin";
  };
  for (const auto &l : listed)
    EXPECT_TRUE(expected.count(l.first) == 1 || piece_apart(l.first)) << l.first << " listed";
  ASSERT_EQ(run.copy_all(), static_cast<int>(run.results.items.size()));
  for (const auto &e : expected)
    if (listed[e.first] == 1) {
      EXPECT_TRUE(run.copied(e.first) == e.second) << e.first << " differs";
    }

  // The second reader finds every file too, some of them only among its
  // orphans.
  if (have_tool("fls")) {
    size_t deleted = 0;
    for (const fls_file &f : fls_files(image))
      deleted += f.deleted ? 1 : 0;
    EXPECT_GE(deleted, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, DeletedGrownFolders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<grown_case> &info) { return info.param.name; });

}  // namespace
