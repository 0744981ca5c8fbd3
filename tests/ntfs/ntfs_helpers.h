// Helpers of the NTFS tests: one populated image made per run by the FUSE
// driver, deletions through the NTFS library, raw MFT record patches, and
// the reader opened over an image file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disk_doubles.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/disk/disk.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"
#include "ntfs_volume.h"
#include "partition_records.h"
#include "recover/ntfs_undelete.h"
#include "scratch_dir.h"

// The image made by make_ntfs_image.sh, shared by every test of the run.
struct ntfs_fixture {
  bool ok = false;
  std::string why;
  std::string image;  // pristine
  std::string src;    // the originals
  std::map<std::string, u64> records;  // path -> MFT record, read before deletion
};

const ntfs_fixture &ntfs_image();

inline u64 file_size_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : 0;
}

// Byte offset of MFT record `record` in a plain image.
u64 mft_record_offset(const std::vector<u8> &image, u64 record);

// Copies the pristine image to `path` and deletes the test's file set.
bool make_deleted_image(const std::string &path);

// The paths the deleted image loses.
const std::vector<std::string> &deleted_paths();

#define SKIP_WITHOUT_IMAGE()                  \
  do {                                        \
    if (!ntfs_image().ok)                     \
      GTEST_SKIP() << ntfs_image().why;       \
  } while (0)

// The deleted-files scan of an image file, its rows by path; the reader is
// closed and the rows freed with it.
struct deleted_scan {
  disk_ptr disk;
  partition_rec part;
  dir_data reader{};
  ntfs_file_node head{};
  int status = -1;

  explicit deleted_scan(const std::string &path) : disk(file_disk_open(path.c_str(), 0, 0, 0)) {
    list_init(&head.list);
    part = partition_at(0, file_size_of(path));
    if (disk)
      status = ntfs_deleted_scan(disk.get(), &part, &reader, &head, 0);
  }
  ~deleted_scan() {
    free_ntfs_node_list(&head);
    if (status == 0)
      reader.close(&reader);
  }
  std::map<std::string, ntfs_file_node *> nodes() {
    std::map<std::string, ntfs_file_node *> out;
    for (list_link *l = head.list.next; l != &head.list; l = l->next) {
      ntfs_file_node *n = list_entry(l, ntfs_file_node, list);
      out[ntfs_node_path(n)] = n;
    }
    return out;
  }
};
