// The per-mode procedures of the worker threads.
#include "workers/job_procedures.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>

#include <QByteArray>
#include <QFile>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "engine/disk/read_tally.h"
#include "engine/fs/dir.h"
#include "engine/fs/exfat.h"
#include "engine/fs/exfat_dir.h"
#include "engine/fs/fat.h"
#include "engine/fs/fat_dir.h"
#include "engine/fs/ntfs.h"
#include "engine/fs/ntfs_dir.h"
#include "engine/partition/disk_list.h"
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

// Why the mode has no procedure for the partition's file system: for a
// file system the modes know, which modes read it instead.
std::string unsupportedReason(recovery_mode mode, fs_family family) {
  const char *name = familyName(family);
  if (name == nullptr)
    return "不支持该分区的文件系统";
  const std::string others = otherModesReading(family, mode);
  return std::string(recovery_mode_name(mode)) + "暂时不支持" + name + "分区，" +
         (others.empty() ? std::string("暂时不能恢复") : "请使用" + others);
}

// Why the scan has no procedure for the partition: when no file system was
// named because reads of the partition's start failed, that read error;
// otherwise the mode does not read the file system, which is no failure to
// read the partition.
scan_status noProcedure(recovery_job *job) {
  const VeskJobChoice &choice = job->choice;
  const u64 unread =
      choice.family() == fs_family::none ? partition_start_unread_sectors(job->disk, job->partition) : 0;
  if (unread > 0) {
    job->outcome.reason = "磁盘读取错误：该分区开头部分有" + std::to_string(unread) + "个扇区无法读取，无法识别文件系统";
    return scan_status::volume_not_opened;
  }
  job->outcome.reason = unsupportedReason(choice.mode, choice.family());
  return scan_status::not_supported;
}

// A volume found through its backup boot sector is read through that
// backup from here on, whatever the mode: the primary one may be the very
// sector that cannot be read.
void readThroughBackup(recovery_job *job) {
  redirect_boot_sector_to_backup(job->disk, job->partition);
}

// Bytes of the volume that the boot sector `boot` of a volume of `family`
// describes; 0 when it describes none.
u64 bootVolumeBytes(const u8 *boot, fs_family family) {
  switch (family) {
    case fs_family::fat:
      return fat_volume_bytes(boot);
    case fs_family::exfat:
      return exfat_volume_bytes(boot);
    case fs_family::ntfs:
      return ntfs_volume_bytes(boot);
    case fs_family::none:
    case fs_family::count:
      break;
  }
  return 0;
}

// Records in the outcome the disk's size and where the chosen partition
// ends on it.
void notePartitionEnd(recovery_job *job) {
  disk_handle *disk = job->choice.disk;
  if (disk == nullptr || job->partition == nullptr)
    return;
  // The boot sector is read from the chosen disk, not through the job's
  // tally: this read is no part of the scan, whose counts are taken.
  job->outcome.disk_size = disk->real_size;
  job->outcome.partition_end = partitionEnd(disk, job->partition);
}

// A carving run that did not start: the carver serves one run at a time.
scan_status carverBusy(recovery_job *job) {
  job->outcome.reason = "另一个扫描正在进行";
  return scan_status::carver_busy;
}

// A rebuild's result as a status.
scan_status rebuilt(recovery_job *job, int result, const std::string &temp) {
  if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE)
    return notWritten(job, temp, result);
  if (result == PASS_BUSY)
    return carverBusy(job);
  return ended(job);
}

}  // namespace

u64 partitionEnd(disk_handle *disk, const partition_rec *partition) {
  if (disk == nullptr || partition == nullptr)
    return 0;
  const u64 start = partition->part_offset;
  u64 end = start <= UINT64_MAX - partition->part_size ? start + partition->part_size : UINT64_MAX;
  const fs_family family = partition_fs_family(partition);
  u8 boot[512];
  if (family != fs_family::none && partition->boot_offset <= UINT64_MAX - start &&
      disk_read_at(disk, boot, sizeof(boot), start + partition->boot_offset) == read_status::ok) {
    const u64 volume = bootVolumeBytes(boot, family);
    end = std::max(end, start <= UINT64_MAX - volume ? start + volume : UINT64_MAX);
  }
  return end;
}

scan_status scanDeletedNtfs(recovery_job *job) {
  free_ntfs_node_list(&job->ntfsResults);
  job->closeNtfsReader();
  const partition_rec *partition = job->partition;
  readThroughBackup(job);
  const int opened = openReader(&job->ntfsReader, [&] {
    return ntfs_deleted_scan(job->disk, partition, &job->ntfsReader, &job->ntfsResults, 0, &job->stop);
  });
  if (opened != 0)
    return notOpened(job, opened);
  // A volume formatted over its files has no deleted file to list; the old
  // records past its MFT tell that the formatted mode would list them. Only
  // the first few records past the MFT are read.
  if (job->resultCount() == 0 && !job->stopRequested())
    job->outcome.records_past_mft = ntfs_records_past_mft(&job->ntfsReader);
  return ended(job);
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
  // An exFAT root that cannot be read names no file and no folder: what is
  // listed was found by the sweep for folders, if anything.
  job->outcome.root_folder_unread = exfat_root_unreadable(job->disk, job->partition, &job->fatReader);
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
  fat_formatted_layouts layouts;
  // The files the rebuild takes again with the old folders' layout are
  // counted anew from where this scan's count began.
  const int foundAtStart = gFoundCount.load();
  const int result = fat_rebuild_formatted(job->disk, job->partition, &job->fatReader, &job->fatResults, temp.c_str(),
                                           &job->stop, &layouts, [foundAtStart] { gFoundCount = foundAtStart; });
  fat_layout layout;
  if (fat_reader_folder_layout(&job->fatReader, &layout)) {
    job->outcome.folder_layout_data_start = layout.data_start;
    job->outcome.folder_layout_cluster_bytes = layout.sectors_per_cluster * layout.bytes_per_sector;
    job->outcome.folder_layout_partial = layouts.boot_layout_folders > 0;
  }
  job->outcome.folders_before_partition = layouts.folders_before_partition;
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
  unformat_walk walk;
  const int opened = openReader(&job->ntfsReader, [&] {
    return ntfs_unformat_scan(job->disk, job->partition, &job->ntfsReader, &job->ntfsResults, &pinfoList,
                              &dirinfoList, &job->stop, &walk);
  });
  job->outcome.no_records_past_mft = opened == 0 && walk.records == 0 && walk.unreadable == 0;
  // An NTFS made over a FAT volume leaves its old files to the deep scan.
  if (job->outcome.no_records_past_mft && !job->stopRequested())
    job->outcome.fat_before_format = ntfs_fat_left_over(&job->ntfsReader);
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
  hooks.free_space_map_missing = &job->outcome.whole_partition_carved;
  hooks.free_space_part_unknown = &job->outcome.unknown_clusters_carved;
  const int result = carve_run_hooked(job->disk, job->partition, 1, temp.c_str(), 1, job->carved, 0, &hooks);

  // Each name then starts with the carver's own folder.
  unformat_list_strip_prefix(job->carved, (temp + "/").c_str());
  if (result == PASS_CANNOT_CREATE || result == PASS_CANNOT_WRITE)
    return notWritten(job, temp, result);
  if (result == PASS_BUSY)
    return carverBusy(job);
  if (result < 0) {
    job->outcome.reason = "磁盘的扇区大小未知";
    return scan_status::volume_not_opened;
  }
  return ended(job);
}

namespace {

int recoverFatFiles(recovery_job *job, const char *target, copy_tally *failures) {
  if (job->fatReader.close == nullptr || job->disk == nullptr)
    return 0;
  const int copied =
      copy_selected_files(job->disk, job->partition, &job->fatReader, &job->fatResults, target, failures, &job->stop);
  return copied > 0 ? copied : 0;
}

int recoverNtfsDeleted(recovery_job *job, const char *target, copy_tally *failures) {
  if (job->ntfsReader.close == nullptr)
    return 0;
  const int copied = ntfs_copy_selected_deleted(&job->ntfsResults, &job->ntfsReader, target, failures, &job->stop);
  return copied > 0 ? copied : 0;
}

int recoverNtfsFormatted(recovery_job *job, const char *target, copy_tally *failures) {
  if (job->ntfsReader.close == nullptr)
    return 0;
  const int copied = ntfs_copy_selected_unformat(&job->ntfsResults, &job->ntfsReader, target, failures, &job->stop);
  return copied > 0 ? copied : 0;
}

int recoverCarvedFiles(recovery_job *job, const char *target, copy_tally *failures) {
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
      copy_failure_count(failures);
    }
  }
  return successCount;
}

// The previews: `result` as preview_copy holds it (below), copied into
// `folder`; `name` is the name the result is written under. A copy that
// fails is counted by reason in `failures`.
bool previewCarved(recovery_job *job, const void *result, const char *folder, const char *name,
                   copy_tally *failures) {
  if (job->disk == nullptr)
    return false;
  copy_failure_begin();
  if (save_unformated_file(job->disk, static_cast<const unformat_file *>(result), folder, name, 0, nullptr) ==
      SAVE_OK)
    return true;
  copy_failure_count(failures);
  return false;
}

bool previewFat(recovery_job *job, const void *result, const char *folder, const char *, copy_tally *failures) {
  if (job->fatReader.close == nullptr || job->disk == nullptr)
    return false;
  copy_failure_begin();
  if (copy_fat_result(job->disk, job->partition, &job->fatReader, static_cast<const fat_result *>(result), folder) >=
      0)
    return true;
  copy_failure_count(failures);
  return false;
}

// An NTFS result comes as a list of its own, holding it ticked. A file
// written but not confirmed as its own is shown, as a FAT one is.
bool previewNtfsDeleted(recovery_job *job, const void *result, const char *folder, const char *,
                        copy_tally *failures) {
  auto *head = static_cast<ntfs_file_node *>(const_cast<void *>(result));
  copy_tally local = {};
  copy_tally *tally = failures != nullptr ? failures : &local;
  const int unconfirmed = tally->failed[COPY_WRITTEN_UNCONFIRMED];
  return job->ntfsReader.close != nullptr && (ntfs_copy_selected_deleted(head, &job->ntfsReader, folder, tally) > 0 ||
                                              tally->failed[COPY_WRITTEN_UNCONFIRMED] > unconfirmed);
}

bool previewNtfsFormatted(recovery_job *job, const void *result, const char *folder, const char *,
                          copy_tally *failures) {
  auto *head = static_cast<ntfs_file_node *>(const_cast<void *>(result));
  copy_tally local = {};
  copy_tally *tally = failures != nullptr ? failures : &local;
  const int unconfirmed = tally->failed[COPY_WRITTEN_UNCONFIRMED];
  return job->ntfsReader.close != nullptr && (ntfs_copy_selected_unformat(head, &job->ntfsReader, folder, tally) > 0 ||
                                              tally->failed[COPY_WRITTEN_UNCONFIRMED] > unconfirmed);
}

constexpr job_route kCarve = {scanDeep, result_list::carved, recoverCarvedFiles, previewCarved};
constexpr job_route kNone = {nullptr, result_list::none, nullptr, nullptr};
constexpr job_route kFatDeleted = {scanDeletedFat, result_list::fat, recoverFatFiles, previewFat};

// One row of routes, a route per family in the order of fs_family. Its
// length is what its caller wrote: a row missing a family is of another
// type than the others and stops the build below, where a row of fixed
// length would quietly route the missing family to nothing.
template <size_t families>
constexpr std::array<job_route, families> routes(const job_route (&row)[families]) {
  return std::to_array(row);
}

// Every mode on every family: a row per mode, a column per family, in the
// orders of their enums.
constexpr std::array kRoutes = {
    // deleted files: none, fat, exfat, ntfs
    routes({kNone, kFatDeleted, kFatDeleted,
            {scanDeletedNtfs, result_list::ntfs, recoverNtfsDeleted, previewNtfsDeleted}}),
    // formatted partition: the FAT rebuild opens the FAT reader, which
    // cannot read exFAT
    routes({kNone,
            {scanFormattedFat, result_list::fat, recoverFatFiles, previewFat},
            kNone,
            {scanFormattedNtfs, result_list::ntfs, recoverNtfsFormatted, previewNtfsFormatted}}),
    // deep scan: carving needs no file system
    routes({kCarve, kCarve, kCarve, kCarve}),
};

// A mode or a family added to its enum stops the build here until every
// mode has its row and every row a route for every family.
static_assert(kRoutes.size() == static_cast<size_t>(recovery_mode::count),
              "kRoutes needs a row for every recovery_mode");
static_assert(kRoutes[0].size() == static_cast<size_t>(fs_family::count),
              "kRoutes needs a column for every fs_family");
static_assert(static_cast<int>(recovery_mode::deleted_files) == 0 &&
              static_cast<int>(recovery_mode::formatted_partition) == 1 &&
              static_cast<int>(recovery_mode::deep_scan) == 2);
static_assert(static_cast<int>(fs_family::none) == 0 && static_cast<int>(fs_family::fat) == 1 &&
              static_cast<int>(fs_family::exfat) == 2 && static_cast<int>(fs_family::ntfs) == 3);

}  // namespace

const job_route &jobRoute(recovery_mode mode, fs_family family) {
  const auto m = static_cast<unsigned>(mode);
  const auto f = static_cast<unsigned>(family);
  if (m >= kRoutes.size() || f >= kRoutes[0].size())
    return kNone;
  return kRoutes[m][f];
}

bool mode_supports(recovery_mode mode, fs_family family) {
  return jobRoute(mode, family).scan != nullptr;
}

scan_outcome runScan(recovery_job *job) {
  job->outcome = scan_outcome();
  scan_status status = scan_status::volume_not_opened;
  const VeskJobChoice &choice = job->choice;
  const job_route &route = jobRoute(choice.mode, choice.family());
  if (job->disk == nullptr || job->partition == nullptr) {
    job->outcome.reason = "没有选择分区";
  } else if (route.scan != nullptr) {
    status = route.scan(job);
  } else {
    status = noProcedure(job);
  }
  job->outcome.found = job->resultCount();
  job->outcome.unread_sectors = read_tally_unread_sectors(job->disk);
  // A scan that opened the volume and read it to the end found nothing,
  // whatever sectors of it could not be read: those are counted in its
  // note, which says that files there may not have been found. Only a
  // volume that could not be opened was not read.
  if (status == scan_status::found && job->outcome.found == 0)
    status = scan_status::nothing_found;
  notePartitionEnd(job);
  // A volume that could not be opened while every read it made succeeded,
  // and that runs past the end of its disk, is cut short, not damaged.
  if (status == scan_status::volume_not_opened && job->outcome.disk_size > 0 &&
      job->outcome.partition_end > job->outcome.disk_size && read_tally_failed_reads(job->disk) == 0 &&
      job->partition != nullptr)
    job->outcome.reason = "文件系统有一部分在磁盘的末尾之外，无法读取";
  job->outcome.status = status;
  return job->outcome;
}

int selectedCount(const recovery_job *job) {
  switch (jobRoute(job->choice.mode, job->choice.family()).list) {
    case result_list::carved:
      return unformat_list_count_selected(job->carved);
    case result_list::ntfs:
      return ntfs_list_count(&job->ntfsResults, 1);
    case result_list::fat:
      return file_list_count_selected(&job->fatResults);
    case result_list::none:
      break;
  }
  return 0;
}

recovery_tally recoverSelected(recovery_job *job, const QString &targetPath) {
  recovery_tally tally;
  tally.selected = selectedCount(job);
  const QByteArray target = QFile::encodeName(targetPath);
  job->outputFolder = target.toStdString();
  // The first file written makes the output folder; one that this recovery
  // made and wrote nothing into (every copy failed, or a stop came first)
  // goes again, with the empty folders the failed copies made in it.
  bool existed = true;
  safe_check_output_dir(target.constData(), &existed);
  const job_route &route = jobRoute(job->choice.mode, job->choice.family());
  if (route.recover != nullptr)
    tally.written = route.recover(job, target.constData(), &tally.failures);
  tally.failed = copy_tally_total(&tally.failures);
  tally.stopped = job->stopRequested();
  if (!existed && tally.written == 0)
    safe_remove_empty_output_dir(target.constData());
  return tally;
}

preview_copy::preview_copy(recovery_job *job, const void *node, const std::string &folder)
    : job_(job), folder_(folder), route_(&jobRoute(job->choice.mode, job->choice.family())) {
  list_init(&ntfsHead_.list);
  if (node == nullptr)
    return;
  // The result is copied here, in the caller's thread; the copy runs on it.
  switch (route_->list) {
    case result_list::carved:
      result_ = node;
      name_ = unformat_file_name(static_cast<const unformat_file *>(node));
      break;
    case result_list::ntfs: {
      ntfs_file_node *copy = ntfs_list_add_copy(&ntfsHead_, static_cast<const ntfs_file_node *>(node));
      ntfs_node_select(copy, true);
      name_ = ntfs_node_path(copy);
      result_ = &ntfsHead_;
      break;
    }
    case result_list::fat:
      // Its texts are the job's, which outlive the preview.
      fatResult_ = *static_cast<const fat_result *>(node);
      name_ = fat_result_path(&fatResult_);
      result_ = &fatResult_;
      break;
    case result_list::none:
      return;
  }
  if (route_->list != result_list::carved && !name_.empty() && name_[0] == '/')
    name_.erase(0, 1);
  // The expected path comes from the same safe join the copy routines use,
  // so it stays inside the folder whatever the name holds.
  if (safe_output_path(folder_.c_str(), name_.c_str(), &expected_, 0) != 0)
    expected_.clear();
}

preview_copy::~preview_copy() {
  free_ntfs_node_list(&ntfsHead_);
}

bool preview_copy::run(const std::atomic<bool> *stop) {
  failures_ = {};
  if (expected_.empty() || result_ == nullptr || route_->preview == nullptr)
    return false;
  const copy_stop_scope stopping(stop);
  return route_->preview(job_, result_, folder_.c_str(), name_.c_str(), &failures_);
}

// Which modes read which file systems, in words, from the route table: the
// partition page's box and a refused scan name the same modes.
namespace {

// The names the interface gives the families' file systems, in the order
// it lists them: every family but none has its row.
struct family_name {
  fs_family family;
  const char *name;
};
constexpr family_name kFamilyNames[] = {
    {fs_family::fat, "FAT、FAT32"}, {fs_family::ntfs, "NTFS"}, {fs_family::exfat, "exFAT"}};

// Every mode, in the order of the mode page.
constexpr recovery_mode kModes[] = {recovery_mode::deleted_files, recovery_mode::formatted_partition,
                                    recovery_mode::deep_scan};

// A family or a mode added to its enum stops the build here until the
// names and the mode list hold it.
static_assert(std::size(kFamilyNames) + 1 == static_cast<size_t>(fs_family::count),
              "kFamilyNames needs a name for every fs_family but none");
static_assert(std::size(kModes) == static_cast<size_t>(recovery_mode::count),
              "kModes needs every recovery_mode");

void append(std::string *list, const char *separator, const char *name) {
  if (!list->empty())
    *list += separator;
  *list += name;
}

}  // namespace

const char *familyName(fs_family family) {
  for (const family_name &row : kFamilyNames)
    if (row.family == family)
      return row.name;
  return nullptr;
}

std::string familiesReadBy(recovery_mode mode) {
  std::string names;
  for (const family_name &row : kFamilyNames)
    if (mode_supports(mode, row.family))
      append(&names, "、", row.name);
  return names;
}

std::string otherModesReading(fs_family family, recovery_mode mode) {
  // What a format left behind is the deep scan's to find: for the formatted
  // mode it comes first, the deleted-files mode listing only what was
  // deleted since.
  std::array<recovery_mode, std::size(kModes)> order = std::to_array(kModes);
  if (mode == recovery_mode::formatted_partition)
    std::stable_partition(order.begin(), order.end(),
                          [](recovery_mode other) { return other == recovery_mode::deep_scan; });
  std::string names;
  for (recovery_mode other : order)
    if (other != mode && mode_supports(other, family))
      append(&names, "或", recovery_mode_name(other));
  return names;
}

std::ostream &operator<<(std::ostream &out, result_list list) {
  switch (list) {
    case result_list::none:
      return out << "result_list::none";
    case result_list::carved:
      return out << "result_list::carved";
    case result_list::fat:
      return out << "result_list::fat";
    case result_list::ntfs:
      return out << "result_list::ntfs";
  }
  return out << "result_list(" << static_cast<int>(list) << ")";
}
