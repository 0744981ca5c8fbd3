// Formatted NTFS: a file deleted before the format whose clusters a newer
// file took, alive at the format, holds that file's bytes. A volume made by
// mkntfs and written through ntfs-3g: a file deleted, another written into
// its clusters, then the quick format with the same options. The Sleuth Kit
// reads the volume before the format as the second reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "loop_mounts.h"
#include "ntfs_volume.h"
#include "output/copy_failure.h"
#include "ntfs_rebuild_run.h"
#include "partition_records.h"
#include "recover/ntfs_unformat.h"
#include "scratch_dir.h"
#include "sleuthkit_listing.h"
#include "volume_images.h"

namespace {

TEST(NtfsUnformatOwners, DeletedFileUnderALiveOneFailsAsOverwritten) {
  const std::string loops = LoopMounts::missing();
  if (!loops.empty())
    GTEST_SKIP() << loops;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("ntfs-3g") || !have_tool("mkntfs") || !have_tool("istat") ||
      !have_tool("tsk_recover"))
    GTEST_SKIP() << "mkntfs, ntfs-3g with /dev/fuse, and The Sleuth Kit are needed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string format = "mkntfs -F -Q -c 4096 " + shell_quote(image) + " >/dev/null";
  ASSERT_TRUE(run_quiet("truncate -s 24M " + shell_quote(image)) && run_quiet(format));

  // keep.bin lives on; small.txt (resident) and gone.bin are deleted
  // together, free.bin with them; over.bin then takes the freed record of
  // small.txt, the lowest, and the first free clusters: gone.bin's.
  // Patterns far apart in the sequence, so that no file holds another's.
  const std::map<std::string, std::vector<u8>> written = {{"keep.bin", pattern_bytes(u64{1} << 40, 40000)},
                                                          {"gone.bin", pattern_bytes(u64{2} << 40, 200000)},
                                                          {"free.bin", pattern_bytes(u64{3} << 40, 90000)},
                                                          {"over.bin", pattern_bytes(u64{4} << 40, 150000)},
                                                          {"small.txt", pattern_bytes(u64{5} << 40, 20)}};
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    for (const char *name : {"keep.bin", "small.txt", "gone.bin", "free.bin"})
      ASSERT_TRUE(write_file(mnt + "/" + name, written.at(name))) << name;
  }
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    ASSERT_TRUE(run_quiet("rm " + shell_quote(mnt + "/small.txt") + " " + shell_quote(mnt + "/gone.bin") + " " +
                          shell_quote(mnt + "/free.bin")));
    ASSERT_TRUE(write_file(mnt + "/over.bin", written.at("over.bin")));
  }

  // The second reader: gone.bin's record survives, not in use, and its
  // runs start where over.bin's do; tsk_recover writes the live files
  // byte-exact, and free.bin too.
  std::map<std::string, fls_file> listed;
  for (const fls_file &f : fls_files(image))
    listed[f.path] = f;
  ASSERT_TRUE(listed.count("/gone.bin") && listed.at("/gone.bin").deleted);
  ASSERT_TRUE(listed.count("/over.bin") && !listed.at("/over.bin").deleted);
  const long long over_start = istat_first_cluster(image, listed.at("/over.bin").inode);
  ASSERT_GT(over_start, 0);
  ASSERT_EQ(istat_first_cluster(image, listed.at("/gone.bin").inode), over_start);
  ScratchDir tsk;
  ASSERT_TRUE(run_quiet("tsk_recover -e " + shell_quote(image) + " " + shell_quote(tsk.path()) + " >/dev/null"));
  for (const char *name : {"keep.bin", "over.bin", "free.bin"})
    EXPECT_EQ(read_file(tsk.file(name)), written.at(name)) << name;

  // The new root must be younger than the old files, as after any real
  // format.
  sleep(1);
  ASSERT_TRUE(run_quiet(format));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const partition_rec partition = whole_ntfs_partition(disk.get());
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  std::map<std::string, std::string> rows;
  for (ntfs_file_node *n = ntfs_list_first(&run.results); n != nullptr; n = ntfs_list_next(&run.results, n)) {
    rows[ntfs_node_path(n)] = "";
    n->status |= FILE_STATUS_SELECTED;
  }
  EXPECT_TRUE(rows.count("/gone.bin")) << "the deleted record is listed";

  ScratchDir out;
  copy_tally tally{};
  const int copied = ntfs_copy_selected_unformat(&run.results, &run.reader, out.path().c_str(), &tally);

  // gone.bin fails as overwritten and leaves nothing; the live files and
  // free.bin, whose clusters nobody took, come back byte-exact; nothing
  // written holds another file's bytes.
  EXPECT_EQ(tally.failed[COPY_FAILED_OVERWRITTEN], 1);
  EXPECT_EQ(copy_tally_total(&tally), 1);
  EXPECT_EQ(copied, 3);
  EXPECT_NE(access(out.file("gone.bin").c_str(), F_OK), 0);
  for (const char *name : {"keep.bin", "over.bin", "free.bin"})
    EXPECT_EQ(read_file(out.file(name)), written.at(name)) << name;
  const std::string listing = pipe_output("cd " + shell_quote(out.path()) + " && find . -type f | sort");
  EXPECT_EQ(listing, "./free.bin\n./keep.bin\n./over.bin\n");
}

}  // namespace
