// Releasing what a scan leaves behind between tests.
#include "result_lists.h"

#include <cstring>

#include "carver/deferred.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"

namespace {

void closeReader(dir_data *reader) {
  if (reader->close != nullptr)
    reader->close(reader);
  memset(reader, 0, sizeof(*reader));
}

}  // namespace

void releaseResultLists() {
  free_file_list(fat_result_list.next);
  memset(&fat_result_list, 0, sizeof(fat_result_list));
  // The head may have been wiped rather than emptied.
  if (ntfs_result_list.list.next == nullptr)
    list_init(&ntfs_result_list.list);
  free_ntfs_node_list(&ntfs_result_list);
  closeReader(&fat_dir_reader);
  closeReader(&ntfs_dir_reader);
  unformat_list_free(carve_result_list);
  carve_result_list = nullptr;
}
