// The per-mode procedures of the worker threads.
#include "workers/job_procedures.h"

#include <sys/statvfs.h>

#include <cstring>
#include <string>

#include <QByteArray>
#include <QFile>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/read_tally.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "output/safe_path.h"
#include "platform/temp_dir.h"
#include "recover/fat_rebuild.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"

namespace {

// The private temporary folder without its trailing '/', made when
// missing; empty when it cannot be made safe, with the reason in `error`.
std::string tempFolder(std::string *error) {
  std::string path = vesk_temp_dir(error);
  if (path.empty())
    log_message(LVL_ERROR, "temporary folder: %s\n", error->c_str());
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

scan_status tempFolderUnusable(recovery_job *job, const std::string &error) {
  job->outcome.reason = error;
  return scan_status::temp_folder_unusable;
}

// Why a reader's opener failed, by its result.
scan_status notOpened(recovery_job *job, int opener) {
  switch (opener) {
    case -1:
      job->outcome.reason = "文件系统已损坏，无法读取";
      break;
    case -2:
      job->outcome.reason = "不支持该分区的文件系统";
      break;
    case DIR_OPEN_READ_FAILED:
      job->outcome.reason = "磁盘读取错误，无法打开该分区的文件系统";
      break;
    default:
      job->outcome.reason = "没有能读取该文件系统的程序";
      break;
  }
  return scan_status::volume_not_opened;
}

// The carving walk could not write its working files into `folder`.
scan_status notWritten(recovery_job *job, const std::string &folder, int pass) {
  struct statvfs space;
  const bool full = statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0;
  job->outcome.reason = full ? "临时文件夹所在的磁盘空间不足（" + folder + "）"
                             : std::string(pass == PASS_CANNOT_CREATE ? "无法在临时文件夹中创建文件（"
                                                                      : "无法向临时文件夹写入文件（") +
                                   folder + "）";
  return scan_status::output_not_writable;
}

// How a walk that ran ended: stopped, or done.
scan_status ended(recovery_job *job) {
  return job->stopRequested() ? scan_status::stopped : scan_status::found;
}

// Opens a reader with `open` and clears it again when that fails: the
// opener's result.
template <typename Open>
int openReader(dir_data *reader, Open open) {
  const int result = open();
  if (result != 0)
    memset(reader, 0, sizeof(*reader));
  return result;
}

// FAT12/16/32 and exFAT results are kept in the FAT list, read through
// the reader the scan opened for them.
bool listedAsFat(fs_family family) {
  return family == fs_family::fat || family == fs_family::exfat;
}

// Why the mode has no procedure for the partition's file system.
std::string unsupportedReason(recovery_mode mode, fs_family family) {
  if (mode == recovery_mode::formatted_partition && family == fs_family::exfat)
    return "格式化恢复暂时不支持exFAT分区，请使用删除文件恢复或深度扫描";
  return "不支持该分区的文件系统";
}

// A volume found through its backup boot sector is read through that
// backup from here on, whatever the mode: the primary one may be the very
// sector that cannot be read.
void readThroughBackup(recovery_job *job) {
  redirect_boot_sector_to_backup(job->disk, job->partition);
}

// A rebuild's result as a status.
scan_status rebuilt(recovery_job *job, int result, const std::string &temp) {
  if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE)
    return notWritten(job, temp, result);
  return ended(job);
}

}  // namespace

scan_status scanDeletedNtfs(recovery_job *job) {
  free_ntfs_node_list(&job->ntfsResults);
  job->closeNtfsReader();
  const partition_rec *partition = job->partition;
  readThroughBackup(job);
  // Only a volume recognised as NTFS: exFAT shares the NTFS partition types.
  if (partition_fs_family(partition) != fs_family::ntfs) {
    job->outcome.reason = "该分区不是NTFS分区";
    return scan_status::volume_not_opened;
  }
  const int opened = openReader(&job->ntfsReader, [&] {
    return ntfs_deleted_scan(job->disk, partition, &job->ntfsReader, &job->ntfsResults, 0, &job->stop);
  });
  return opened != 0 ? notOpened(job, opened) : ended(job);
}

scan_status scanDeletedFat(recovery_job *job) {
  gProgressDone = 0;
  job->closeFatReader();
  fat_results_clear(&job->fatResults);
  gProgressTotal = 100;
  // The sweep's carving folder and the diagnostic dumps go there; without
  // it nothing may be written at all.
  std::string error;
  const std::string temp = tempFolder(&error);
  if (temp.empty())
    return tempFolderUnusable(job, error);
  readThroughBackup(job);
  const int opened = openReader(
      &job->fatReader, [&] { return dir_partition_init(job->disk, job->partition, &job->fatReader, 0); });
  if (opened != 0)
    return notOpened(job, opened);
  const int result = fat_rebuild_deleted(job->disk, job->partition, &job->fatReader, &job->fatResults, temp.c_str(),
                                         fat_sweep_block_size(job->disk, job->partition), &job->stop);
  return rebuilt(job, result, temp);
}

scan_status scanFormattedFat(recovery_job *job) {
  std::string error;
  const std::string temp = tempFolder(&error);
  fat_results_clear(&job->fatResults);
  job->closeFatReader();
  if (temp.empty())
    return tempFolderUnusable(job, error);
  readThroughBackup(job);
  const int opened = openReader(
      &job->fatReader, [&] { return dir_partition_fat_init(job->disk, job->partition, &job->fatReader, 0); });
  if (opened != 0)
    return notOpened(job, opened);
  const int result =
      fat_rebuild_formatted(job->disk, job->partition, &job->fatReader, &job->fatResults, temp.c_str(), &job->stop);
  return rebuilt(job, result, temp);
}

scan_status scanFormattedNtfs(recovery_job *job) {
  free_ntfs_node_list(&job->ntfsResults);
  job->closeNtfsReader();
  list_link dirinfoList;
  list_link pinfoList;
  ntfs_unformat_lists_init(&dirinfoList, &pinfoList);
  readThroughBackup(job);
  gProgressTotal = 100;
  gProgressDone = 0;
  status_add_line("正在扫描MFT...");
  gProgressDone = 10;
  const int opened = openReader(&job->ntfsReader, [&] {
    return ntfs_unformat_scan(job->disk, job->partition, &job->ntfsReader, &job->ntfsResults, &pinfoList,
                              &dirinfoList, &job->stop);
  });
  gProgressDone = 70;
  status_add_line("正在重建目录结构...");
  dir_from_file(&dirinfoList, &pinfoList);
  gProgressDone = 80;
  dir_from_dir(&dirinfoList);
  gProgressDone = 90;
  rename_dir_list(&dirinfoList);
  rename_file_list(&dirinfoList, &pinfoList);
  status_add_line("正在调整文件名...");
  free_dirinfo_list(&dirinfoList);
  free_pinfo_list(&pinfoList);
  return opened != 0 ? notOpened(job, opened) : ended(job);
}

scan_status scanDeep(recovery_job *job) {
  unformat_list_free(job->carved);
  job->carved = unformat_list_new();

  std::string error;
  const std::string temp = tempFolder(&error);
  if (temp.empty())
    return tempFolderUnusable(job, error);
  // The free space the walk keeps to comes from the volume's own tables.
  readThroughBackup(job);
  carve_hooks hooks = {};
  hooks.kinds = job->kinds.data();
  hooks.stop = &job->stop;
  const int result = carve_run_hooked(job->disk, job->partition, 1, temp.c_str(), 1, job->carved, 0, &hooks);

  // Each name then starts with the carver's own folder.
  unformat_list_strip_prefix(job->carved, (temp + "/").c_str());
  if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE)
    return notWritten(job, temp, result);
  if (result < 0) {
    job->outcome.reason = "磁盘的扇区大小未知";
    return scan_status::volume_not_opened;
  }
  return ended(job);
}

scan_procedure scanProcedureFor(recovery_mode mode, fs_family family) {
  if (!mode_supports(mode, family))
    return nullptr;
  switch (mode) {
    case recovery_mode::deep_scan:
      return scanDeep;
    case recovery_mode::deleted_files:
      return family == fs_family::ntfs ? scanDeletedNtfs : scanDeletedFat;
    case recovery_mode::formatted_partition:
      return family == fs_family::ntfs ? scanFormattedNtfs : scanFormattedFat;
  }
  return nullptr;
}

scan_outcome runScan(recovery_job *job) {
  job->outcome = scan_outcome();
  scan_status status = scan_status::volume_not_opened;
  const VeskJobChoice &choice = job->choice;
  const scan_procedure scan = scanProcedureFor(choice.mode, choice.family());
  if (job->disk == nullptr || job->partition == nullptr) {
    job->outcome.reason = "没有选择分区";
  } else if (scan != nullptr) {
    status = scan(job);
  } else {
    job->outcome.reason = unsupportedReason(choice.mode, choice.family());
  }
  job->outcome.found = job->resultCount();
  if (status == scan_status::found && job->outcome.found == 0)
    status = scan_status::nothing_found;
  job->outcome.status = status;
  job->outcome.unread_sectors = read_tally_unread_sectors(job->disk);
  return job->outcome;
}

int selectedCount(const recovery_job *job) {
  if (job->choice.mode == recovery_mode::deep_scan)
    return unformat_list_count_selected(job->carved);
  if (job->choice.family() == fs_family::ntfs)
    return ntfs_list_count(&job->ntfsResults, 1);
  if (listedAsFat(job->choice.family()))
    return file_list_count_selected(&job->fatResults);
  return 0;
}

namespace {

int recoverFatFiles(recovery_job *job, const char *target) {
  if (job->fatReader.close == nullptr || job->disk == nullptr)
    return 0;
  // Set for this recovery only: the preview copies through the same reader.
  job->fatReader.failures = &job->failures;
  const int copied =
      copy_selected_files(job->disk, job->partition, &job->fatReader, &job->fatResults, target, &job->stop);
  job->fatReader.failures = nullptr;
  return copied > 0 ? copied : 0;
}

// The ticked rows of `head` copied below `target` by the copy of the job's
// NTFS listing; the number copied, 0 or less when none was.
int copySelectedNtfs(recovery_job *job, ntfs_file_node *head, const char *target,
                     const std::atomic<bool> *stop = nullptr) {
  if (job->choice.mode == recovery_mode::deleted_files)
    return ntfs_copy_selected_deleted(head, &job->ntfsReader, target, stop);
  if (job->choice.mode == recovery_mode::formatted_partition)
    return ntfs_copy_selected_unformat(head, &job->ntfsReader, target, stop);
  return 0;
}

int recoverNtfsFiles(recovery_job *job, const char *target) {
  if (job->ntfsReader.close == nullptr)
    return 0;
  job->ntfsReader.failures = &job->failures;
  const int copied = copySelectedNtfs(job, &job->ntfsResults, target, &job->stop);
  job->ntfsReader.failures = nullptr;
  return copied > 0 ? copied : 0;
}

int recoverCarvedFiles(recovery_job *job, const char *target) {
  int successCount = 0;
  if (job->carved == nullptr || job->disk == nullptr)
    return 0;
  for (unformat_file *node = job->carved->next; node != nullptr; node = node->next) {
    if (!unformat_file_selected(node))
      continue;
    if (job->stopRequested())
      break;
    copy_failure_begin();
    if (save_unformated_file(job->disk, node, target, unformat_file_name(node).c_str(), 0, nullptr) == SAVE_OK) {
      successCount++;
      gProgressDone = static_cast<u64>(successCount);
    } else {
      copy_failure_count(&job->failures);
    }
  }
  return successCount;
}

}  // namespace

recovery_tally recoverSelected(recovery_job *job, const QString &targetPath) {
  recovery_tally tally;
  job->failures = {};
  tally.selected = selectedCount(job);
  const QByteArray target = QFile::encodeName(targetPath);
  job->outputFolder = target.toStdString();
  if (job->choice.mode == recovery_mode::deep_scan)
    tally.written = recoverCarvedFiles(job, target.constData());
  else if (job->choice.family() == fs_family::ntfs)
    tally.written = recoverNtfsFiles(job, target.constData());
  else if (listedAsFat(job->choice.family()))
    tally.written = recoverFatFiles(job, target.constData());
  tally.failed = copy_tally_total(&job->failures);
  tally.stopped = job->stopRequested();
  return tally;
}

preview_copy::preview_copy(recovery_job *job, const void *node, const std::string &folder)
    : job_(job), folder_(folder) {
  list_init(&ntfsHead_.list);
  if (node == nullptr)
    return;
  const char *raw = nullptr;
  std::string carvedName;
  std::string ntfsName;
  if (job->choice.mode == recovery_mode::deep_scan) {
    record_ = static_cast<const unformat_file *>(node);
    carvedName = unformat_file_name(record_);
    raw = carvedName.c_str();
  } else if (job->choice.family() == fs_family::ntfs) {
    ntfs_file_node *copy = ntfs_list_add_copy(&ntfsHead_, static_cast<const ntfs_file_node *>(node));
    ntfs_node_select(copy, true);
    ntfsName = ntfs_node_path(copy);
    raw = ntfsName.c_str();
  } else if (listedAsFat(job->choice.family())) {
    // Its texts are the job's, which outlive the preview.
    fatResult_ = *static_cast<const fat_result *>(node);
    fatName_ = fat_result_path(&fatResult_);
    hasFat_ = true;
    raw = fatName_.c_str();
  }
  if (raw == nullptr)
    return;
  name_ = raw;
  if (record_ == nullptr && !name_.empty() && name_[0] == '/')
    name_.erase(0, 1);
  // The expected path comes from the same safe join the copy routines use,
  // so it stays inside the folder whatever the name holds.
  if (safe_output_path(folder_.c_str(), name_.c_str(), &expected_, 0) != 0)
    expected_.clear();
}

preview_copy::~preview_copy() {
  free_ntfs_node_list(&ntfsHead_);
}

bool preview_copy::run() {
  if (expected_.empty())
    return false;
  const char *folder = folder_.c_str();
  if (record_ != nullptr)
    return job_->disk != nullptr && save_unformated_file(job_->disk, record_, folder, name_.c_str(), 0, nullptr) == SAVE_OK;
  if (!list_is_empty(&ntfsHead_.list) && job_->ntfsReader.close != nullptr)
    return copySelectedNtfs(job_, &ntfsHead_, folder) > 0;
  if (hasFat_ && job_->fatReader.close != nullptr && job_->disk != nullptr)
    return copy_fat_result(job_->disk, job_->partition, &job_->fatReader, &fatResult_, folder) == 0;
  return false;
}
