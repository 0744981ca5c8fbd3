// Whose the clusters of a deleted record's streams are: the census of a
// run list by $Bitmap and its second sources, the share of a record that
// may still be recovered, and the verdict a copy is held to.
#include "recover/ntfs_undelete_internal.h"

#include "engine/common/saturating.h"
#include "engine/common/support.h"
#include "output/copy_failure.h"

using namespace ntfs_undelete_internal;

namespace {

// The clusters of a stream's run list below `limit` bytes of it, by what
// they are: the mapped clusters the partition holds, told by $Bitmap and
// its second sources for `files`; mapped clusters past the partition's end;
// clusters another record maps; holes. The one census of a stream, taken
// by the listing over the whole list and by the copy over what it reads.
// Sums saturate, so a forged run list cannot wrap them.
struct stream_clusters {
  cluster_census mapped;
  u64 outside;
  u64 unmapped;
  u64 holes;
};

stream_clusters stream_census(ntfs_volume *volume, const mft_data_entry *d, u64 limit, census_files files) {
  stream_clusters seen = {{0, 0, 0}, 0, 0, 0};
  const u64 cluster = volume->cluster_size;
  const u64 held = ntfs_clusters_held(volume);
  u64 start = 0;
  for (u32 i = 0; i < d->run_count && start < limit; i++) {
    const mft_run &r = d->runs[i];
    if (r.length <= 0)
      continue;
    const u64 length = static_cast<u64>(r.length);
    const u64 below = cluster != 0 ? (limit - start - 1) / cluster + 1 : length;
    const u64 count = length < below ? length : below;
    if (r.lcn == RUN_NOT_MAPPED) {
      seen.unmapped = saturated_add(seen.unmapped, count);
    } else if (r.lcn == RUN_HOLE) {
      seen.holes = saturated_add(seen.holes, count);
    } else if (r.lcn >= 0) {
      const u64 lcn = static_cast<u64>(r.lcn);
      const u64 inside = lcn >= held ? 0 : count < held - lcn ? count : held - lcn;
      const cluster_census run = ntfs_cluster_census(volume, lcn, inside, files);
      seen.mapped.free = saturated_add(seen.mapped.free, run.free);
      seen.mapped.in_use = saturated_add(seen.mapped.in_use, run.in_use);
      seen.mapped.unknown = saturated_add(seen.mapped.unknown, run.unknown);
      seen.outside = saturated_add(seen.outside, count - inside);
    }
    start = saturated_add(start, saturated_mul(length, cluster));
  }
  return seen;
}

// Percentage of one non-resident stream's clusters that may still hold its
// data (census_maybe_own): free ones, holes, and those no source tells,
// which hide no file. Clusters held by a file in place, past the
// partition's end or mapped in another record count against it.
int stream_percentage(const mft_data_entry *d, ntfs_volume *volume, u64 record) {
  for (u32 i = 0; i < d->run_count; i++)
    if (d->runs[i].length > 0 && d->runs[i].lcn == RUN_NOT_MAPPED)
      log_message(LVL_DEBUG,
                  i == 0 ? "Missing segment at beginning, %lld clusters\n" : "Missing segment at end, %lld clusters\n",
                  static_cast<long long>(d->runs[i].length));
  const stream_clusters seen = stream_census(volume, d, UINT64_MAX, census_files::this_volume);
  const u64 own = saturated_add(census_maybe_own(seen.mapped), seen.holes);
  const u64 all = saturated_add(saturated_add(saturated_add(own, seen.mapped.in_use), seen.outside), seen.unmapped);
  if (all == 0) {
    log_message(LVL_ERROR, "ERROR: Unexpected error whilst calculating percentage for inode %lld\n",
                static_cast<long long>(record));
    return 0;
  }
  // Forged run lengths can make own * 100 pass 64 bits.
  return static_cast<int>(static_cast<unsigned __int128>(own) * 100 / all);
}

}  // namespace

namespace ntfs_undelete_internal {

// Whose the clusters a copy of `d` reads below `limit` bytes are, by the
// stream's census and the one rule (census_owner): a cluster in use holds
// another file's data now, whatever the run list says, and the stream
// fails as overwritten (noted and logged); a cluster no source tells
// leaves it unconfirmed. A run that leaves the partition is no data of
// this volume: the copy refuses it (copy_run_list).
owner_verdict stream_owner(ntfs_volume *volume, const mft_data_entry *d, u64 limit, census_files files) {
  const stream_clusters seen = stream_census(volume, d, limit, files);
  if (seen.outside > 0)
    return OWNER_OWNS;
  const owner_verdict verdict = census_owner(seen.mapped);
  if (verdict == OWNER_OVERWRITTEN) {
    copy_failure_note(COPY_FAILED_OVERWRITTEN);
    log_message(LVL_ERROR, "%llu of the stream's clusters hold another file now.\n",
                static_cast<unsigned long long>(seen.mapped.in_use));
  } else if (verdict == OWNER_UNCONFIRMED) {
    log_message(LVL_ERROR, "No source tells whether %llu of the stream's clusters are still its own.\n",
                static_cast<unsigned long long>(seen.mapped.unknown));
  }
  return verdict;
}

}  // namespace ntfs_undelete_internal

int recoverable_percentage(mft_file_info *info, ntfs_volume *volume) {
  if (info == nullptr || volume == nullptr)
    return -1;
  if (info->directory || info->data == nullptr)
    return 0;
  int best = 0;
  for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
    d->percent = 0;
    if (d->encrypted) {
      log_message(LVL_DEBUG, "File is encrypted, recovery is impossible.\n");
    } else if (d->resident) {
      d->percent = 100;
    } else if (d->runs == nullptr) {
      log_message(LVL_DEBUG, "File has no runlist, hence no data.\n");
    } else if (d->runs[0].length == 0) {
      log_message(LVL_DEBUG, "File has an empty runlist, hence no data.\n");
    } else {
      d->percent = stream_percentage(d, volume, info->record);
    }
    if (d->percent > best)
      best = d->percent;
  }
  return best;
}
