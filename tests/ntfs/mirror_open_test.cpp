// A volume whose MFT record 0 cannot be read is opened through the copy of
// its first records in $MFTMirr, in every mode: the disk fails the 1 KiB of
// the record, or the 4 KiB around it as a disk of 4 KiB physical sectors
// does, and is read through the read cache as the application reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/cache.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "ntfs_helpers.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"

namespace {

struct bad_range {
  const char *name;
  u64 offset;  // from the MFT's start, rounded down to `length`
  u64 length;
};

const bad_range BAD_RANGES[] = {
    {"record 0", 0, 1024},
    {"the 4 KiB around record 0", 0, 4096},
};

// The image's bytes on a disk that fails reads of `bad` (none when null),
// read through the read cache.
disk_handle *faulty_disk(const std::string &image, const bad_range *bad) {
  disk_handle *loaded = mem_disk_load(image);
  const std::vector<u8> boot = mem_disk_peek(loaded, 0, 512);
  disk_handle *inner = fault_disk_wrap(loaded);
  if (bad != nullptr) {
    const u64 mft = get_le64(&boot[0x30]) * get_le16(&boot[0x0B]) * boot[0x0D];
    disk_double_faults(inner).fail_reads((mft + bad->offset) / bad->length * bad->length, bad->length);
  }
  return disk_cache_wrap(inner, DISK_CACHE_8K);
}

// Every file below a folder, by path relative to it.
std::map<std::string, std::vector<u8>> files_below(const std::string &folder) {
  std::map<std::string, std::vector<u8>> files;
  const std::string listing = pipe_output("cd " + shell_quote(folder) + " 2>/dev/null && find . -type f | sort");
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    const std::string path = listing.substr(at + 1, end - at - 1);
    files[path] = read_file(folder + path);
    at = end + 1;
  }
  return files;
}

// The rows of a deleted-files scan and what writing all of them gives.
struct deleted_run {
  int status = -9;
  std::vector<std::string> rows;
  std::map<std::string, std::vector<u8>> written;
};

deleted_run deleted_files(const std::string &image, const bad_range *bad) {
  deleted_run run;
  disk_ptr disk(faulty_disk(image, bad));
  partition_rec part = partition_at(0, file_size_of(image));
  dir_data reader{};
  ntfs_file_node head{};
  list_init(&head.list);
  run.status = ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  if (run.status != 0)
    return run;
  for (list_link *l = head.list.next; l != &head.list; l = l->next)
    run.rows.push_back(ntfs_node_path(list_entry(l, ntfs_file_node, list)));
  ntfs_list_toggle_all(&head);
  ScratchDir out;
  ntfs_copy_selected_deleted(&head, &reader, out.path().c_str());
  run.written = files_below(out.path());
  free_ntfs_node_list(&head);
  reader.close(&reader);
  return run;
}

deleted_run formatted_files(const std::string &image, const bad_range *bad) {
  deleted_run run;
  disk_ptr disk(faulty_disk(image, bad));
  partition_rec part = partition_at(0, file_size_of(image));
  part.upart_type = UP_NTFS;
  dir_data reader{};
  ntfs_file_node results{};
  list_init(&results.list);
  run.status = ntfs_rebuild_results(disk.get(), &part, &reader, &results);
  if (run.status != 0)
    return run;
  for (list_link *l = results.list.next; l != &results.list; l = l->next) {
    ntfs_file_node *n = list_entry(l, ntfs_file_node, list);
    run.rows.push_back(ntfs_node_path(n));
    ntfs_node_select(n, true);
  }
  ScratchDir out;
  ntfs_copy_selected_unformat(&results, &reader, out.path().c_str());
  run.written = files_below(out.path());
  free_ntfs_node_list(&results);
  reader.close(&reader);
  return run;
}

TEST(NtfsMirror, DeletedFilesAreFoundThroughTheMirror) {
  SKIP_WITHOUT_IMAGE();
  ScratchDir dir;
  const std::string image = dir.file("deleted.img");
  ASSERT_TRUE(make_deleted_image(image));
  const deleted_run whole = deleted_files(image, nullptr);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GE(whole.rows.size(), 10u);
  EXPECT_EQ(whole.written.at("/big.bin"), read_file(ntfs_image().src + "/big.bin"));
  for (const bad_range &bad : BAD_RANGES) {
    SCOPED_TRACE(bad.name);
    const deleted_run run = deleted_files(image, &bad);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.rows, whole.rows);
    EXPECT_EQ(run.written, whole.written);
  }
}

TEST(NtfsMirror, FormattedVolumeIsRebuiltThroughTheMirror) {
  SKIP_WITHOUT_IMAGE();
  ScratchDir dir;
  const std::string image = dir.file("formatted.img");
  ASSERT_TRUE(write_file(image, read_file(ntfs_image().image)));
  ASSERT_TRUE(run_quiet("mkntfs -F -Q -L AGAIN " + shell_quote(image)));
  const deleted_run whole = formatted_files(image, nullptr);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GE(whole.rows.size(), 5u);
  for (const bad_range &bad : BAD_RANGES) {
    SCOPED_TRACE(bad.name);
    const deleted_run run = formatted_files(image, &bad);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.rows, whole.rows);
    EXPECT_EQ(run.written, whole.written);
  }
}

// The listing of the volume's live files reads and copies them as well.
TEST(NtfsMirror, LiveFilesAreListedAndCopiedThroughTheMirror) {
  SKIP_WITHOUT_IMAGE();
  for (const bad_range &bad : BAD_RANGES) {
    SCOPED_TRACE(bad.name);
    disk_ptr disk(faulty_disk(ntfs_image().image, &bad));
    partition_rec part = partition_at(0, file_size_of(ntfs_image().image));
    dir_data reader{};
    ASSERT_EQ(dir_partition_ntfs_init(disk.get(), &part, &reader, 0), 0);
    file_entry *list = reader.read_dir(disk.get(), &part, &reader, FILE_root);
    file_entry big{};
    for (file_entry *e = list; e != nullptr; e = e->next)
      if (strcmp(e->name, "big.bin") == 0)
        big = *e;
    free_file_list(list);
    ASSERT_NE(big.inode, 0u);
    ScratchDir out;
    ASSERT_EQ(ntfs_copy(disk.get(), &part, &reader, &big, out.path().c_str(), "/", "big.bin"), 0);
    EXPECT_EQ(read_file(out.file("big.bin")), read_file(ntfs_image().src + "/big.bin"));
    reader.close(&reader);
  }
}

// The partition search judges the boot sector and names the volume from
// $Volume, the fourth record: read from the mirror when the MFT fails.
TEST(NtfsMirror, TheSearchNamesTheVolumeThroughTheMirror) {
  SKIP_WITHOUT_IMAGE();
  for (const bad_range &bad : BAD_RANGES) {
    SCOPED_TRACE(bad.name);
    disk_ptr disk(faulty_disk(ntfs_image().image, &bad));
    partition_rec part = partition_at(0, file_size_of(ntfs_image().image));
    ASSERT_EQ(check_NTFS(disk.get(), &part, 0, 0), 0);
    EXPECT_EQ(part.upart_type, static_cast<u32>(UP_NTFS));
    EXPECT_STREQ(part.volume_name, "VESK");
    // As the search finds it: from the boot sector read at a probed place.
    u8 boot[512];
    ASSERT_EQ(disk->pread(disk.get(), boot, sizeof(boot), 0), 512);
    partition_rec found = partition_at(0, 0);
    ASSERT_EQ(recover_NTFS(disk.get(), boot, &found, 0, 0, 0), 0);
    EXPECT_EQ(found.part_size, file_size_of(ntfs_image().image));
    EXPECT_STREQ(found.volume_name, "VESK");
  }
}

}  // namespace
