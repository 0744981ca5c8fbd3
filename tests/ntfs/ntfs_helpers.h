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
#include "engine/fs/dir.h"
#include "engine/fs/ntfs3g.h"
#include "ntfs_volume.h"
#include "partition_records.h"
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
