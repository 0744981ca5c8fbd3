// Formatted NTFS: what the copy of one file reads of the old MFT. A file
// deleted before the format is checked against the clusters of the old
// records in use; those are learnt once for the scan, not again for each
// preview or recovery. A volume filled and thinned out through ntfs-3g,
// formatted again with mkntfs -Q, read through the counting disk double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs_device.h"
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

// Bytes of the reads that fall in [begin, end).
u64 bytes_read_in(const std::vector<io_call> &reads, u64 begin, u64 end) {
  u64 total = 0;
  for (const io_call &r : reads) {
    const u64 from = std::max(r.offset, begin);
    const u64 to = std::min(r.offset + r.count, end);
    if (from < to)
      total += to - from;
  }
  return total;
}

TEST(NtfsUnformatReads, EachCopyReadsItsOwnRecordOfTheOldMft) {
  const std::string loops = LoopMounts::missing();
  if (!loops.empty())
    GTEST_SKIP() << loops;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !have_tool("ntfs-3g") || !have_tool("mkntfs") || !have_tool("fls"))
    GTEST_SKIP() << "mkntfs, ntfs-3g with /dev/fuse, and The Sleuth Kit are needed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string image = dir.file("card.img");
  const std::string format = "mkntfs -F -Q -c 4096 " + shell_quote(image) + " >/dev/null 2>&1";
  ASSERT_TRUE(run_quiet("truncate -s 24M " + shell_quote(image)) && run_quiet(format));

  // 48 files, every other one deleted: the old MFT holds many more records
  // than any one file.
  enum : int { FILES = 48 };
  std::map<std::string, std::vector<u8>> written;
  for (int i = 0; i < FILES; i++)
    written["f" + std::to_string(100 + i) + ".bin"] = pattern_bytes(u64(i + 1) << 40, 9000 + 37 * i);
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    for (const auto &[name, bytes] : written)
      ASSERT_TRUE(write_file(mnt + "/" + name, bytes)) << name;
  }
  std::vector<std::string> deleted;
  {
    LoopMounts mounts;
    const std::string mnt = dir.file("mnt");
    ASSERT_TRUE(mounts.mount("ntfs-3g " + shell_quote(image), mnt));
    int i = 0;
    for (const auto &entry : written)
      if (i++ % 2 == 0) {
        ASSERT_TRUE(run_quiet("rm " + shell_quote(mnt + "/" + entry.first)));
        deleted.push_back("/" + entry.first);
      }
  }
  u64 last_record = 0;
  for (const fls_file &f : fls_files(image))
    if (f.path.rfind("/$", 0) != 0)
      last_record = std::max<u64>(last_record, std::stoull(f.inode));
  ASSERT_GE(last_record, u64{FILES});
  ASSERT_TRUE(run_quiet(format));

  disk_ptr disk(mem_disk_load(image));
  ASSERT_NE(disk, nullptr);
  const partition_rec partition = whole_ntfs_partition(disk.get());
  ntfs_rebuild run(disk.get(), &partition);
  ASSERT_EQ(run.scan_result, 0);
  std::map<std::string, ntfs_file_node *> rows;
  for (ntfs_file_node *n = ntfs_list_first(&run.results); n != nullptr; n = ntfs_list_next(&run.results, n))
    rows[ntfs_node_path(n)] = n;

  // The old records past the new MFT, as far as the walk over them goes
  // (it ends after 64 that are none).
  const std::vector<u8> boot = mem_disk_peek(disk.get(), 0, 512);
  const u64 mft = get_le64(boot.data() + 0x30) * get_le16(boot.data() + 11) * boot[13];
  const ntfs_volume *volume = ntfs_reader_volume(&run.reader);
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->mft_record_size, 1024u);
  const u64 first_old = static_cast<u64>(volume->mft_na->data_size) / 1024;
  ASSERT_LT(first_old, last_record);
  const u64 old_begin = mft + first_old * 1024, old_end = mft + (last_record + 1 + 64) * 1024;

  // One file at a time, as a preview copies it.
  ScratchDir out;
  io_counters &io = disk_double_io(disk.get());
  std::vector<u64> old_bytes;
  for (const std::string &path : deleted) {
    ASSERT_TRUE(rows.count(path)) << path;
    for (auto &row : rows)
      row.second->status &= ~static_cast<u32>(FILE_STATUS_SELECTED);
    rows.at(path)->status |= FILE_STATUS_SELECTED;
    io.clear();
    copy_tally tally{};
    EXPECT_EQ(ntfs_copy_selected_unformat(&run.results, &run.reader, out.path().c_str(), &tally), 1) << path;
    EXPECT_EQ(read_file(out.file(path.substr(1))), written.at(path.substr(1))) << path;
    old_bytes.push_back(bytes_read_in(io.reads, old_begin, old_end));
  }

  // The first copy learns the old records in use; each after it reads its
  // own record and nothing else of the old MFT.
  ASSERT_EQ(old_bytes.size(), deleted.size());
  EXPECT_GE(old_bytes[0], (last_record + 1 - first_old) * 1024);
  for (size_t i = 1; i < old_bytes.size(); i++)
    EXPECT_LE(old_bytes[i], 1024u) << deleted[i];
}

}  // namespace
