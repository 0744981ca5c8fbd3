// Fuzz target for the raw MFT-record parser of the NTFS deleted-file scan:
// the input becomes one record (1024 or 4096 bytes, chosen by its first
// byte), which is parsed into names, streams and run lists; every pointer
// the picture keeps must lie inside its copy of the record, and every run
// list must be ordered and end with its empty run.
// Covers: recover/ntfs_undelete_records.cpp
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "recover/ntfs_undelete.h"

namespace {

bool inside(const mft_file_info *info, const u8 *p, u64 bytes) {
  const u8 *begin = info->buffer;
  const u8 *end = begin + info->buffer_size;
  return p >= begin && p <= end && bytes <= static_cast<u64>(end - p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in(data, size);
  u32 record_size = (in.byte() & 1) != 0 ? 4096 : 1024;
  u32 cluster_size = 512u << (in.byte() & 7);
  std::vector<u8> record(record_size, 0);
  size_t n = in.left() < record_size ? in.left() : record_size;
  if (n > 0)
    memcpy(record.data(), in.rest(), n);
  mft_file_info *info = mft_info_from_bytes(nullptr, 99, record.data(), record_size, cluster_size, nullptr);
  if (info == nullptr)
    return 0;
  FUZZ_CHECK(memcmp(info->buffer, record.data(), record_size) == 0);
  for (const mft_name_entry *name = info->names; name != nullptr; name = name->next) {
    FUZZ_CHECK(inside(info, name->uname, 2ull * name->uname_len));
    FUZZ_CHECK(name->name != nullptr);
  }
  ntfs_file_node rows{};
  list_init(&rows.list);
  for (const mft_data_entry *d = info->data; d != nullptr; d = d->next) {
    if (d->uname_len != 0)
      FUZZ_CHECK(inside(info, d->uname, 2ull * d->uname_len));
    if (d->resident)
      FUZZ_CHECK(inside(info, d->value, d->data_size));
    if (d->runs != nullptr) {
      FUZZ_CHECK(d->run_count > 0 && d->runs[d->run_count - 1].length == 0);
      for (u32 i = 0; i + 1 < d->run_count; i++) {
        FUZZ_CHECK(d->runs[i].length > 0);
        FUZZ_CHECK(d->runs[i].lcn >= RUN_NOT_MAPPED);
        FUZZ_CHECK(d->runs[i + 1].vcn == d->runs[i].vcn + d->runs[i].length);
      }
    }
    const ntfs_file_node *node = ntfs_node_from_record(&rows, info, d);
    FUZZ_CHECK(ntfs_node_path(node) == row_name(info, d) && node->inode == 99);
  }
  free_ntfs_node_list(&rows);
  free_mft_file_info(info);
  return 0;
}
