// Deleted FAT files where both copies of the allocation table cannot be read
// at their clusters' entries: the live files tell which of those clusters
// are in use, as the volume's own check rebuilds a table. A card written by
// mtools (FAT16, 2 KiB clusters) holds two deleted files that are still
// whole and a deleted file whose first cluster a newer live file took, all
// in the clusters the table's second sector numbers, which is unreadable in
// both copies. Where the live tree was read whole the whole files come back
// byte-exact (as tsk_recover writes them from the healthy image) and the
// taken one fails as overwritten; where a live file's chain crosses the
// unreadable sector nothing tells, and the whole files are written but
// counted apart as files whose data may not be theirs, never as recovered.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/disk/cache.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "partition_records.h"
#include "recover/fat_rebuild.h"
#include "scratch_dir.h"

namespace {

using file_map = std::map<std::string, std::vector<u8>>;

struct LiveChainCase {
  const char *name;
  // A live file of five clusters written after the deleted ones, inside
  // the clusters of the unreadable table sector: its links cannot be read.
  bool live_chain_crosses;
};

void PrintTo(const LiveChainCase &c, std::ostream *out) { *out << c.name; }

class FatLiveChains : public ::testing::TestWithParam<LiveChainCase> {};

struct card_file {
  const char *path;
  u64 size;
};

// In the order mtools writes them: the folders take clusters 2 and 3, the
// pad clusters 4 to 255, so that the deleted files lie from cluster 256
// on, in the table's second sector.
const card_file kPad = {"/Keep/pad.bin", 252 * 2048};
const card_file kGone1 = {"/Old/gone one.bin", 100000};
const card_file kTaken = {"/Old/taken file.bin", 60000};
const card_file kSmall = {"/Keep/small.txt", 1500};
const card_file kGone2 = {"/Old/gone two.bin", 200000};
const card_file kMiddle = {"/Keep/middle.bin", 10000};
const card_file kNewer = {"/Keep/newer.txt", 1500};

TEST_P(FatLiveChains, DeletedFilesAreToldByTheLiveFiles) {
  const LiveChainCase &c = GetParam();
  for (const char *tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "tsk_recover"})
    if (!have_tool(tool))
      GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  const std::string image = dir.file("fat.img");
  const std::string q = shell_quote(image);
  file_map data;
  u64 seed = 0;
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C -F 16 -s 4 " + q + " 32768 >/dev/null && mmd -i " + q +
                    " ::/Keep && mmd -i " + q + " ::/Old";
  auto copy = [&](const card_file &f) {
    data[f.path] = pattern_bytes(++seed << 36, f.size);
    const std::string local = dir.file("src" + std::to_string(seed));
    ASSERT_TRUE(write_file(local, data[f.path]));
    cmd += " && mcopy -i " + q + " " + shell_quote(local) + " " + shell_quote(std::string("::") + f.path);
  };
  auto remove = [&](const card_file &f) { cmd += " && mdel -i " + q + " " + shell_quote(std::string("::") + f.path); };
  for (const card_file &f : {kPad, kGone1, kTaken, kSmall, kGone2})
    copy(f);
  if (c.live_chain_crosses)
    copy(kMiddle);
  remove(kTaken);
  copy(kNewer);
  remove(kGone1);
  remove(kGone2);
  ASSERT_TRUE(run_quiet(cmd));

  // The table's second sector, in both copies.
  const std::vector<u8> boot = read_file(image);
  ASSERT_GE(boot.size(), 512u);
  const u64 sector = get_le16(&boot[11]);
  const u64 reserved = get_le16(&boot[14]);
  const u64 per_fat = get_le16(&boot[22]);
  ASSERT_EQ(sector, 512u);
  ASSERT_EQ(boot[16], 2);
  disk_handle *faulty = fault_disk_wrap(mem_disk_load(image));
  for (u64 copy_index = 0; copy_index < 2; copy_index++)
    disk_double_faults(faulty).fail_reads((reserved + copy_index * per_fat + 1) * sector, sector);
  disk_ptr disk(disk_cache_wrap(faulty, DISK_CACHE_8K));
  partition_rec partition = partition_at(0, disk->disk_size);
  partition.upart_type = UP_FAT16;
  dir_data reader;
  memset(&reader, 0, sizeof(reader));
  ASSERT_EQ(dir_partition_init(disk.get(), &partition, &reader, 0), 0);
  struct closer {
    dir_data *reader;
    ~closer() { reader->close(reader); }
  } close_reader{&reader};
  ScratchDir temp;
  ScratchDir out;
  fat_result_list results;
  fat_rebuild_deleted(disk.get(), &partition, &reader, &results, temp.path().c_str(), 0);
  std::map<std::string, u64> listed;
  for (fat_result &r : results.items) {
    listed[fat_result_path(&r)] = r.inode;
    fat_result_select(&r, true);
  }
  // The premise: every deleted file is listed, in the clusters the
  // unreadable sector numbers.
  for (const card_file &f : {kGone1, kTaken, kGone2}) {
    ASSERT_EQ(listed.count(f.path), 1u) << f.path << " is not listed; " << ::testing::PrintToString(listed);
    EXPECT_GE(listed.at(f.path), 256u) << f.path;
    EXPECT_LT(listed.at(f.path), 512u) << f.path;
  }
  EXPECT_EQ(listed.size(), 3u);
  copy_tally failures = {};
  const int copied =
      copy_selected_files(disk.get(), &partition, &reader, &results, out.path().c_str(), &failures);
  file_map written;
  list_files(out.path(), "", &written);

  // The second reader, on the healthy image.
  const std::string tsk = dir.file("tsk");
  ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(tsk) + " && tsk_recover " + q + " " + shell_quote(tsk)));
  file_map tsk_written;
  list_files(tsk, "", &tsk_written);

  // Never another file's bytes, and the taken file never written.
  for (const auto &w : written)
    EXPECT_TRUE(data.count(w.first) && data.at(w.first) == w.second) << w.first << " is not its own bytes";
  EXPECT_EQ(written.count(kTaken.path), 0u);
  EXPECT_EQ(failures.failed[COPY_FAILED_OVERWRITTEN], 1);
  for (const card_file &f : {kGone1, kGone2}) {
    EXPECT_TRUE(written.count(f.path) && written.at(f.path) == data.at(f.path)) << f.path << " was not written";
    EXPECT_TRUE(tsk_written.count(f.path) && tsk_written.at(f.path) == data.at(f.path))
        << f.path << " as tsk_recover writes it";
  }
  EXPECT_EQ(failures.unjudged, 0);
  if (!c.live_chain_crosses) {
    EXPECT_EQ(copied, 2);
    EXPECT_EQ(copy_tally_total(&failures), 1);
  } else {
    // Nothing tells whether the whole files' clusters are free: they are
    // written, but counted apart and named, never as recovered.
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(failures.failed[COPY_FAILED_READ], 0);
    EXPECT_EQ(failures.failed[COPY_WRITTEN_UNCONFIRMED], 2);
    EXPECT_EQ(failures.unconfirmed, (std::vector<std::string>{kGone1.path, kGone2.path}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cards, FatLiveChains,
                         ::testing::Values(LiveChainCase{"live_tree_read_whole", false},
                                           LiveChainCase{"live_chain_crosses_the_sector", true}),
                         [](const ::testing::TestParamInfo<LiveChainCase> &info) { return info.param.name; });

}  // namespace
