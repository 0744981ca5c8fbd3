// The per-mode procedures of the worker threads.
#include "workers/job_procedures.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <QByteArray>
#include <QFile>

#include "carver/carver.h"
#include "carver/deferred.h"
#include "carver/main_pass.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_dir.h"
#include "recover/fat_rebuild.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"
#include "output/safe_path.h"
#include "platform/temp_dir.h"

namespace {

// The private temporary folder without its trailing '/', made when
// missing; empty when it cannot be made safe.
std::string tempFolder() {
  std::string error;
  std::string path = vesk_temp_dir(&error);
  if (path.empty())
    log_message(LVL_ERROR, "temporary folder: %s\n", error.c_str());
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// Closes a reader when it is open and leaves it cleared, so that a failed
// open never leaves operations behind that someone might call.
void closeReader(dir_data *reader) {
  if (reader->close != nullptr)
    reader->close(reader);
  memset(reader, 0, sizeof(*reader));
}

void emptyFatResults() {
  free_file_list(fat_result_list.next);
  fat_result_list.next = nullptr;
}

// Opens `reader` with `open` and clears it again when that fails.
template <typename Open>
bool openReader(dir_data *reader, Open open) {
  if (open() == 0)
    return true;
  memset(reader, 0, sizeof(*reader));
  return false;
}

}  // namespace

void scanDeletedNtfs(disk_handle *disk, const partition_rec *partition) {
  free_ntfs_node_list(&ntfs_result_list);
  closeReader(&ntfs_dir_reader);
  redirect_boot_sector_to_backup(disk, partition);
  // exFAT shares the NTFS partition types; only a real NTFS candidate goes on.
  if (partition->upart_type != UP_NTFS && (!is_ntfs_type(partition) || partition->upart_type == UP_EXFAT))
    return;
  openReader(&ntfs_dir_reader,
             [&] { return ntfs_deleted_scan(disk, partition, &ntfs_dir_reader, &ntfs_result_list, 0); });
}

void scanDeletedFat(disk_handle *disk, const partition_rec *partition) {
  gProgressDone = 0;
  closeReader(&fat_dir_reader);
  emptyFatResults();
  gProgressTotal = 100;
  // The sweep's carving folder and the diagnostic dumps go there; without
  // it nothing may be written at all.
  const std::string temp = tempFolder();
  if (temp.empty())
    return;
  if (!openReader(&fat_dir_reader, [&] { return dir_partition_init(disk, partition, &fat_dir_reader, 0); }))
    return;
  fat_rebuild_deleted(disk, partition, &fat_dir_reader, &fat_result_list, temp.c_str(),
                      fat_sweep_block_size(disk, partition));
}

void scanFormattedFat(disk_handle *disk, const partition_rec *partition) {
  const std::string temp = tempFolder();
  emptyFatResults();
  closeReader(&fat_dir_reader);
  if (temp.empty())
    return;
  if (!openReader(&fat_dir_reader, [&] { return dir_partition_fat_init(disk, partition, &fat_dir_reader, 0); }))
    return;
  memset(fat_result_list.name, 'X', sizeof(fat_result_list.name));
  fat_rebuild_formatted(disk, partition, &fat_dir_reader, &fat_result_list, temp.c_str());
}

void scanFormattedNtfs(disk_handle *disk, const partition_rec *partition) {
  free_ntfs_node_list(&ntfs_result_list);
  closeReader(&ntfs_dir_reader);
  list_link dirinfoList;
  list_link pinfoList;
  ntfs_unformat_lists_init(&dirinfoList, &pinfoList);
  gProgressTotal = 100;
  gProgressDone = 0;
  status_add_line("正在扫描MFT...");
  gProgressDone = 10;
  openReader(&ntfs_dir_reader, [&] {
    return ntfs_unformat_scan(disk, partition, &ntfs_dir_reader, &ntfs_result_list, &pinfoList, &dirinfoList);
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
}

void scanDeep(disk_handle *disk, const partition_rec *partition) {
  unformat_list_free(carve_result_list);
  carve_result_list = unformat_list_new();

  const std::string temp = tempFolder();
  if (temp.empty())
    return;
  carve_run(disk, partition, 1, temp.c_str(), 1, carve_result_list);

  // Each name then starts with the carver's own folder.
  unformat_list_strip_prefix(carve_result_list, (temp + "/").c_str());
}

int recoverFatFiles(disk_handle *disk, const partition_rec *partition, const QString &targetPath,
                    copy_tally *failures) {
  if (fat_dir_reader.close == nullptr)
    return 0;
  const QByteArray target = QFile::encodeName(targetPath);
  // Set for this recovery only: the preview copies through the same reader.
  fat_dir_reader.failures = failures;
  const int copied = copy_selected_files(disk, partition, &fat_dir_reader, &fat_result_list, target.constData());
  fat_dir_reader.failures = nullptr;
  return copied > 0 ? copied : 0;
}

int recoverNtfsFiles(recovery_mode mode, const QString &targetPath, copy_tally *failures) {
  if (ntfs_dir_reader.close == nullptr)
    return 0;
  const QByteArray target = QFile::encodeName(targetPath);
  ntfs_dir_reader.failures = failures;
  int copied = 0;
  if (mode == recovery_mode::deleted_files) {
    copied = ntfs_copy_selected_deleted(&ntfs_result_list, &ntfs_dir_reader, target.constData());
  } else if (mode == recovery_mode::formatted_partition &&
             ntfs_add_local_dir(&ntfs_result_list, target.constData()) == 0) {
    copied = ntfs_copy_selected_unformat(&ntfs_result_list, &ntfs_dir_reader, target.constData());
    ntfs_remove_local_dir(&ntfs_result_list, strlen(target.constData()));
  }
  ntfs_dir_reader.failures = nullptr;
  return copied > 0 ? copied : 0;
}

int recoverCarvedFiles(disk_handle *disk, const QString &targetPath, copy_tally *failures) {
  int successCount = 0;
  if (carve_result_list == nullptr)
    return 0;
  const QByteArray target = QFile::encodeName(targetPath);
  for (unformat_file *node = carve_result_list->next; node != nullptr; node = node->next) {
    if (!unformat_file_selected(node))
      continue;
    copy_failure_begin();
    if (save_unformated_file(disk, node, target.constData(), unformat_file_name(node).c_str(), 0, nullptr) ==
        SAVE_OK) {
      successCount++;
      gProgressDone = static_cast<u64>(successCount);
    } else {
      copy_failure_count(failures);
    }
  }
  return successCount;
}
