// FAT test volumes made by mkfs.fat and filled by mtools (folders, files
// with their dates, written in the local time of the TZ in force; see
// TimeZone in dirs_helpers.h), their layout read back from the boot sector,
// reformats with the same options, and small pokes into directory entries.
// Shared by the FAT probe and the FAT unformat tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "engine/common/byte_order.h"
#include "engine/common/types.h"
#include "scratch_dir.h"

namespace fat_test {

inline bool have_fat_tools() { return have_tool("mkfs.fat") && have_tool("mmd") && have_tool("mcopy"); }

struct source_file {
  std::string path;  // on the volume, from its root
  std::vector<u8> bytes;
  time_t mtime;  // even seconds: FAT keeps two-second steps
};

inline bool make_volume(const std::string &image, const std::string &mkfs_options, unsigned kib) {
  unlink(image.c_str());
  return run_quiet("mkfs.fat -C " + shell_quote(image) + " " + std::to_string(kib) + " " + mkfs_options);
}

// Formats the image again in place with the same options.
inline bool reformat_volume(const std::string &image, const std::string &mkfs_options) {
  return run_quiet("mkfs.fat " + mkfs_options + " " + shell_quote(image));
}

inline bool add_folder(const std::string &image, const std::string &path) {
  return run_quiet("MTOOLS_SKIP_CHECK=1 mmd -i " + shell_quote(image) + " " + shell_quote("::" + path));
}

// Copies one file with its date (the date is written in the local time of
// the TZ in force).
inline bool add_file(const ScratchDir &dir, const std::string &image, const source_file &file) {
  const std::string src = dir.file("mcopy-source");
  if (!write_file(src, file.bytes))
    return false;
  set_mtime(src, file.mtime);
  return run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + shell_quote(image) + " " + shell_quote(src) + " " +
                   shell_quote("::" + file.path));
}

// The layout a FAT boot sector records; sectors relative to the volume.
struct layout {
  u32 sector_size = 0;
  u32 sectors_per_cluster = 0;
  u32 reserved = 0;
  u32 fats = 0;
  u32 root_entries = 0;
  u32 fat_length = 0;
  u32 root_cluster = 0;
  u64 total_sectors = 0;
  u64 root_start = 0;  // first root-directory sector (FAT12/16)
  u64 data_start = 0;  // sector of cluster 2
  u64 clusters = 0;
  u32 cluster_bytes() const { return sector_size * sectors_per_cluster; }
  u64 cluster_sector(u64 cluster) const { return data_start + (cluster - 2) * sectors_per_cluster; }
};

inline layout read_layout(const std::vector<u8> &image) {
  layout l;
  if (image.size() < 512)
    return l;
  const u8 *b = image.data();
  l.sector_size = get_le16(b + 11);
  l.sectors_per_cluster = b[13];
  l.reserved = get_le16(b + 14);
  l.fats = b[16];
  l.root_entries = get_le16(b + 17);
  l.total_sectors = get_le16(b + 19) != 0 ? get_le16(b + 19) : get_le32(b + 32);
  l.fat_length = get_le16(b + 22) != 0 ? get_le16(b + 22) : get_le32(b + 36);
  l.root_cluster = get_le16(b + 22) != 0 ? 0 : get_le32(b + 44);
  l.root_start = l.reserved + static_cast<u64>(l.fat_length) * l.fats;
  l.data_start = l.root_start + (static_cast<u64>(l.root_entries) * 32 + l.sector_size - 1) / l.sector_size;
  l.clusters = l.sectors_per_cluster != 0 ? (l.total_sectors - l.data_start) / l.sectors_per_cluster : 0;
  return l;
}

// Byte position in `image` of the 32-byte entry whose 8.3 name field is
// `name11` (11 bytes, space padded), searched from `from`; npos when none.
inline size_t find_short_entry(const std::vector<u8> &image, const char *name11, size_t from = 0) {
  for (size_t pos = from - from % 32; pos + 32 <= image.size(); pos += 32)
    if (memcmp(image.data() + pos, name11, 11) == 0 && image[pos + 11] != 0x0F)
      return pos;
  return std::string::npos;
}

inline u32 entry_first_cluster(const u8 *entry) {
  return static_cast<u32>(get_le16(entry + 20)) << 16 | get_le16(entry + 26);
}

inline bool overwrite_bytes(const std::string &path, u64 offset, const void *bytes, size_t count) {
  FILE *f = fopen(path.c_str(), "r+b");
  if (f == nullptr)
    return false;
  bool ok = fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && fwrite(bytes, 1, count, f) == count;
  return fclose(f) == 0 && ok;
}

}  // namespace fat_test
