// FAT directory reconstruction and sweep: volumes made by mkfs.fat and
// mtools, with deleted files and folders, or formatted again over their
// contents; the rebuilt paths and the copied files are checked against the
// originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "carver/carver.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"
#include "recover/fat_sweep.h"
#include "partition_records.h"
#include "rebuild_run.h"
#include "scratch_dir.h"
#include "volume_images.h"

namespace {

struct fat_layout {
  const char *name;
  const char *mkfs_options;
  u32 kind;
  u64 size_kib;
};

void PrintTo(const fat_layout &c, std::ostream *out) { *out << c.name; }

std::vector<u8> text(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

const fat_layout kLayouts[] = {
    {"FAT16", "-F 16", UP_FAT16, 16384},
    {"FAT32", "-F 32 -s 1", UP_FAT32, 40960},
};


class FatRebuild : public ::testing::TestWithParam<fat_layout> {};

// Deleted files mode: the result holds exactly the deleted files and the
// files of the deleted folder, under their paths, and copies bit-exact.
TEST_P(FatRebuild, DeletedFilesAndFolders) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const fat_layout layout = GetParam();
  const std::string image = dir.file("fat.img");
  const std::vector<volume_file> files = fat_sample_files();
  ASSERT_TRUE(make_fat_volume(dir, image, layout.mkfs_options, layout.size_kib, kFatSampleFolders, files));
  ASSERT_TRUE(delete_fat_sample_files(image));
  rebuild_run run(image, layout.kind);
  ASSERT_TRUE(run.open);
  const u32 block = fat_sweep_block_size(run.disk.get(), &run.partition);
  EXPECT_GE(block, 512u);
  ASSERT_EQ(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                block),
            0);
  std::vector<std::string> names;
  for (const auto &n : run.names())
    names.push_back(n.first);
  const std::vector<std::string> &expected = kFatSampleDeleted;
  EXPECT_EQ(names, expected);
  EXPECT_EQ(run.copy_all(), 4);
  for (const volume_file &f : files) {
    if (std::find(expected.begin(), expected.end(), "/" + f.path) != expected.end()) {
      EXPECT_EQ(run.copied("/" + f.path), f.data) << f.path;
    }
  }
  // The dumps go to the temporary folder.
  EXPECT_FALSE(read_file(run.temp.file("2all_dir.txt")).empty());
}

// After a format with the same geometry: the folders come back from their
// surviving clusters, top-level ones named /ROOT_DIRn, the others by the
// listing of their parent; the files copy bit-exact.
TEST_P(FatRebuild, ReformattedVolume) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const fat_layout layout = GetParam();
  const std::string image = dir.file("fat.img");
  std::vector<volume_file> files = fat_sample_files();
  ASSERT_TRUE(make_fat_volume(dir, image, layout.mkfs_options, layout.size_kib, kFatSampleFolders, files));
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(layout.mkfs_options) + " " + shell_quote(image)));
  rebuild_run run(image, layout.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  EXPECT_EQ(file_kinds_count_enabled(), 0u) << "the sweep leaves the shared table alone";
  std::map<std::string, std::string> expected = {
      {"Docs/Report.txt", "/ROOT_DIR1/Report.txt"},
      {"Docs/OldReport.bin", "/ROOT_DIR1/OldReport.bin"},
      {"Docs/Sub/Deep.bin", "/ROOT_DIR1/Sub/Deep.bin"},
      {"Photos/Picture01.bin", "/ROOT_DIR2/Picture01.bin"},
      {"Photos/Picture02.bin", "/ROOT_DIR2/Picture02.bin"},
  };
  auto names = run.names();
  EXPECT_EQ(names.size(), expected.size());
  for (const auto &e : expected)
    EXPECT_TRUE(names.count(e.second)) << e.second;
  EXPECT_EQ(run.copy_all(), static_cast<int>(expected.size()));
  for (const volume_file &f : files)
    if (expected.count(f.path)) {
      EXPECT_EQ(run.copied(expected[f.path]), f.data) << f.path;
    }
}

// Docs/Sub's entry of Deep.bin made a folder entry naming `target` (a
// cluster; 0 names Docs), on the image file: a folder cycle that closes in
// Docs/Sub.
void close_cycle_in_sub(const std::string &image, u32 kind, u64 target) {
  std::vector<u8> bytes = read_file(image);
  rebuild_run run(image, kind);
  ASSERT_TRUE(run.open);
  const auto folder = [&](u64 in, const char *name) {
    u64 found = 0;
    file_entry *list = run.reader.read_dir(run.disk.get(), &run.partition, &run.reader, in);
    for (file_entry *e = list; e != nullptr; e = e->next)
      if (strcmp(e->name, name) == 0)
        found = e->inode;
    free_file_list(list);
    return found;
  };
  const u64 docs = folder(0, "Docs");
  const u64 sub = folder(docs, "Sub");
  ASSERT_NE(docs, 0u);
  ASSERT_NE(sub, 0u);
  const u64 at = fat_cluster_to_offset(run.disk.get(), &run.partition, &run.reader, static_cast<u32>(sub));
  ASSERT_LT(at, bytes.size());
  const u64 named = target != 0 ? target : docs;
  bool patched = false;
  for (u64 e = at; e + 32 <= bytes.size() && e < at + 4096 && !patched; e += 32) {
    if (memcmp(&bytes[e], "DEEP    BIN", 11) != 0)
      continue;
    bytes[e + 11] = 0x10;
    put_le16(&bytes[e + 20], static_cast<u16>(named >> 16));
    put_le16(&bytes[e + 26], static_cast<u16>(named));
    patched = true;
  }
  ASSERT_TRUE(patched);
  ASSERT_TRUE(write_file(image, bytes));
}

// A folder cycle (Docs/Sub names Docs) is refused where it closes: after a
// format, Docs keeps the place and name the sweep gives it, and the entry
// that closes the cycle names no folder.
TEST_P(FatRebuild, FolderCycleRefusedWhereItCloses) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const fat_layout layout = GetParam();
  const std::string image = dir.file("fat.img");
  ASSERT_TRUE(make_fat_volume(dir, image, layout.mkfs_options, layout.size_kib, kFatSampleFolders, fat_sample_files()));
  close_cycle_in_sub(image, layout.kind, 0);
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(layout.mkfs_options) + " " + shell_quote(image)));
  rebuild_run run(image, layout.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  std::vector<std::string> names;
  for (const auto &n : run.names())
    names.push_back(n.first);
  const std::vector<std::string> expected = {"/ROOT_DIR1/OldReport.bin", "/ROOT_DIR1/Report.txt",
                                             "/ROOT_DIR2/Picture01.bin", "/ROOT_DIR2/Picture02.bin"};
  EXPECT_EQ(names, expected);
}

// A folder entry naming the root (FAT32: its first cluster) is no folder
// of its own: the deleted-files scan reads the root once.
TEST(FatRebuildCycles, FolderNamingTheRootIsReadOnce) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  ASSERT_TRUE(make_fat_volume(dir, image, "-F 32 -s 1", 40960, kFatSampleFolders, fat_sample_files()));
  const std::vector<u8> boot = read_file(image);
  ASSERT_GE(boot.size(), 512u);
  close_cycle_in_sub(image, UP_FAT32, get_le32(&boot[44]));
  ASSERT_TRUE(delete_fat_sample_files(image));
  rebuild_run run(image, UP_FAT32);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_deleted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str(),
                                fat_sweep_block_size(run.disk.get(), &run.partition)),
            0);
  std::vector<std::string> names;
  for (const fat_result &r : run.results.items)
    names.push_back(fat_result_path(&r));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kFatSampleDeleted);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatRebuild, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<fat_layout> &info) { return info.param.name; });

// A folder of many files spans several 512-byte clusters; after a format
// that kept the layout its chain is gone, and its later clusters, where its
// writer took them past its files' data, are read as part of it: every
// file is listed in its folder and copies bit-exact, and none of those
// clusters is listed again as a segment of its own.
TEST(FatSweep, LaterClustersAreReadWithTheirFolder) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const fat_layout layout = kLayouts[1];
  const std::string image = dir.file("fat.img");
  // A second folder right after the first puts two directory clusters one
  // cluster apart, so that the block size is guessed down to the cluster.
  std::vector<volume_file> files = {{"Other/Note.txt", text("note\n")}};
  for (int i = 0; i < 40; i++)
    files.push_back({"Many/F" + std::to_string(100 + i) + ".TXT", pattern_bytes(100 + i, 700 + i)});
  ASSERT_TRUE(make_fat_volume(dir, image, layout.mkfs_options, layout.size_kib, {"Many", "Other"}, files));
  ASSERT_TRUE(run_quiet("mkfs.fat " + std::string(layout.mkfs_options) + " " + shell_quote(image)));
  rebuild_run run(image, layout.kind);
  ASSERT_TRUE(run.open);
  ASSERT_EQ(fat_rebuild_formatted(run.disk.get(), &run.partition, &run.reader, &run.results, run.temp.path().c_str()),
            0);
  std::map<std::string, std::string> by_base;
  bool segment = false;
  for (const auto &n : run.names()) {
    by_base[n.first.substr(n.first.rfind('/') + 1)] = n.first;
    segment = segment || n.first.find("/DIR_SEG") != std::string::npos;
  }
  const std::vector<u8> dump = read_file(run.temp.file("3F_all_dir.txt"));
  EXPECT_FALSE(segment) << std::string(dump.begin(), dump.end());
  EXPECT_EQ(run.names().size(), 41u);
  EXPECT_EQ(run.copy_all(), 41);
  EXPECT_EQ(by_base["Note.txt"], "/ROOT_DIR2/Note.txt");
  for (const volume_file &f : files) {
    const std::string base = f.path.substr(f.path.rfind('/') + 1);
    ASSERT_TRUE(by_base.count(base)) << base;
    if (base != "Note.txt") {
      EXPECT_EQ(by_base[base], "/ROOT_DIR1/" + base);
    }
    EXPECT_EQ(run.copied(by_base[base]), f.data) << base;
  }
}

std::vector<u8> entry(const char *name11, u8 attr) {
  std::vector<u8> e(32, 0);
  memcpy(e.data(), name11, 11);
  e[11] = attr;
  return e;
}

// One 512-byte block: the entries, then zeros.
std::vector<u8> block_of(const std::vector<std::vector<u8>> &entries) {
  std::vector<u8> block(512, 0);
  size_t at = 0;
  for (const auto &e : entries) {
    std::copy(e.begin(), e.end(), block.begin() + at);
    at += 32;
  }
  return block;
}

// 512 bytes of lines of `width` characters and a newline: `line` padded
// with spaces, as fixed-width texts and the padding of XMP packets are.
std::vector<u8> padded_lines(const std::string &line, size_t width) {
  std::string text;
  while (text.size() < 512)
    text += line + std::string(width - line.size(), ' ') + "\n";
  return std::vector<u8>(text.begin(), text.begin() + 512);
}

// The first cluster of the root's folder `name`, as the reader lists it;
// 0 when there is none.
u32 root_folder(rebuild_run &run, const char *name) {
  u32 folder = 0;
  file_entry *root = fat_read_dir(run.disk.get(), &run.partition, &run.reader, 0);
  for (const file_entry *e = root; e != nullptr; e = e->next)
    if (strcmp(e->name, name) == 0)
      folder = static_cast<u32>(e->inode);
  free_file_list(root);
  return folder;
}

// Cluster `cluster` of a FAT32 image of 512-byte sectors, and the one that
// follows it in the image's first FAT.
std::vector<u8> image_cluster(const std::vector<u8> &image, u32 cluster, u32 *next) {
  const u32 reserved = get_le16(&image[14]);
  const u32 fat_sectors = get_le32(&image[36]);
  const u64 data = (reserved + static_cast<u64>(image[16]) * fat_sectors) * 512;
  const u64 at = data + (cluster - 2) * static_cast<u64>(image[13]) * 512;
  *next = get_le32(&image[reserved * 512 + cluster * 4]) & 0x0FFFFFFF;
  return std::vector<u8>(image.begin() + at, image.begin() + at + 512);
}

// How many entries the FAT32 `image`'s folder at `folder` lists, read with
// the reader's list flags and `flags`.
size_t listed_count(const std::string &image, u32 folder, u32 flags) {
  rebuild_run run(image, UP_FAT32);
  if (!run.open)
    return 0;
  dir_data reader = run.reader;
  reader.list_flags |= flags;
  file_entry *listing = fat_read_dir(run.disk.get(), &run.partition, &reader, folder);
  size_t count = 0;
  for (const file_entry *e = listing; e != nullptr; e = e->next)
    count++;
  free_file_list(listing);
  return count;
}

// A FAT32 volume of 512-byte clusters made by mkfs.fat and mtools in a
// folder of its own, whose folder "Long names" holds 12 files of names of
// four entries each: its first cluster holds three and ends inside the
// fourth. Opened, with the reader's limits and the folder's first cluster;
// not made when a tool is missing.
struct long_names_volume {
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  const bool tools = have_tool("mkfs.fat") && have_tool("mcopy");
  std::unique_ptr<rebuild_run> run;
  fat_entry_limits limits = {};
  u32 folder = 0;
  bool open = false;

  long_names_volume() {
    std::vector<volume_file> files;
    for (int i = 0; i < 12; i++)
      files.push_back({"Long names/Holiday picture number " + std::to_string(10 + i) + ".jpg", pattern_bytes(i, 900)});
    if (!tools || !make_fat_volume(dir, image, "-F 32 -s 1", 40960, {"Long names"}, files))
      return;
    run = std::make_unique<rebuild_run>(image, UP_FAT32);
    folder = run->open ? root_folder(*run, "Long names") : 0;
    open = folder >= 2 && fat_entry_limits_of(&run->reader, &limits);
  }
};

// The segment test of the sweep, on made blocks and on the clusters of a
// folder of long names that mkfs.fat and mtools made: what no directory can
// hold (a padding of spaces, a text, names, clusters and sizes no volume
// entry has, a long name whose sum is not its short entry's) is no segment.
TEST(FatSweep, SegmentCandidates) {
  const long_names_volume volume;
  if (!volume.tools)
    GTEST_SKIP() << "dosfstools or mtools missing";
  ASSERT_TRUE(volume.open);
  const fat_entry_limits &limits = volume.limits;
  const std::vector<u8> bytes = read_file(volume.image);
  u32 second = 0;
  u32 third = 0;
  const std::vector<u8> first_cluster = image_cluster(bytes, volume.folder, &second);
  ASSERT_GE(second, 2u);
  const std::vector<u8> later = image_cluster(bytes, second, &third);
  // A long-name part of the later cluster, and the short entry it names.
  u32 part = 0;
  while (part < 512 && !(later[part + 11] == 0x0F && (later[part] & 0x40) != 0))
    part += 32;
  ASSERT_LT(part, 512u) << "a long name starts in the second cluster";
  u32 short_at = part;
  while (short_at < 512 && later[short_at + 11] == 0x0F)
    short_at += 32;
  ASSERT_LT(short_at, 512u);
  const auto changed = [&](u32 at, std::initializer_list<std::pair<u32, u8>> bytes_at) {
    std::vector<u8> b = later;
    for (const auto &p : bytes_at)
      b[at + p.first] = p.second;
    return b;
  };
  const u32 past_volume = limits.last_cluster + 1;
  const u64 too_big = limits.max_size + 1;
  std::vector<u8> lfn = entry("\x41" "A\0B\0C\0D\0E\0", 0x0F);
  lfn[13] = fat_short_name_checksum(reinterpret_cast<const u8 *>("ABCDE   TXT"));
  std::vector<u8> deleted_short = entry("\xe5" "BCDE   TXT", 0x20);
  deleted_short[26] = 9;
  std::vector<u8> folder_entry = entry("SUB        ", 0x10);
  folder_entry[28] = 1;
  std::vector<u8> far_file = entry("FAR     TXT", 0x20);
  far_file[20] = static_cast<u8>(past_volume >> 16);
  far_file[21] = static_cast<u8>(past_volume >> 24);
  far_file[26] = static_cast<u8>(past_volume);
  far_file[27] = static_cast<u8>(past_volume >> 8);
  const struct {
    const char *name;
    std::vector<u8> block;
    bool expected;
  } rows[] = {
      {"files then zeros", block_of({entry("REPORT  TXT", 0x20), entry("SUB        ", 0x10)}), true},
      {"long name then its short entry", block_of({lfn, entry("ABCDE   TXT", 0x20)}), true},
      {"deleted long name and file", block_of({entry("\xe5" "A\0B\0C\0D\0E\0", 0x0F), deleted_short}), true},
      {"second cluster of a folder of long names", later, true},
      {"all zeros", block_of({}), false},
      {"first cluster", first_cluster, false},
      {"volume label", block_of({entry("LABEL      ", 0x28)}), false},
      {"digit in last extension", block_of({entry("SONG    MP3", 0x20)}), false},
      {"attribute zero", block_of({entry("PLAIN   TXT", 0x00)}), false},
      {"padding of spaces", padded_lines("", 100), false},
      {"fixed-width text", padded_lines("Ledger line 001", 79), false},
      {"name starting with a space", block_of({entry(" EPORT  TXT", 0x20)}), false},
      {"control byte in a name", block_of({entry("REP\nRT  TXT", 0x20)}), false},
      {"'?' in a name", block_of({entry("REP?RT  TXT", 0x20)}), false},
      {"file larger than the volume",
       changed(short_at, {{28, static_cast<u8>(too_big)},
                          {29, static_cast<u8>(too_big >> 8)},
                          {30, static_cast<u8>(too_big >> 16)},
                          {31, static_cast<u8>(too_big >> 24)}}),
       false},
      {"file past the last cluster", block_of({far_file}), false},
      {"folder with a size", block_of({folder_entry}), false},
      {"long name of another short entry", changed(part, {{13, static_cast<u8>(later[part + 13] + 1)}}), false},
      {"long name with a bad order", changed(part, {{0, 0x7F}}), false},
      {"long name without its short entry", block_of({lfn}), false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(fat_block_is_segment_candidate(r.block.data(), 512, limits), r.expected) << r.name;
  std::vector<u8> dirty = block_of({entry("REPORT  TXT", 0x20)});
  dirty[100] = 1;
  EXPECT_FALSE(fat_block_is_segment_candidate(dirty.data(), 512, limits)) << "bytes after the end entry";
}

// The first cluster of a folder found by sweeping, judged entry by entry:
// sound "." and ".." entries, and entries the volume cannot hold fewer than
// the files it can (a folder keeps its sound files when one entry names a
// cluster past the volume); padding, texts and blocks without the dot
// entries are no folder's.
TEST(FatSweep, FolderFirstClusters) {
  const long_names_volume volume;
  if (!volume.tools)
    GTEST_SKIP() << "dosfstools or mtools missing";
  ASSERT_TRUE(volume.open);
  const fat_entry_limits &limits = volume.limits;
  u32 next = 0;
  const std::vector<u8> first = image_cluster(read_file(volume.image), volume.folder, &next);
  // The short entries of the cluster after its dot entries.
  std::vector<u32> shorts;
  for (u32 at = 64; at < 512 && first[at] != 0; at += 32)
    if (first[at + 11] != 0x0F)
      shorts.push_back(at);
  ASSERT_EQ(shorts.size(), 3u);
  const u32 past_volume = limits.last_cluster + 1;
  const auto past = [&](std::vector<u8> b, std::initializer_list<u32> at) {
    for (u32 e : at) {
      put_le16(&b[e + 20], static_cast<u16>(past_volume >> 16));
      put_le16(&b[e + 26], static_cast<u16>(past_volume));
    }
    return b;
  };
  const std::vector<u8> report = entry("REPORT  TXT", 0x20);
  const std::vector<u8> old = entry("OLD     TXT", 0x20);
  const std::vector<u8> fresh = entry("NEW     TXT", 0x20);
  const std::vector<u8> dot = entry(".          ", 0x10);
  const std::vector<u8> dotdot = entry("..         ", 0x10);
  std::vector<u8> dots_then_text = padded_lines("Ledger line 001", 79);
  std::copy(dot.begin(), dot.end(), dots_then_text.begin());
  std::copy(dotdot.begin(), dotdot.end(), dots_then_text.begin() + 32);
  std::vector<u8> dots_then_padding = padded_lines("", 100);
  std::copy(dot.begin(), dot.end(), dots_then_padding.begin());
  std::copy(dotdot.begin(), dotdot.end(), dots_then_padding.begin() + 32);
  const struct {
    const char *name;
    std::vector<u8> block;
    bool expected;
  } rows[] = {
      {"first cluster of a folder of long names, ending inside one", first, true},
      {"empty folder", block_of({dot, dotdot}), true},
      {"one of its three files past the volume", past(first, {shorts[1]}), true},
      {"two of its three files past the volume", past(first, {shorts[0], shorts[2]}), false},
      {"one of its two files past the volume", past(block_of({dot, dotdot, report, old}), {96}), false},
      {"one of its three short names past the volume", past(block_of({dot, dotdot, report, old, fresh}), {96}), true},
      {"'.' past the volume", past(first, {0}), false},
      {"'.' that is no folder", block_of({entry(".          ", 0x20), dotdot}), false},
      {"no dot entries", block_of({entry("REPORT  TXT", 0x20)}), false},
      {"padding of spaces", padded_lines("", 100), false},
      {"fixed-width text", padded_lines("Ledger line 001", 79), false},
      {"dot entries, then a fixed-width text", dots_then_text, false},
      {"dot entries, then a padding of spaces", dots_then_padding, false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(fat_folder_start_sound(r.block.data(), 512, limits), r.expected) << r.name;
}

// A deleted folder whose every cluster ends inside a long name, its entries
// written before its files' data so that its clusters follow each other
// but for a live folder's between the first two: read as a swept folder,
// each next cluster is the next free one whose first entries finish the
// name its cluster ends in, so that the folder lists its 41 files. Without
// that proof (the short entry after the cut names another extension, or
// the cluster after the cut was cleared), or read through its parent, it
// lists its first cluster only.
TEST(FatSweep, DeletedFolderGoesOnWhereALongNameProvesIt) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy") || !have_tool("mdeltree"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  const std::vector<volume_file> files = numbered_photos("Photos", 300);
  ASSERT_TRUE(make_fat_volume_entries_first(dir, image, "-F 32 -s 1", 34 * 1024, {"Photos", "Keep"}, files));
  u32 folder = 0;
  {
    rebuild_run run(image, UP_FAT32);
    ASSERT_TRUE(run.open);
    folder = root_folder(run, "Photos");
  }
  ASSERT_GE(folder, 2u);
  const std::vector<u8> live = read_file(image);
  u32 second = 0;
  u32 third = 0;
  const std::vector<u8> first = image_cluster(live, folder, &second);
  image_cluster(live, second, &third);
  ASSERT_EQ(second, folder + 2) << "Keep lies between the first two clusters";
  ASSERT_EQ(first[512 - 32 + 11], 0x0F) << "the first cluster ends inside a long name";
  ASSERT_TRUE(run_quiet("MTOOLS_SKIP_CHECK=1 mdeltree -i " + shell_quote(image) + " ::/Photos"));
  const std::vector<u8> deleted = read_file(image);
  const u32 data_sectors = get_le16(&deleted[14]) + deleted[16] * get_le32(&deleted[36]);
  const u64 second_at = (data_sectors + static_cast<u64>(second - 2) * deleted[13]) * 512;
  ASSERT_EQ(deleted[second_at], 0xE5);
  ASSERT_NE(deleted[second_at + 11], 0x0F) << "the second cluster begins with the short entry";
  // The entries of the first cluster: the dot entries, the first name and
  // the five names of two entries after it.
  const size_t first_only = 2 + 1 + 5;
  const struct {
    const char *name;
    u32 flags;
    std::vector<std::pair<u64, std::vector<u8>>> patches;
    size_t listed;
  } rows[] = {
      {"swept", DIR_FAT_SWEPT, {}, 2 + files.size()},
      {"read through the parent", 0, {}, first_only},
      {"swept, another extension after the cut", DIR_FAT_SWEPT, {{second_at + 8, text("TXT")}}, first_only},
      {"swept, the cluster after the cut cleared", DIR_FAT_SWEPT, {{second_at, std::vector<u8>(512, 0)}},
       first_only},
  };
  for (const auto &r : rows) {
    std::vector<u8> bytes = deleted;
    for (const auto &p : r.patches)
      std::copy(p.second.begin(), p.second.end(), bytes.begin() + static_cast<long>(p.first));
    ASSERT_TRUE(write_file(image, bytes));
    EXPECT_EQ(listed_count(image, folder, r.flags), r.listed) << r.name;
  }
}

// A folder found by sweeping is read along its chain only through clusters
// of entries its volume can hold: its listing ends before the first later
// cluster that names a cluster past any FAT32 volume or past this volume's
// end. Read through its parent, the same folder lists every entry.
TEST(FatSweep, SweptFolderEndsBeforeAClusterOfNoEntriesOfItsVolume) {
  if (!have_tool("mkfs.fat") || !have_tool("mcopy"))
    GTEST_SKIP() << "dosfstools or mtools missing";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  std::vector<volume_file> files;
  for (int i = 0; i < 40; i++)
    files.push_back({"MANY/F" + std::to_string(100 + i) + ".TXT", pattern_bytes(200 + i, 600 + i)});
  ASSERT_TRUE(make_fat_volume(dir, image, "-F 32 -s 1", 34 * 1024, {"MANY"}, files));
  u32 folder = 0;
  u32 last_cluster = 0;
  {
    rebuild_run run(image, UP_FAT32);
    ASSERT_TRUE(run.open);
    fat_entry_limits limits;
    ASSERT_TRUE(fat_entry_limits_of(&run.reader, &limits));
    last_cluster = limits.last_cluster;
    folder = root_folder(run, "MANY");
  }
  ASSERT_GE(folder, 2u);
  const std::vector<u8> original = read_file(image);
  u32 second = 0;
  u32 third = 0;
  image_cluster(original, folder, &second);
  ASSERT_GE(second, 2u);
  image_cluster(original, second, &third);
  ASSERT_GE(third, 2u) << "the folder spans three clusters";
  const u32 data_sectors = get_le16(&original[14]) + original[16] * get_le32(&original[36]);
  const u64 second_at = (data_sectors + static_cast<u64>(second - 2) * original[13]) * 512;
  // The first file of the first cluster, after the dot entries.
  const u64 first_file_at = (data_sectors + static_cast<u64>(folder - 2) * original[13]) * 512 + 64;
  const struct {
    const char *name;
    u32 flags;
    u32 far;  // the first cluster given to the second cluster's first file; 0: none
    size_t listed;
    u64 at = 0;  // the entry given `far`, when not that file
  } rows[] = {
      {"read through the parent", 0, 0x1000000A, 42},
      {"read through the parent, past the volume", 0, last_cluster + 1, 42},
      {"swept, every cluster of entries", DIR_FAT_SWEPT, 0, 42},
      {"swept, a cluster past any FAT32 volume", DIR_FAT_SWEPT, 0x1000000A, 16},
      {"swept, a cluster past the volume's end", DIR_FAT_SWEPT, last_cluster + 1, 16},
      // An entry of the first cluster is left out alone.
      {"read through the parent, a first cluster's file past the volume", 0, last_cluster + 1, 42, first_file_at},
      {"swept, a first cluster's file past the volume", DIR_FAT_SWEPT, last_cluster + 1, 41, first_file_at},
  };
  for (const auto &r : rows) {
    std::vector<u8> bytes = original;
    if (r.far != 0) {
      const u64 at = r.at != 0 ? r.at : second_at;
      put_le16(&bytes[at + 20], static_cast<u16>(r.far >> 16));
      put_le16(&bytes[at + 26], static_cast<u16>(r.far));
    }
    ASSERT_TRUE(write_file(image, bytes));
    EXPECT_EQ(listed_count(image, folder, r.flags), r.listed) << r.name;
  }
}

// A folder found by sweeping whose first cluster ends inside a long name
// and whose chain is gone, on a volume full after it but for its last
// cluster: where the folder went on is looked for past every cluster in use
// after it, through the rest of the table, and the name does not go on in
// the free cluster found there. Listed again and again by one reader, as
// the sweep lists each folder it finds (and each folder before the same
// clusters in use), it lists its first cluster each time, and the table is
// read once: no block of it twice but the one of the folder's own entry,
// read again by each listing.
TEST(FatSweep, NextFreeClusterSearchReadsTheTableOnce) {
  const long_names_volume volume;
  if (!volume.tools)
    GTEST_SKIP() << "dosfstools or mtools missing";
  ASSERT_TRUE(volume.open);
  std::vector<u8> bytes = read_file(volume.image);
  const u64 table = get_le16(&bytes[14]) * 512ULL;
  const u64 table_bytes = get_le32(&bytes[36]) * 512ULL;
  const u32 last = volume.limits.last_cluster;
  ASSERT_LE(table + (last + 1) * 4ULL, bytes.size());
  put_le32(&bytes[table + volume.folder * 4ULL], 0);
  for (u32 c = volume.folder + 1; c < last; c++)
    if ((get_le32(&bytes[table + c * 4ULL]) & 0x0FFFFFFF) == 0)
      put_le32(&bytes[table + c * 4ULL], 0x0FFFFFFF);
  ASSERT_TRUE(write_file(volume.image, bytes));

  rebuild_run run(volume.image, UP_FAT32);
  ASSERT_TRUE(run.open);
  dir_data reader = run.reader;
  reader.list_flags |= DIR_FAT_SWEPT;
  io_counters &io = disk_double_io(run.disk.get());
  io.clear();
  std::vector<std::string> first;
  for (int i = 0; i < 20; i++) {
    file_entry *listing = fat_read_dir(run.disk.get(), &run.partition, &reader, volume.folder);
    std::vector<std::string> names;
    for (const file_entry *e = listing; e != nullptr; e = e->next)
      names.push_back(e->name);
    free_file_list(listing);
    if (i == 0)
      first = names;
    EXPECT_EQ(names, first) << "listing " << i;
  }
  // The dot entries and the three files whose names the cluster holds whole.
  EXPECT_EQ(first.size(), 2u + 3u);
  const u64 own_block = table + volume.folder * 4ULL / 4096 * 4096;
  std::map<u64, int> times;
  u64 table_read = 0;
  for (const io_call &call : io.reads)
    if (call.offset >= table && call.offset < table + table_bytes) {
      times[call.offset]++;
      table_read += call.offset != own_block ? call.count : 0;
    }
  for (const auto &[offset, count] : times)
    if (offset != own_block) {
      EXPECT_EQ(count, 1) << "the table's block at byte " << offset - table << " read " << count << " times";
    }
  EXPECT_LE(table_read, table_bytes) << "the table is read more than once over";
  EXPECT_EQ(io.calls_left_out, 0u);
}

// Nodes over a dummy reader, for the list operations that never read.
struct node_lists {
  dir_data reader;
  dir_node *list;
  node_lists() {
    memset(&reader, 0, sizeof(reader));
    list = dir_node_list_new();
  }
  ~node_lists() { dir_node_list_free(list); }
  dir_node *add(const char *name, u64 inode, int state, u32 deleted, u32 parent) {
    dir_node *n = dir_node_new(&reader, name, inode, state, deleted, parent);
    dir_node_append(list, n);
    return n;
  }
};

TEST(FatRebuildLists, MergeRefusesWeakNames) {
  struct row {
    int found_state;
    const char *listed;
    int expected;
  };
  const row rows[] = {
      {DIR_NODE_FOUND, "~WRL0001.tmp", 0},  {DIR_NODE_NAMED, "~WRL0001.tmp", 1}, {DIR_NODE_NAMED, "_MSI123", 1},
      {DIR_NODE_NAMED, "DIR_SEG4", 1},      {DIR_NODE_NAMED, "_ABCDEF", 1},      {DIR_NODE_NAMED, "Letters", 0},
      {DIR_NODE_PLACED, "Letters", 1},      {DIR_NODE_JOINED, "Letters", 1},
  };
  for (const row &r : rows) {
    node_lists nodes;
    dir_node *found = nodes.add("/ROOT_DIR1", 7, r.found_state, DIR_NODE_RECYCLE_ORPHAN, 0);
    dir_node *listed = nodes.add(r.listed, 7, DIR_NODE_LISTED, DIR_NODE_LIVE, 0);
    EXPECT_EQ(merge_dir_node(found, listed), r.expected) << r.listed;
    if (r.expected == 0) {
      EXPECT_STREQ(found->dir->current_dir, r.listed);
      EXPECT_EQ(found->deleted, DIR_NODE_DELETED);
    }
  }
}

TEST(FatRebuildLists, PathsLostDirsAndSegments) {
  node_lists all;
  dir_node *docs = all.add("docs", 10, DIR_NODE_NAMED, DIR_NODE_DELETED, 0);
  dir_node *work = all.add("work", 11, DIR_NODE_NAMED, DIR_NODE_LIVE, 10);
  dir_node *a = all.add("a", 20, DIR_NODE_NAMED, DIR_NODE_LIVE, 99);
  dir_node *b = all.add("b", 21, DIR_NODE_NAMED, DIR_NODE_LIVE, 98);
  dir_node *loop1 = all.add("x", 30, DIR_NODE_NAMED, DIR_NODE_LIVE, 31);
  all.add("y", 31, DIR_NODE_NAMED, DIR_NODE_LIVE, 30);
  ASSERT_EQ(build_dir_paths(all.list), 0);
  EXPECT_STREQ(docs->dir->current_dir, "/docs");
  EXPECT_STREQ(work->dir->current_dir, "/docs/work");
  EXPECT_EQ(work->deleted, DIR_NODE_DELETED) << "below a deleted folder";
  EXPECT_STREQ(a->dir->current_dir, "/LOSTDIR/a");
  EXPECT_STREQ(b->dir->current_dir, "/LOSTDIR/b");
  EXPECT_STREQ(loop1->dir->current_dir, "/LOSTDIR/x");

  node_lists segs;
  dir_node *sub = segs.add("/docs/DIR_SEG1/sub/", 40, DIR_NODE_JOINED, DIR_NODE_DELETED, 0);
  fat_result_list results;
  file_entry blank;
  memset(&blank, 0, sizeof(blank));
  for (const char *name : {"/DIR_SEG1/a.txt", "/docs/DIR_SEG1/sub/b.txt", "/DIR_SEG12/c.txt"})
    fat_results_add(&results, &blank, name);
  ASSERT_EQ(resolve_dir_seg_paths(segs.list, &results), 0);
  EXPECT_STREQ(sub->dir->current_dir, "/docs/sub/");
  EXPECT_EQ(fat_result_path(fat_results_at(&results, 0)), "/docs/a.txt");
  EXPECT_EQ(fat_result_path(fat_results_at(&results, 1)), "/docs/sub/b.txt");
  EXPECT_EQ(fat_result_path(fat_results_at(&results, 2)), "/DIR_SEG12/c.txt");
}

TEST(FatRebuildLists, RecycleInfoRecords) {
  auto record = [](const std::u16string &path) {
    std::vector<u8> r(RECYCLE_INFO_SIZE, 0);
    for (size_t i = 0; i < path.size() && 24 + 2 * i + 1 < r.size(); i++) {
      r[24 + 2 * i] = static_cast<u8>(path[i]);
      r[25 + 2 * i] = static_cast<u8>(path[i] >> 8);
    }
    return r;
  };
  EXPECT_EQ(recycle_info_path_valid(record(u"C:\\Users\\u\\file.txt").data()), 1);
  EXPECT_EQ(recycle_info_path_valid(record(u"C:\\报告.doc").data()), 1);
  EXPECT_EQ(recycle_info_path_valid(record(u"c:\\lower").data()), 0);
  EXPECT_EQ(recycle_info_path_valid(record(u"\\\\server\\share").data()), 0);
  EXPECT_EQ(recycle_info_path_valid(record(u"C:\\\u0100").data()), 0) << "a zero low byte under a high one";
  EXPECT_EQ(recycle_info_path_valid(nullptr), 0);
  // A name is cut at the last '\\' character, not at a 0x5C byte inside a
  // character: 作 is U+4F5C, 小 is U+5C0F.
  EXPECT_EQ(recycle_info_last_backslash(record(u"C:\\工作").data()), 24u + 2 * 2);
  EXPECT_EQ(recycle_info_last_backslash(record(u"C:\\a\\小说.txt").data()), 24u + 2 * 4);
  EXPECT_EQ(recycle_info_last_backslash(record(u"C:").data()), 0u);
}

}  // namespace
