// The first-headers pass: it marks the headers it finds in the search space,
// stops after the tenth, and its marks give the block-size guess the grid
// the files were laid on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_helpers.h"
#include "engine/common/progress.h"

using driver_test::disk_with_files;
using driver_test::enable_kinds;
using driver_test::make_mixed_files;
using pass_test::CarverGuard;
using pass_test::Space;

namespace {

const u64 PART = 1 << 20;  // the partition starts 1 MiB into the disk
const u64 SLOT = 12288;    // three 4 KiB blocks per file

// Files at PART + SLOT * i + 512: 4096k + 512 from the partition start.
std::vector<u64> offsets_for(size_t count) {
  std::vector<u64> offsets;
  for (size_t i = 0; i < count; i++)
    offsets.push_back(PART + SLOT * i + 512);
  return offsets;
}

struct offset_case {
  int files;
  u32 headers_found;
};

void PrintTo(const offset_case &c, std::ostream *out) { *out << c.files << " files"; }

class FindOffsetPass : public ::testing::TestWithParam<offset_case> {};

TEST_P(FindOffsetPass, MarksUpToTenHeadersAndGivesTheirGrid) {
  const offset_case c = GetParam();
  if (!driver_test::have_image_tools())
    GTEST_SKIP() << "convert (ImageMagick) and tar are needed to make the files";
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::vector<std::string> files = make_mixed_files(scratch.path(), c.files);
  ASSERT_EQ(files.size(), static_cast<size_t>(c.files));
  const std::vector<u64> offsets = offsets_for(files.size());
  const u64 part_size = SLOT * files.size() + 65536;
  disk_ptr disk(disk_with_files(PART + part_size + 65536, files, offsets));
  partition_rec part = {};
  part.part_offset = PART;
  part.part_size = part_size;

  CarverGuard guard;
  enable_kinds({&file_kind_tar, &file_kind_jpg});
  kind_stats *stats = kind_stats_build(file_kind_list);
  Space space;
  search_space_init(space.head(), disk.get(), &part);

  carve_params params = {};
  params.disk = disk.get();
  params.partition = &part;
  params.blocksize = 512;
  params.status = STATUS_FIND_OFFSET;
  params.stats = stats;
  params.resume_offset = CARVE_NO_RESUME;
  params.file_count = 99;
  carve_options options = {1, 0, 0, 0, 0, 0, 0, file_kind_list};
  scan_log_clear();
  status_add_line("start");
  EXPECT_EQ(find_offset_pass(&params, &options, space.head()), 0);
  EXPECT_EQ(params.file_count, c.headers_found);

  // One mark per header found, at the headers in disk order.
  std::vector<u64> marked;
  for (search_range *r = space.first(); r != space.head(); r = search_range_next(r))
    if (r->stats != nullptr)
      marked.push_back(r->start);
  EXPECT_EQ(marked, std::vector<u64>(offsets.begin(), offsets.begin() + c.headers_found));

  u64 offset = 0;
  EXPECT_EQ(guess_block_size(space.head(), 512, &offset), 4096u);
  EXPECT_EQ(offset, 512u);

  std::vector<std::string> lines;
  scan_log_copy_from(0, &lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "当前进度：100%\n");
  scan_log_clear();
  free(stats);
}

INSTANTIATE_TEST_SUITE_P(Headers, FindOffsetPass,
                         ::testing::Values(offset_case{3, 3}, offset_case{10, 10}, offset_case{20, 10}),
                         [](const ::testing::TestParamInfo<offset_case> &info) {
                           return std::to_string(info.param.files) + "_files";
                         });

// Positions that have no share of the partition: a space wider than an
// empty or sub-sector partition, reloaded between ranges.
TEST(FindOffsetPassEdges, PartitionsWithoutSectorsReportNoProgress) {
  struct edge {
    u64 part_size;
    u32 blocksize;
  };
  for (const edge &e : {edge{0, 512}, edge{300, 64}, edge{512, 512}}) {
    disk_ptr disk(mem_disk_new(65536));
    partition_rec part = {};
    part.part_offset = 4096;
    part.part_size = e.part_size;
    CarverGuard guard;
    enable_kinds({&file_kind_tar});
    kind_stats *stats = kind_stats_build(file_kind_list);
    Space space({{4096, 4195, 0, 0}, {8192, 8291, 0, 0}, {20000, 30000, 0, 0}});
    carve_params params = {};
    params.disk = disk.get();
    params.partition = &part;
    params.blocksize = e.blocksize;
    params.stats = stats;
    params.resume_offset = CARVE_NO_RESUME;
    carve_options options = {1, 0, 0, 0, 0, 0, 1, file_kind_list};
    scan_log_clear();
    status_add_line("start");
    EXPECT_EQ(find_offset_pass(&params, &options, space.head()), 0) << e.part_size;
    EXPECT_EQ(params.file_count, 0u);
    std::vector<std::string> lines;
    scan_log_copy_from(0, &lines);
    EXPECT_EQ(lines, std::vector<std::string>{"当前进度：100%\n"}) << e.part_size;
    scan_log_clear();
    free(stats);
  }
}

}  // namespace
