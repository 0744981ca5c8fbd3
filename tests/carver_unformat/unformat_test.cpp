// The FAT unformat pass over FAT16 and FAT32 volumes made by mkfs.fat,
// filled by mtools with folders and dated files, then formatted again with
// the same options: the files of the surviving folders come back bit-exact
// with their dates through the result list; the pass refuses volumes
// without folders, stops a folder at an entry that runs past the partition,
// keeps hostile names inside the output folder and keeps nothing it could
// not read whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "carver/pass_helpers.h"
#include "carver/unformat.h"
#include "fs_fat_probe/fat_images.h"
#include "log_capture.h"
#include "tests/support/disk_doubles.h"

namespace {

using fat_test::source_file;

const char ZONE[] = "CST-8";
const time_t T0 = 1562243696;  // 2019-07-04 12:34:56 UTC

struct volume_variant {
  const char *name;
  const char *mkfs_options;
  unsigned kib;
};

void PrintTo(const volume_variant &c, std::ostream *out) { *out << c.name; }

const volume_variant VARIANTS[] = {
    {"FAT16, 512-byte clusters", "-F 16 -s 1", 16384},
    {"FAT16, 2 KiB clusters", "-F 16 -s 4", 16384},
    {"FAT32", "-F 32 -s 1", 34000},
};

// What one run of the pass left: its results (saved again from the disk),
// the session counters and the search space.
struct pass_outcome {
  int result = -1;
  u32 blocksize = 0;
  u32 file_count = 0;
  std::string log;
  std::vector<pass_test::range_row> space;
  struct kept {
    std::string name;  // result name, as the pass made it
    std::string file_name;  // its last part
    std::vector<u8> saved;  // what saving the result wrote
    time_t saved_mtime = 0;
    time_t copy_mtime = 0;  // date of the copy in the carving folder
    time_t time = 0;
    u64 file_size = 0;
    std::vector<pass_test::run_row> runs;
  };
  std::vector<kept> files;
};

time_t mtime_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

class UnformatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fat_test::have_fat_tools())
      GTEST_SKIP() << "mkfs.fat and mtools are needed for real FAT volumes";
    ASSERT_TRUE(dir_.ok());
    mkdir(dir_.file("tmp").c_str(), 0700);
    mkdir(dir_.file("out").c_str(), 0700);
    base_ = dir_.file("tmp/VeskDataRecover");
  }

  // The volume's bytes at byte `part_offset` of a larger memory disk.
  disk_handle *disk_at(const std::string &image, u64 part_offset, partition_rec *part) {
    const std::vector<u8> bytes = read_file(image);
    disk_handle *disk = mem_disk_new(part_offset + bytes.size() + 65536);
    mem_disk_poke(disk, part_offset, bytes);
    *part = {};
    part->part_offset = part_offset;
    part->part_size = bytes.size();
    return disk;
  }

  // Runs the pass over the partition's whole space and saves every result
  // into the "out" folder.
  pass_outcome run_pass(disk_handle *disk, const partition_rec *part) {
    pass_outcome out;
    pass_test::ResultList results;
    pass_test::Space space;
    search_space_init(space.head(), disk, part);
    carve_params params = {};
    params.disk = disk;
    params.partition = part;
    params.blocksize = 512;
    params.status = STATUS_UNFORMAT;
    params.output_base = base_.c_str();
    params.dir_number = output_dir_create(base_.c_str(), 1);
    params.resume_offset = CARVE_NO_RESUME;
    params.results = results.head();
    carve_options options = {1, 0, 0, 0, 0, 0, 2, file_kind_list};
    {
      LogCapture log;
      out.result = fat_unformat(&params, &options, space.head());
      out.log = log.text();
    }
    out.blocksize = params.blocksize;
    out.file_count = params.file_count;
    out.space = space.rows();
    for (unformat_file *node : results.nodes()) {
      const unformat_file *rec = node;
      pass_outcome::kept k;
      k.name = unformat_file_name(rec);
      const size_t slash = k.name.rfind('/');
      k.file_name = k.name.substr(slash + 1);
      k.copy_mtime = mtime_of(k.name);
      k.time = unformat_file_time(rec);
      k.file_size = unformat_file_size(rec);
      k.runs = pass_test::result_runs(rec);
      std::string path;
      if (save_unformated_file(disk, rec, dir_.file("out").c_str(), k.file_name.c_str(), 0, &path) == SAVE_OK) {
        k.saved = read_file(path);
        k.saved_mtime = mtime_of(path);
      }
      out.files.push_back(k);
    }
    return out;
  }

  ScratchDir dir_;
  std::string base_;
};

// The name a result's file has after "f<sector>-".
std::string original_name(const std::string &file_name) {
  const size_t dash = file_name.find('-');
  return dash == std::string::npos ? "" : file_name.substr(dash + 1);
}

class UnformatVolumes : public UnformatTest, public ::testing::WithParamInterface<volume_variant> {};

// Files in the root are lost with the root; every file below a folder
// comes back once, whole and dated.
TEST_P(UnformatVolumes, ReformattedVolumeGivesItsFilesBack) {
  const volume_variant &v = GetParam();
  TimeZone zone(ZONE);
  const std::string image = dir_.file("volume.img");
  ASSERT_TRUE(fat_test::make_volume(image, v.mkfs_options, v.kib));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/Root notes.txt", pattern_bytes(1, 3000), T0}));
  for (const char *folder : {"/Docs", "/Docs/Sub", "/Pics", "/Empty", "/D1", "/D2"})
    ASSERT_TRUE(fat_test::add_folder(image, folder));
  std::vector<source_file> kept = {
      {"/Docs/Report 2019.txt", pattern_bytes(2, 3000), T0 + 2 * 86400},
      {"/Docs/Sub/deep archive.bin", pattern_bytes(3, 20000), T0 + 40 * 86400 + 3600},
      {"/Pics/holiday photo.jpg", pattern_bytes(4, 9000), T0 - 300 * 86400},
      {"/Docs/Sub/Exact size.bin", pattern_bytes(5, 4096), T0 + 10},
      {"/D2/second folder.dat", pattern_bytes(6, 1500), T0 + 20},
  };
  // Fourteen short names fill the first cluster of D1 (with "." and "..")
  // when clusters are 512 bytes; D2's cluster follows it, so the bytes
  // parsed from D1 run on into D2, whose files must still be kept once.
  for (int i = 1; i <= 14; i++) {
    char path[32];
    snprintf(path, sizeof(path), "/D1/A%02d.BIN", i);
    kept.push_back({path, pattern_bytes(100 + i, 700 + i), T0 + 100 * i});
  }
  for (const source_file &file : kept)
    ASSERT_TRUE(fat_test::add_file(dir_, image, file)) << file.path;
  const std::vector<u8> before = read_file(image);
  const fat_test::layout l = fat_test::read_layout(before);
  const size_t d1 = fat_test::find_short_entry(before, "D1         ");
  const size_t d2 = fat_test::find_short_entry(before, "D2         ");
  ASSERT_NE(d1, std::string::npos);
  ASSERT_NE(d2, std::string::npos);
  ASSERT_EQ(fat_test::entry_first_cluster(before.data() + d2), fat_test::entry_first_cluster(before.data() + d1) + 1);
  ASSERT_TRUE(fat_test::reformat_volume(image, v.mkfs_options));

  partition_rec part;
  disk_ptr disk(disk_at(image, 1 << 20, &part));
  const pass_outcome out = run_pass(disk.get(), &part);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.blocksize, l.cluster_bytes());
  EXPECT_EQ(out.file_count, kept.size());

  std::map<std::string, const source_file *> expected;
  for (const source_file &file : kept)
    expected[file.path.substr(file.path.rfind('/') + 1)] = &file;
  std::set<std::string> seen;
  for (const pass_outcome::kept &k : out.files) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.name.rfind(base_ + ".1/f", 0), 0u);
    const std::string name = original_name(k.file_name);
    ASSERT_EQ(expected.count(name), 1u);
    EXPECT_TRUE(seen.insert(name).second) << "kept twice";
    const source_file &src = *expected[name];
    EXPECT_EQ(k.saved, src.bytes);
    EXPECT_EQ(k.saved_mtime, src.mtime);
    EXPECT_EQ(k.copy_mtime, src.mtime);
    EXPECT_EQ(k.time, src.mtime);
    EXPECT_EQ(k.file_size, src.bytes.size());
    // One run of whole clusters, at the sector the name gives.
    ASSERT_EQ(k.runs.size(), 1u);
    const u64 sector = std::stoull(k.file_name.substr(1, 7));
    EXPECT_EQ(k.runs[0].start, part.part_offset + sector * 512);
    EXPECT_EQ((k.runs[0].end - k.runs[0].start + 1) % l.cluster_bytes(), 0u);
    EXPECT_EQ((sector - l.data_start) % l.sectors_per_cluster, 0u);
    // Its clusters are out of the search space.
    for (const pass_test::range_row &r : out.space)
      EXPECT_TRUE(r.end < k.runs[0].start || r.start > k.runs[0].end);
  }
  EXPECT_EQ(seen.size(), kept.size());
  // Nothing before the data area stays to be carved.
  ASSERT_FALSE(out.space.empty());
  EXPECT_GE(out.space.front().start, part.part_offset + l.data_start * 512);
}

INSTANTIATE_TEST_SUITE_P(Variants, UnformatVolumes, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<volume_variant> &info) {
                           std::string name = info.param.name;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST_F(UnformatTest, NoSurvivingFolderMeansNoClusterSize) {
  const std::string image = dir_.file("flat.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 1", 16384));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/only in root.txt", pattern_bytes(1, 5000), T0}));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/ROOT2.TXT", pattern_bytes(2, 500), T0}));
  ASSERT_TRUE(fat_test::reformat_volume(image, "-F 16 -s 1"));
  partition_rec part;
  disk_ptr disk(disk_at(image, 0, &part));
  const pass_outcome out = run_pass(disk.get(), &part);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.blocksize, 0u);
  EXPECT_NE(out.log.find("Can't find FAT cluster size\n"), std::string::npos);
  EXPECT_TRUE(out.files.empty());
  EXPECT_EQ(out.file_count, 0u);
  EXPECT_TRUE(pipe_output("ls -A '" + base_ + ".1'").empty());
}

TEST_F(UnformatTest, VolumeBeginningBeforeThePartitionIsRefused) {
  const std::string image = dir_.file("before.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 1", 16384));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/FIRST.BIN", pattern_bytes(1, 4096), T0}));
  for (const char *folder : {"/A", "/B", "/C"})
    ASSERT_TRUE(fat_test::add_folder(image, folder));
  const fat_test::layout l = fat_test::read_layout(read_file(image));
  ASSERT_TRUE(fat_test::reformat_volume(image, "-F 16 -s 1"));
  // A partition that starts at cluster 3: its folders vote for a cluster 2
  // in front of it.
  disk_ptr disk(mem_disk_load(image));
  partition_rec part = {};
  part.part_offset = (l.data_start + 1) * 512;
  part.part_size = disk->disk_size - part.part_offset;
  const pass_outcome out = run_pass(disk.get(), &part);
  EXPECT_EQ(out.result, 0);
  EXPECT_NE(out.log.find("FAT filesystem was beginning before the actual partition."), std::string::npos);
  EXPECT_TRUE(out.files.empty());
}

// Folder /D lists A.BIN, B.BIN and C.BIN in that order; B's size is made
// to run past the partition's end.
TEST_F(UnformatTest, EntryRunningPastThePartitionStopsItsFolder) {
  const std::string image = dir_.file("end.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 1", 16384));
  ASSERT_TRUE(fat_test::add_folder(image, "/D"));
  ASSERT_TRUE(fat_test::add_folder(image, "/E"));
  for (const char *name : {"/D/A.BIN", "/D/B.BIN", "/D/C.BIN", "/E/OTHER.BIN"})
    ASSERT_TRUE(fat_test::add_file(dir_, image, {name, pattern_bytes(name[3], 2000), T0}));
  ASSERT_TRUE(fat_test::reformat_volume(image, "-F 16 -s 1"));
  const size_t b = fat_test::find_short_entry(read_file(image), "B       BIN");
  ASSERT_NE(b, std::string::npos);
  const u8 huge[4] = {0x00, 0xFF, 0xFF, 0xFF};
  ASSERT_TRUE(fat_test::overwrite_bytes(image, b + 28, huge, 4));
  partition_rec part;
  disk_ptr disk(disk_at(image, 0, &part));
  const pass_outcome out = run_pass(disk.get(), &part);
  std::set<std::string> names;
  for (const pass_outcome::kept &k : out.files)
    names.insert(original_name(k.file_name));
  EXPECT_EQ(names, (std::set<std::string>{"A.BIN", "OTHER.BIN"}));
}

// A long name rewritten to climb out of the output folder, with a control
// character in it: no FAT directory holds such a name, so the entry names no
// file and nothing is written for it, inside the output folder or out.
TEST_F(UnformatTest, HostileNameIsNoFile) {
  const std::string image = dir_.file("hostile.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 1", 16384));
  ASSERT_TRUE(fat_test::add_folder(image, "/D"));
  ASSERT_TRUE(fat_test::add_folder(image, "/E"));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/D/hostile-n.bin", pattern_bytes(1, 1000), T0}));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/E/OTHER.BIN", pattern_bytes(2, 1000), T0}));
  ASSERT_TRUE(fat_test::reformat_volume(image, "-F 16 -s 1"));
  const size_t entry = fat_test::find_short_entry(read_file(image), "HOSTIL~1BIN");
  ASSERT_NE(entry, std::string::npos);
  // The long-name part just before the short entry: 13 UTF-16 units at
  // bytes 1, 14 and 28 of the part.
  const u16 units[13] = {'.', '.', '/', '.', '.', '/', 0x01, 'x', 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  const int places[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int i = 0; i < 13; i++) {
    const u8 le[2] = {static_cast<u8>(units[i]), static_cast<u8>(units[i] >> 8)};
    ASSERT_TRUE(fat_test::overwrite_bytes(image, entry - 32 + places[i], le, 2));
  }
  partition_rec part;
  disk_ptr disk(disk_at(image, 0, &part));
  const pass_outcome out = run_pass(disk.get(), &part);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].saved, pattern_bytes(2, 1000));
  EXPECT_EQ(out.files[0].name.rfind(base_ + ".1/f", 0), 0u);
  // Nothing was made beside or above the carving folder.
  EXPECT_TRUE(pipe_output("find '" + dir_.path() + "' -name x").empty());
}

// A file whose data cannot be read is neither copied nor kept, and its
// clusters stay in the search space for the carving passes.
TEST_F(UnformatTest, UnreadableFileIsNotKept) {
  const std::string image = dir_.file("bad.img");
  ASSERT_TRUE(fat_test::make_volume(image, "-F 16 -s 1", 16384));
  ASSERT_TRUE(fat_test::add_folder(image, "/D"));
  ASSERT_TRUE(fat_test::add_folder(image, "/E"));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/D/GOOD.BIN", pattern_bytes(1, 3000), T0}));
  ASSERT_TRUE(fat_test::add_file(dir_, image, {"/E/BAD.BIN", pattern_bytes(2, 3000), T0}));
  const std::vector<u8> bytes = read_file(image);
  const fat_test::layout l = fat_test::read_layout(bytes);
  const size_t bad = fat_test::find_short_entry(bytes, "BAD     BIN");
  ASSERT_NE(bad, std::string::npos);
  const u64 bad_start = l.cluster_sector(fat_test::entry_first_cluster(bytes.data() + bad)) * 512;
  ASSERT_TRUE(fat_test::reformat_volume(image, "-F 16 -s 1"));
  partition_rec part;
  disk_ptr disk(disk_at(image, 0, &part));
  disk_double_faults(disk.get()).fail_reads(bad_start + 1024, 512);
  const pass_outcome out = run_pass(disk.get(), &part);
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(original_name(out.files[0].file_name), "GOOD.BIN");
  EXPECT_EQ(out.file_count, 1u);
  EXPECT_NE(out.log.find("fat_copy_file: Can't read cluster"), std::string::npos);
  EXPECT_TRUE(pipe_output("ls '" + base_ + ".1' | grep BAD").empty());
  bool in_space = false;
  for (const pass_test::range_row &r : out.space)
    in_space = in_space || (r.start <= bad_start && bad_start + 3000 <= r.end + 1);
  EXPECT_TRUE(in_space);
}

}  // namespace
