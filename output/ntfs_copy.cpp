// Copy-out of one NTFS file or named stream through the NTFS library, for
// the reader of ntfs_dir.h.
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/support.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"

namespace {

enum : u32 {
  COPY_PIECE = 4096,
};

}  // namespace

// A failed read or write, or an output that does not end at the stream's
// data size, removes the partial output and fails the copy, so that a
// damaged stream never passes as a recovered file.
int ntfs_copy(disk_handle *, const partition_rec *, dir_data *reader, const file_entry *entry, const char *target,
              const char *folder, const char *name) {
  ntfs_volume *volume = ntfs_reader_volume(reader);
  if (volume == nullptr)
    return -1;
  ntfs_inode *ni = ntfs_inode_open(volume, static_cast<MFT_REF>(entry->inode));
  if (ni == nullptr) {
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "ntfs_copy: ntfs_inode_open failed\n");
    return -1;
  }
  ntfschar *stream_name = AT_UNNAMED;
  int stream_len = 0;
  // A ':' in a folder's name never names a stream of this file.
  const char *colon = name != nullptr ? strrchr(name, ':') : nullptr;
  if (colon != nullptr) {
    stream_name = nullptr;
    stream_len = ntfs_mbstoucs(colon + 1, &stream_name);
    if (stream_len < 0) {
      copy_failure_note(COPY_FAILED_NAME);
      log_message(LVL_ERROR, "ntfs_mbstoucs failed\n");
      ntfs_inode_close(ni);
      return -1;
    }
  }
  ntfs_attr *na = ntfs_attr_open(ni, AT_DATA, stream_name, static_cast<u32>(stream_len));
  if (colon != nullptr)
    free(stream_name);
  if (na == nullptr) {
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "Cannot find attribute type 0x%lx.\n", 0x80ul);
    ntfs_inode_close(ni);
    return -3;
  }
  // A size that cannot be true is never copied: holes would give zeros
  // without end.
  if (na->data_size < 0 || static_cast<u64>(na->data_size) >= NTFS_SIZE_IMPOSSIBLE) {
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "The stream's size cannot be true.\n");
    ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return -1;
  }
  std::string used;
  FILE *out = create_output(target, folder_path(folder, name).c_str(), &used);
  if (out == nullptr) {
    log_message(LVL_CRITICAL, "Can't create file %s: %s\n", used.c_str(), strerror(errno));
    ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return -4;
  }
  bool mft = entry->inode < 2;
  u32 piece = mft ? volume->mft_record_size : COPY_PIECE;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(piece));
  int result = 0;
  for (s64 offset = 0;;) {
    if (copy_stop_requested()) {
      result = -1;
      break;
    }
    s64 got = mft ? ntfs_attr_mst_pread(na, offset, 1, piece, buffer) : ntfs_attr_pread(na, offset, piece, buffer);
    if (mft && got == 1)
      got = piece;
    if (got < 0) {
      copy_failure_note(COPY_FAILED_READ);
      log_message(LVL_ERROR, "ERROR: Couldn't read file");
      result = -1;
      break;
    }
    if (got == 0)
      break;
    if (fwrite(buffer, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
      copy_failure_note_errno(errno, false);
      log_message(LVL_ERROR, "ERROR: Couldn't output all data!");
      result = -1;
      break;
    }
    offset += got;
  }
  free(buffer);
  if (result != 0)
    discard_output(out, used);
  else if (!finish_output(out, used, static_cast<u64>(na->data_size), entry->atime, entry->mtime))
    result = -1;
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
  return result;
}
