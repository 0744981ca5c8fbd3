// Helpers of the worker-thread tests.
#include "workers_support.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "carver/deferred.h"
#include "carver/results.h"
#include "engine/common/partition_list.h"
#include "engine/common/progress.h"
#include "engine/disk/cache.h"
#include "engine/disk/disk.h"
#include "folder_snapshot.h"
#include "engine/fs/dir.h"
#include "workers/vesk_threads.h"

namespace {

void releaseEngineState() {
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
  // The parent of the application's own temporary folder, with a file of
  // the user's beside it; and a working folder holding a file of the
  // session file's name. Neither may change.
  ASSERT_EQ(mkdir(scratch_.file("temp").c_str(), 0755), 0);
  ASSERT_EQ(chmod(scratch_.file("temp").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(scratch_.file("temp/beside.txt"), {'b'}));
  setenv("VESK_TEMP_DIR", scratch_.file("temp").c_str(), 1);
  ASSERT_EQ(mkdir(scratch_.file("work").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(scratch_.file("work/quarnelo.ses"), {'s'}));
  ASSERT_TRUE(write_file(scratch_.file("work/notes.txt"), {'n'}));
  workBefore_ = folder_snapshot(scratch_.file("work"));
  tempBefore_ = folder_snapshot(scratch_.file("temp"));
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) != nullptr)
    oldDir_ = buffer;
  ASSERT_EQ(chdir(scratch_.file("work").c_str()), 0);
  releaseEngineState();
}

void WorkerTest::TearDown() {
  scanned_.reset();
  releaseEngineState();
  if (disk_ != nullptr && ownsDisk_)
    disk_list_free(disk_list_insert(nullptr, disk_));
  disk_ = nullptr;
  unsetenv("VESK_TEMP_DIR");
  EXPECT_EQ(folder_snapshot(scratch_.file("work")), workBefore_) << "a worker wrote into the working folder";
  // The application's own subfolder may stay until the next start; what is
  // beside it, and the parent's mode, stay as they were.
  std::map<std::string, std::string> temp = folder_snapshot(scratch_.file("temp"));
  for (auto it = temp.begin(); it != temp.end();)
    it = it->first.rfind("/vesk-tmp", 0) == 0 ? temp.erase(it) : std::next(it);
  EXPECT_EQ(temp, tempBefore_);
  struct stat st;
  EXPECT_EQ(stat(scratch_.file("temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  if (!oldDir_.empty()) {
    EXPECT_EQ(chdir(oldDir_.c_str()), 0);
  }
}

bool WorkerTest::choose(const std::string &image, u32 kind, const char *info, recovery_mode mode) {
  disk_handle *disk = file_disk_open(image.c_str(), 0, 512, 0);
  if (disk == nullptr)
    return false;
  chooseDisk(disk, kind, info, mode);
  ownsDisk_ = true;
  return true;
}

void WorkerTest::chooseDisk(disk_handle *disk, u32 kind, const char *info, recovery_mode mode) {
  disk_ = disk;
  ownsDisk_ = false;
  memset(&partition_, 0, sizeof(partition_));
  partition_.part_size = disk->disk_size;
  partition_.upart_type = kind;
  partition_.order = 255;
  snprintf(partition_.info_text, sizeof(partition_.info_text), "%s", info);
  job_ = VeskJobChoice();
  job_.disk = disk;
  job_.partition = &partition_;
  job_.mode = mode;
}

std::vector<std::string> WorkerTest::scanLog() {
  std::vector<std::string> lines;
  scan_log_copy_from(0, &lines);
  return lines;
}

void WorkerTest::keep(VeskScanningThread &scan) {
  scanned_ = scan.takeJob();
}

recovery_job &WorkerTest::scanned() {
  if (scanned_ == nullptr)
    scanned_ = std::make_unique<recovery_job>(job_);
  return *scanned_;
}

std::vector<std::string> WorkerTest::fatResults() {
  std::vector<std::string> names;
  for (const fat_result &r : scanned().fatResults.items)
    names.push_back(fat_result_path(&r));
  return names;
}

std::vector<std::string> WorkerTest::ntfsResults() {
  std::vector<std::string> names;
  const ntfs_file_node &head = scanned().ntfsResults;
  for (const ntfs_file_node *node = ntfs_list_first(&head); node != nullptr; node = ntfs_list_next(&head, node))
    names.push_back(ntfs_node_path(node));
  return names;
}

void WorkerTest::selectAll() {
  recovery_job &job = scanned();
  for (fat_result &r : job.fatResults.items)
    fat_result_select(&r, true);
  for (list_link *l = job.ntfsResults.list.next; l != &job.ntfsResults.list; l = l->next)
    list_entry(l, ntfs_file_node, list)->status |= FILE_STATUS_SELECTED;
  if (job.carved != nullptr)
    for (unformat_file *node = job.carved->next; node != nullptr; node = node->next)
      unformat_file_select(node, true);
}

int WorkerTest::recoverInto(const std::string &target) {
  VeskRecoveryThread thread(&scanned());
  thread.targetPath = QString::fromStdString(target);
  gProgressDone = 0;
  runToEnd(thread);
  recovered_ = thread.tally;
  return thread.tally.written;
}

std::map<std::string, std::vector<u8>> WorkerTest::filesBelow(const std::string &folder) {
  std::map<std::string, std::vector<u8>> out;
  walkOut = &out;
  walkRoot = folder.size();
  nftw(folder.c_str(), collectFile, 16, FTW_PHYS);
  return out;
}

disk_handle *WorkerTest::faultyDisk(const std::string &image, const std::vector<fault_range> &bad) {
  // The job of the last scan reads its disk until it goes.
  scanned_.reset();
  scanDisk_.reset(disk_cache_wrap(fault_disk_wrap(mem_disk_load(image)), DISK_CACHE_8K));
  for (const fault_range &r : bad)
    disk_double_faults(scanDisk_.get()).reads.push_back(r);
  return scanDisk_.get();
}

scan_outcome WorkerTest::scanToEnd() {
  VeskScanningThread thread(job_);
  runToEnd(thread);
  keep(thread);
  return scanned().outcome;
}

std::vector<std::string> WorkerTest::listedNames() {
  std::vector<std::string> names = fatResults();
  const std::vector<std::string> ntfs = ntfsResults();
  names.insert(names.end(), ntfs.begin(), ntfs.end());
  if (scanned().carved != nullptr)
    for (const unformat_file *node = scanned().carved->next; node != nullptr; node = node->next)
      names.push_back(std::to_string(unformat_file_run(node, 0).start));
  std::sort(names.begin(), names.end());
  return names;
}
