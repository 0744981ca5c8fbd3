// What the parts of the NTFS undelete share (ntfs_undelete.cpp and the
// ntfs_undelete_*.cpp files beside it): the helpers one part calls in
// another. Not for use outside recover/.
#pragma once

#include <cstdio>

#include "recover/ntfs_undelete.h"

namespace ntfs_undelete_internal {

// Positions past this cannot be an offset of the output file.
constexpr u64 FILE_OFFSET_MAX = static_cast<u64>(INT64_MAX);

// What copy_run_list saw of a whole run list, past the copy's end too.
struct run_copy {
  const char *failure;  // null, "Read failed\n", "Write failed\n" or "Stopped\n"
  u64 list_bytes;       // length of the run list in bytes
};

// ntfs_undelete_records.cpp: the bytes of MFT records.
// Record N of the MFT, fixed up when `fixed`; null when it cannot be read.
u8 *read_mft_bytes(ntfs_volume *volume, u64 record, bool fixed);

// ntfs_undelete.cpp: the recycle bin.
// Gives a recycled file, or a file in a recycled folder, its former name
// and path from `recycle` (may be null).
void apply_recycle_names(mft_file_info *info, list_link *recycle);

// ntfs_undelete_census.cpp: whose a stream's clusters are.
owner_verdict stream_owner(ntfs_volume *volume, const mft_data_entry *d, u64 limit, census_files files);

// ntfs_undelete_compressed.cpp: compressed streams.
u64 compression_unit_bytes(const ntfs_volume *volume, const mft_data_entry *d);
run_copy copy_compressed(ntfs_volume *volume, const mft_data_entry *d, FILE *out, u64 limit);

}  // namespace ntfs_undelete_internal
