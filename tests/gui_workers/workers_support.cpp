// Helpers of the worker-thread tests.
#include "workers_support.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "carver/deferred.h"
#include "engine/common/partition_list.h"
#include "engine/disk/disk.h"
#include "gui/gui_state.h"
#include "jobs/dir.h"
#include "jobs/ntfs3g.h"
#include "jobs/shared_state.h"
#include "jobs/workers/vesk_threads.h"
#include "support_qt/result_lists.h"

namespace {

// Runs `cmd` followed by one copy command per file: `copy` with the image,
// the file's local copy and its path in the volume behind `root`.
bool run_with_copies(const ScratchDir &dir, std::string cmd, const std::string &copy, const std::string &image,
                     const std::string &root, const std::vector<volume_file> &files) {
  int n = 0;
  for (const volume_file &f : files) {
    const std::string local = dir.file("src" + std::to_string(n++));
    if (!write_file(local, f.data))
      return false;
    cmd += " && " + copy + " " + quoted(image) + " " + quoted(local) + " " + quoted(root + f.path);
  }
  return run_quiet("(" + cmd + ")");
}

}  // namespace

bool make_fat_volume(const ScratchDir &dir, const std::string &image, const std::string &options, u64 kib,
                     const std::vector<std::string> &folders, const std::vector<volume_file> &files) {
  std::string cmd = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -C " + options + " " + quoted(image) + " " +
                    std::to_string(kib);
  for (const std::string &f : folders)
    cmd += " && mmd -i " + quoted(image) + " " + quoted("::/" + f);
  return run_with_copies(dir, cmd, "mcopy -i", image, "::/", files);
}

bool make_ntfs_volume(const ScratchDir &dir, const std::string &image, u64 mib, const std::vector<volume_file> &files) {
  const std::string cmd = "truncate -s " + std::to_string(mib) + "M " + quoted(image) + " && mkntfs -F -Q -L VESK " +
                          quoted(image);
  return run_with_copies(dir, cmd, "ntfscp", image, "/", files);
}

bool ntfs_delete_files(const std::string &image, const std::vector<std::string> &paths) {
  ntfs_volume *vol = ntfs_mount(image.c_str(), static_cast<ntfs_mount_flags>(0));
  if (vol == nullptr)
    return false;
  bool ok = true;
  for (const std::string &path : paths) {
    const size_t slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    ntfs_inode *ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    ntfs_inode *dir_ni = ntfs_pathname_to_inode(vol, nullptr, parent.c_str());
    ntfschar *uname = nullptr;
    const int len = ntfs_mbstoucs(path.c_str() + slash + 1, &uname);
    if (ni == nullptr || dir_ni == nullptr || len <= 0 ||
        ntfs_delete(vol, path.c_str(), ni, dir_ni, uname, static_cast<u8>(len)) != 0) {
      ok = false;
      if (ni != nullptr)
        ntfs_inode_close(ni);
      if (dir_ni != nullptr)
        ntfs_inode_close(dir_ni);
    }
    free(uname);
  }
  return ntfs_umount(vol, FALSE) == 0 && ok;
}

std::vector<u8> gunzip(const std::string &path) {
  std::vector<u8> out;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr)
    return out;
  u8 chunk[65536];
  int n;
  while ((n = gzread(in, chunk, sizeof(chunk))) > 0)
    out.insert(out.end(), chunk, chunk + n);
  gzclose(in);
  return out;
}

namespace {

void releaseEngineState() {
  releaseScanChoice();
  part_list_free(gFoundPartitions);
  gFoundPartitions = nullptr;
  gPartitionAlignment = 0;
  gProgressDone = 0;
  gProgressTotal = 100000;
  gFoundCount = 0;
  scan_log_clear();
}

std::map<std::string, std::vector<u8>> *walkOut;
size_t walkRoot;

int collectFile(const char *path, const struct stat *, int type, struct FTW *) {
  if (type == FTW_F)
    (*walkOut)[std::string(path).substr(walkRoot)] = read_file(path);
  return 0;
}

}  // namespace

void WorkerTest::SetUp() {
  ASSERT_TRUE(scratch_.ok());
  setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) != nullptr)
    oldDir_ = buffer;
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  releaseEngineState();
}

void WorkerTest::TearDown() {
  releaseEngineState();
  if (disk_ != nullptr && ownsDisk_)
    disk_list_free(disk_list_insert(nullptr, disk_));
  disk_ = nullptr;
  unsetenv("VESK_TEMP_DIR");
  if (!oldDir_.empty()) {
    EXPECT_EQ(chdir(oldDir_.c_str()), 0);
  }
}

bool WorkerTest::choose(const std::string &image, u32 kind, const char *info, int mode) {
  disk_handle *disk = file_disk_open(image.c_str(), 0, 512, 0);
  if (disk == nullptr)
    return false;
  chooseDisk(disk, kind, info, mode);
  ownsDisk_ = true;
  return true;
}

void WorkerTest::chooseDisk(disk_handle *disk, u32 kind, const char *info, int mode) {
  disk_ = disk;
  ownsDisk_ = false;
  memset(&partition_, 0, sizeof(partition_));
  partition_.part_size = disk->disk_size;
  partition_.upart_type = kind;
  partition_.order = 255;
  snprintf(partition_.info_text, sizeof(partition_.info_text), "%s", info);
  gSelectedDisk = disk;
  gSelectedPartition = VeskPartitionRow();
  gSelectedPartition.part = &partition_;
  gSelectedPartition.infoText = QString::fromUtf8(info);
  gRecoveryMode = mode;
}

std::vector<std::string> WorkerTest::scanLog() {
  std::vector<std::string> lines;
  scan_log_copy_from(0, &lines);
  return lines;
}

std::vector<std::string> WorkerTest::fatResults() {
  std::vector<std::string> names;
  for (const file_entry *e = fat_result_list.next; e != nullptr; e = e->next)
    names.push_back(e->name);
  return names;
}

std::vector<std::string> WorkerTest::ntfsResults() {
  std::vector<std::string> names;
  for (list_link *l = ntfs_result_list.list.next; l != &ntfs_result_list.list; l = l->next)
    names.push_back(list_entry(l, ntfs_file_node, list)->name);
  return names;
}

void WorkerTest::selectAll() {
  for (file_entry *e = fat_result_list.next; e != nullptr; e = e->next)
    e->status |= FILE_STATUS_SELECTED;
  for (list_link *l = ntfs_result_list.list.next; l != &ntfs_result_list.list; l = l->next)
    list_entry(l, ntfs_file_node, list)->status |= FILE_STATUS_SELECTED;
  if (carve_result_list != nullptr)
    for (unformat_file *node = carve_result_list->next; node != nullptr; node = node->next)
      node->flags |= UNFORMAT_SELECTED;
}

int WorkerTest::recoverInto(const std::string &target) {
  VeskRecoveryThread thread;
  thread.targetPath = QString::fromStdString(target);
  gProgressDone = 0;
  runToEnd(thread);
  return thread.successCount;
}

std::map<std::string, std::vector<u8>> WorkerTest::filesBelow(const std::string &folder) {
  std::map<std::string, std::vector<u8>> out;
  walkOut = &out;
  walkRoot = folder.size();
  nftw(folder.c_str(), collectFile, 16, FTW_PHYS);
  return out;
}
