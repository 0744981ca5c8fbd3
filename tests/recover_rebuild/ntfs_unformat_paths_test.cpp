// Formatted NTFS: the rows of the old tree carry the paths the volume gave
// its files before the format. A volume made by mkntfs and written through
// ntfs-3g (root files and nested folders), formatted again with mkntfs -Q;
// The Sleuth Kit lists the volume before the format as the second reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "loop_mounts.h"
#include "ntfs_volume.h"
#include "ntfs_rebuild_run.h"
#include "partition_records.h"
#include "recover/ntfs_unformat.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"
#include "volume_images.h"

namespace {

// How the second format meets the old tree's times: at once, in the second
// the files were written, or with a clock behind theirs (mkntfs -T writes
// the times of 1970). Either way the new root is not younger than the old
// files, and nothing of the new tree may name them.
struct format_case {
  const char *label;
  const char *options;
};

class NtfsUnformatPaths : public ::testing::TestWithParam<format_case> {};

TEST_P(NtfsUnformatPaths, RowsArePathsBeforeTheFormat) {
  const std::string loops = LoopMounts::missing();
  if (!loops.empty())
    GTEST_SKIP() << loops;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("ntfs-3g") || !have_tool("mkntfs") || !have_tool("fls"))
    GTEST_SKIP() << "mkntfs, ntfs-3g with /dev/fuse, and The Sleuth Kit are needed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  ASSERT_TRUE(run_quiet("truncate -s 24M " + shell_quote(image)) &&
              run_quiet("mkntfs -F -Q " + shell_quote(image) + " >/dev/null 2>&1"));
  const std::map<std::string, std::vector<u8>> written = {
      {"a.bin", pattern_bytes(u64{1} << 40, 30000)},      {"small.txt", pattern_bytes(u64{2} << 40, 12)},
      {"photo.jpg", pattern_bytes(u64{3} << 40, 70000)},  {"sub/b.bin", pattern_bytes(u64{4} << 40, 50000)},
      {"sub/deep/c.txt", pattern_bytes(u64{5} << 40, 40)}, {"z.bin", pattern_bytes(u64{6} << 40, 9000)}};
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    ASSERT_TRUE(run_quiet("mkdir -p " + shell_quote(mnt + "/sub/deep")));
    for (const auto &[name, bytes] : written)
      ASSERT_TRUE(write_file(mnt + "/" + name, bytes)) << name;
  }
  std::set<std::string> before;
  for (const fls_file &f : fls_files(image))
    if (f.path.rfind("/$", 0) != 0)
      before.insert(f.path);
  ASSERT_EQ(before.size(), written.size());
  ASSERT_TRUE(run_quiet(std::string("mkntfs -F -Q ") + GetParam().options + " " + shell_quote(image) +
                        " >/dev/null 2>&1"));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const partition_rec partition = whole_ntfs_partition(disk.get());
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  std::set<std::string> rows;
  for (ntfs_file_node *n = ntfs_list_first(&run.results); n != nullptr; n = ntfs_list_next(&run.results, n)) {
    rows.insert(ntfs_node_path(n));
    n->status |= FILE_STATUS_SELECTED;
  }
  EXPECT_EQ(rows, before);

  ScratchDir out;
  const int copied = ntfs_copy_selected_unformat(&run.results, &run.reader, out.path().c_str());
  EXPECT_EQ(copied, static_cast<int>(written.size()));
  for (const auto &[name, bytes] : written)
    EXPECT_EQ(read_file(out.file(name)), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Formats, NtfsUnformatPaths,
                         ::testing::Values(format_case{"at_once", ""}, format_case{"clock_behind", "-T"}),
                         [](const ::testing::TestParamInfo<format_case> &info) { return info.param.label; });

}  // namespace
