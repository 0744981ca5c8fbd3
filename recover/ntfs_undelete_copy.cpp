// The undelete of deleted records below the output folder: each ticked row
// of a record written as its own file, its failures counted by reason and
// those written but unconfirmed kept apart.
#include "recover/ntfs_undelete_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_dir.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "output/safe_path.h"

using namespace ntfs_undelete_internal;

namespace {

std::string sanitized(const char *text) {
  char *s = sanitized_copy(text);
  std::string result = s != nullptr ? s : "";
  free(s);
  return result;
}

// Writes one stream of a deleted record below `target`, at its row's path
// (`*relative`, below the target); 0 when written (an unconfirmed stream
// too, with COPY_WRITTEN_UNCONFIRMED noted), -2 when it failed.
int undelete_stream(ntfs_volume *volume, const mft_file_info *info, const mft_data_entry *d, const char *target,
                    std::string *relative_out) {
  char fallback[40];
  snprintf(fallback, sizeof(fallback), "inode_%llu", static_cast<unsigned long long>(info->record));
  std::string relative;
  // A file directly in the root has the path "."; it is written straight
  // below the target, as its row is shown.
  if (info->pref_path != nullptr && strcmp(info->pref_path, ".") != 0)
    relative = sanitized(info->pref_path) + "/";
  relative += sanitized(info->pref_name != nullptr ? info->pref_name : fallback);
  if (d->name != nullptr)
    relative += ":" + sanitized(d->name);
  *relative_out = "/" + relative;
  return write_stream(volume, info, d, target, relative.c_str(), stream_check::record, census_files::this_volume,
                      relative_out)
             ? 0
             : -2;
}


// Counts `rows` rows that have no data to give back as read failures.
void count_unread_rows(int rows, copy_tally *failures) {
  for (int i = 0; i < rows; i++) {
    copy_failure_note(COPY_FAILED_READ);
    copy_failure_count(failures);
  }
}

}  // namespace

int undelete_inode(ntfs_volume *volume, u64 record, list_link *recycle, const char *target) {
  return undelete_inode_rows(volume, record, recycle, nullptr, target, nullptr) == 0 ? 0 : -2;
}

int undelete_inode_rows(ntfs_volume *volume, u64 record, list_link *recycle, const std::set<std::string> *rows,
                        const char *target, copy_tally *failures, std::vector<std::string> *apart_rows) {
  const int asked = rows != nullptr ? static_cast<int>(rows->size()) : 1;
  mft_file_info *info = read_record(volume, record, recycle);
  const char *refusal = nullptr;
  if (info == nullptr)
    log_message(LVL_ERROR, "Can't read info from mft record %lld.\n", static_cast<long long>(record));
  else if (info->in_use)
    refusal = "Record is in use by the mft\n";
  else if (recoverable_percentage(info, volume) <= 0)
    refusal = "File has no recoverable data.\n";
  else if (info->data == nullptr)
    refusal = "File has no data.  There is nothing to recover.\n";
  if (info == nullptr || refusal != nullptr) {
    if (refusal != nullptr)
      log_message(LVL_ERROR, "%s", refusal);
    free_mft_file_info(info);
    // The record no longer holds data that can be read back.
    count_unread_rows(asked, failures);
    return asked;
  }
  int written = 0, failed = 0;
  // Each row once: a forged record may give two streams one row name.
  std::set<std::string> done;
  for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
    std::string row;
    if (rows != nullptr) {
      row = row_name(info, d);
      if (rows->count(row) == 0 || !done.insert(row).second)
        continue;
    }
    copy_failure_begin();
    std::string relative;
    const bool ok = undelete_stream(volume, info, d, target, &relative) == 0;
    if (ok && copy_failure_noted() != COPY_WRITTEN_UNCONFIRMED) {
      written++;
      continue;
    }
    // Written but not confirmed: kept, named, and not counted recovered.
    if (ok && failures != nullptr) {
      failures->unconfirmed.push_back(relative);
      failures->unconfirmed_results.push_back(nullptr);
      if (apart_rows != nullptr)
        apart_rows->push_back(row);
    }
    failed++;
    copy_failure_count(failures);
  }
  free_mft_file_info(info);
  // A row that names no stream of the record has nothing behind it.
  if (rows != nullptr && written + failed < asked) {
    count_unread_rows(asked - written - failed, failures);
    failed = asked - written;
  }
  return failed;
}

int ntfs_copy_selected_deleted(ntfs_file_node *head, dir_data *reader, const char *target, copy_tally *failures,
                               const std::atomic<bool> *stop) {
  if (target == nullptr) {
    printf("Invalid path.\n");
    return -1;
  }
  ntfs_volume *volume = ntfs_reader_volume(reader);
  if (volume == nullptr || head == nullptr)
    return -1;
  list_link recycle;
  list_init(&recycle);
  collect_recycle_bin_info(volume, &recycle);
  // A record has one row per stream: the ticked rows of a record are
  // written together, once, when its first ticked row comes. The ticked
  // rows are indexed by record (a pair each, however many are ticked); the
  // first pair of a record written loses its node.
  typedef std::pair<u64, const ntfs_file_node *> ticked_row;
  std::vector<ticked_row> ticked;
  for (const ntfs_file_node *node = ntfs_list_first(head); node != nullptr; node = ntfs_list_next(head, node))
    if (ntfs_node_selected(node))
      ticked.emplace_back(node->inode, node);
  const auto by_record = [](const ticked_row &a, const ticked_row &b) { return a.first < b.first; };
  std::stable_sort(ticked.begin(), ticked.end(), by_record);
  int good = 0, bad = 0;
  for (const ntfs_file_node *node = ntfs_list_first(head); node != nullptr; node = ntfs_list_next(head, node)) {
    if (!ntfs_node_selected(node))
      continue;
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      break;
    const auto record = std::equal_range(ticked.begin(), ticked.end(), ticked_row(node->inode, nullptr), by_record);
    if (record.first == record.second || record.first->second == nullptr) {
      gProgressDone++;  // written with an earlier row of its record
      continue;
    }
    std::set<std::string> rows;
    std::map<std::string, const ntfs_file_node *> node_of;
    for (auto row = record.first; row != record.second; ++row) {
      rows.insert(ntfs_node_path(row->second));
      node_of.emplace(ntfs_node_path(row->second), row->second);
    }
    record.first->second = nullptr;
    // Each ticked row counts on its own: a stream that fails leaves the
    // others of its record written. A row written but counted apart is
    // named with its result, for the list to mark.
    std::vector<std::string> apart;
    const size_t apart_before = failures != nullptr ? failures->unconfirmed_results.size() : 0;
    const int failed = undelete_inode_rows(volume, node->inode, &recycle, &rows, target, failures, &apart);
    for (size_t k = 0; failures != nullptr && k < apart.size() &&
                       apart_before + k < failures->unconfirmed_results.size();
         k++)
      failures->unconfirmed_results[apart_before + k] = node_of[apart[k]];
    good += static_cast<int>(rows.size()) - failed;
    bad += failed;
    gProgressDone++;
  }
  printf("bad:%d\n", bad);
  free_recycle_list(&recycle);
  return good;
}
