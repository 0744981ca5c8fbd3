// The job record.
#include "workers/recovery_job.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/support.h"
#include "engine/disk/read_tally.h"
#include "recover/result_names.h"

recovery_job::recovery_job(const VeskJobChoice &choice)
    : choice(choice),
      // Sectors of the partition found unreadable while it was listed count
      // with those the scan meets.
      disk(read_tally_wrap(choice.disk, choice.partition != nullptr ? choice.partition->part_offset : 0,
                           choice.partition != nullptr ? choice.partition->part_size : 0)),
      partition(choice.partition),
      kinds(choice.kinds.empty() ? kind_set_make(true) : choice.kinds) {
  list_init(&ntfsResults.list);
}

recovery_job::~recovery_job() {
  releaseResults();
  if (disk != nullptr) {
    // Its texts are the chosen disk's: only the record goes.
    if (disk->close != nullptr)
      disk->close(disk);
    free(disk);
  }
}

namespace {

// Closes a reader when it is open and leaves it cleared, so that a failed
// open never leaves operations behind that someone might call.
void closeReader(dir_data *reader) {
  if (reader->close != nullptr)
    reader->close(reader);
  memset(reader, 0, sizeof(*reader));
}

}  // namespace

void recovery_job::closeFatReader() {
  closeReader(&fatReader);
}

void recovery_job::closeNtfsReader() {
  closeReader(&ntfsReader);
}

void recovery_job::releaseResults() {
  fat_results_clear(&fatResults);
  free_ntfs_node_list(&ntfsResults);
  list_init(&ntfsResults.list);
  closeFatReader();
  closeNtfsReader();
  unformat_list_free(carved);
  carved = nullptr;
}

u64 recovery_job::resultCount() const {
  // The carver names its files itself, never as a hidden result.
  if (choice.mode == recovery_mode::deep_scan)
    return carved != nullptr ? static_cast<u64>(unformat_list_count(carved)) : 0;
  u64 count = 0;
  for (const fat_result &result : fatResults.items)
    if (!result_name_hidden(fat_result_path(&result)))
      count++;
  for (const ntfs_file_node *node = ntfs_list_first(&ntfsResults); node != nullptr;
       node = ntfs_list_next(&ntfsResults, node))
    if (!result_name_hidden(ntfs_node_path(node)))
      count++;
  return count;
}
