// Deleting files on NTFS test images through the NTFS library, and what
// The Sleuth Kit reads of them.
#include "ntfs_volume.h"

#include <stdlib.h>

#include "engine/common/byte_order.h"
#include "engine/fs/ntfs3g.h"
#include "recover/ntfs_unformat.h"
#include "scratch_dir.h"

namespace {

// Mounts the image, runs `each` (volume, path) for every path, unmounts;
// true when every call and the unmount succeeded.
template <typename Each>
bool for_each_path(const std::string &image, const std::vector<std::string> &paths, Each each) {
  ntfs_volume *vol = ntfs_mount(image.c_str(), static_cast<ntfs_mount_flags>(0));
  if (vol == nullptr)
    return false;
  bool ok = true;
  // `ok` comes last so every path is tried even after one failed.
  for (const std::string &path : paths)
    ok = each(vol, path) && ok;
  // Unmounted in every case; false when either the unmount or any path failed.
  return ntfs_umount(vol, FALSE) == 0 && ok;
}

}  // namespace

bool ntfs_delete_paths(const std::string &image, const std::vector<std::string> &paths) {
  return for_each_path(image, paths, [](ntfs_volume *vol, const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
      return false;
    // "/a" has parent "/" and "/a/b" has "/a"; a path without a slash already failed above.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    ntfs_inode *dir_ni = ntfs_pathname_to_inode(vol, nullptr, parent.c_str());
    ntfschar *uname = nullptr;
    // Converts the last name to UTF-16, allocating `uname`; the result is its length in UTF-16
    // units, not above 0 on failure.
    const int len = ntfs_mbstoucs(path.c_str() + slash + 1, &uname);
    bool deleted = true;
    // ntfs_delete closes both inodes, also when it fails.
    if (ni == nullptr || dir_ni == nullptr || len <= 0 ||
        ntfs_delete(vol, path.c_str(), ni, dir_ni, uname, static_cast<u8>(len)) != 0) {
      deleted = false;
      // ntfs_delete was called only when both inodes were open and the name converted; otherwise
      // each inode that did open is closed here, and none twice.
      if (ni != nullptr && (dir_ni == nullptr || len <= 0))
        ntfs_inode_close(ni);
      if (dir_ni != nullptr && (ni == nullptr || len <= 0))
        ntfs_inode_close(dir_ni);
    }
    free(uname);
    return deleted;
  });
}

bool ntfs_make_folders(const std::string &image, const std::vector<std::string> &paths) {
  return for_each_path(image, paths, [](ntfs_volume *vol, const std::string &path) {
    const size_t slash = path.rfind('/');
    // Without a slash the parent is the root and, as npos + 1 wraps to 0, the whole path is the
    // name.
    const std::string parent = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    ntfs_inode *dir_ni = ntfs_pathname_to_inode(vol, nullptr, parent.c_str());
    ntfschar *uname = nullptr;
    const int len = dir_ni != nullptr ? ntfs_mbstoucs(path.c_str() + slash + 1, &uname) : 0;
    // A folder with security id 0; the name's length must fit in a byte.
    ntfs_inode *ni =
        len > 0 ? ntfs_create(dir_ni, const_cpu_to_le32(0), uname, static_cast<u8>(len), S_IFDIR) : nullptr;
    const bool made = ni != nullptr;
    // Both the new folder and its parent are closed here, unlike after ntfs_delete.
    if (ni != nullptr)
      ntfs_inode_close(ni);
    if (dir_ni != nullptr)
      ntfs_inode_close(dir_ni);
    free(uname);
    return made;
  });
}

std::vector<u8> recycle_index_record(const std::string &former_path, u64 size) {
  // A 28-byte head: version at 0, the size's low and high halves at 8 and 12, the deletion time at
  // 16 and 20, the name length at 24; "C:\a" gives 28 + 8 + 2 = 38 bytes.
  std::vector<u8> record(28, 0);
  put_le32(&record[0], 2);
  put_le32(&record[8], static_cast<u32>(size));
  put_le32(&record[12], static_cast<u32>(size >> 32));
  // 2023-06-01, in 100 ns units since 1601.
  put_le32(&record[16], 0x5d2f0000u);
  put_le32(&record[20], 0x01d9a000u);
  put_le32(&record[24], static_cast<u32>(former_path.size() + 1));
  for (char c : former_path) {
    record.push_back(static_cast<u8>(c));
    record.push_back(0);
  }
  // The UTF-16 zero that the length at 24 counts.
  record.insert(record.end(), {0, 0});
  return record;
}

// Each step works on the two lists the scan filled, in this order; both lists are freed before
// return, so only `results` and the count outlive the call.
int ntfs_rebuild_results(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *results) {
  list_link dirs, files;
  ntfs_unformat_lists_init(&dirs, &files);
  const int scanned = ntfs_unformat_scan(disk, partition, reader, results, &files, &dirs);
  dir_from_file(&dirs, &files);
  dir_from_dir(&dirs);
  rename_dir_list(&dirs);
  rename_file_list(&dirs, &files);
  free_dirinfo_list(&dirs);
  free_pinfo_list(&files);
  return scanned;
}

long long istat_first_cluster(const std::string &image, const std::string &inode) {
  const std::string text = pipe_output("istat -r " + shell_quote(image) + " " + inode + " 2>/dev/null");
  const std::string key = "Starting address: ";
  const size_t at = text.rfind(key);
  // The number after the last "Starting address: " in istat's output is taken.
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + key.size()));
}

u32 mft_attribute_offset(const u8 *rec, u32 type) {
  // Walks from the first attribute's offset at 0x14, each length at +4 stepping to the next; stops
  // at the 0xFFFFFFFF end marker or near the record's 1024 bytes.
  for (u32 off = get_le16(rec + 0x14); off + 8 < 1024 && get_le32(rec + off) != 0xFFFFFFFF;) {
    const u32 length = get_le32(rec + off + 4);
    // A zero length would step onto the same attribute for ever.
    if (length == 0)
      break;
    if (get_le32(rec + off) == type)
      return off;
    off += length;
  }
  return 0;
}
