// Writing one stream of a deleted record to a new file: a resident value as
// it stands, a run list cluster by cluster, a compressed stream unit by
// unit; what keeps a stream from being written, and how its end is noted.
#include "recover/ntfs_undelete_internal.h"

#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/common/saturating.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_dir.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "output/safe_path.h"

using namespace ntfs_undelete_internal;

namespace {

// Reads the clusters of one mapped run that lie below `limit`, the run
// starting at byte `start` of the stream.
const char *copy_mapped_run(ntfs_volume *volume, const mft_run &r, u64 start, u64 limit, FILE *out,
                            std::vector<u8> &buf) {
  const u64 cluster = buf.size();
  u64 at = start;
  for (s64 j = 0; j < r.length && at < limit; j++) {
    if (copy_stop_requested())
      return "Stopped\n";
    if (ntfs_cluster_read(volume, r.lcn + j, 1, buf.data()) != 1) {
      copy_failure_note(COPY_FAILED_READ);
      return "Read failed\n";
    }
    const u64 n = limit - at < cluster ? limit - at : cluster;
    if (at > FILE_OFFSET_MAX) {
      copy_failure_note(COPY_FAILED_WRITE);
      return "Write failed\n";
    }
    if (fseeko(out, static_cast<off_t>(at), SEEK_SET) != 0 || fwrite(buf.data(), 1, n, out) != n) {
      copy_failure_note_errno(errno, false);
      return "Write failed\n";
    }
    if (n < cluster)
      break;
    at += cluster;
  }
  return nullptr;
}

// Clusters of a run list that are not holes: the stream keeps them on the
// volume, mapped here or in another record. The sum saturates.
u64 clusters_kept(const mft_data_entry *d) {
  u64 kept = 0;
  for (u32 i = 0; i < d->run_count; i++)
    if (d->runs[i].length > 0 && d->runs[i].lcn != RUN_HOLE)
      kept = saturated_add(kept, static_cast<u64>(d->runs[i].length));
  return kept;
}

// Why a non-resident stream cannot be written whole before anything is
// read, or null, with the reason noted: a size no NTFS stream reaches, more
// clusters kept than the volume holds, or a data size that no run list
// describes (unread); encrypted clusters, or a compression unit that cannot
// be one (held encoded).
const char *unwritable_stream(const ntfs_volume *volume, const mft_data_entry *d) {
  copy_failure_note(COPY_FAILED_READ);
  if (d->data_size >= NTFS_SIZE_IMPOSSIBLE || (d->runs != nullptr && clusters_kept(d) > ntfs_clusters_held(volume)))
    return "The stream's size cannot be true.\n";
  if (d->data_size == 0)
    return nullptr;
  if (d->encrypted || (d->compressed && compression_unit_bytes(volume, d) == 0)) {
    copy_failure_note(COPY_FAILED_ENCODED);
    return d->encrypted ? "File is encrypted, recovery is impossible.\n"
                        : "The stream's compression unit cannot be decoded.\n";
  }
  if (d->runs == nullptr)
    return "File has no runlist, hence no data.\n";
  if (d->runs[0].length == 0)
    return "File has an empty runlist, hence no data.\n";
  return nullptr;
}

// Writes the non-resident stream `d` to `out` (open for writing, empty) and
// never past `limit` bytes: mapped runs are read from the volume cluster by
// cluster, holes and unmapped runs stay holes of the file (a seek, and a
// last ftruncate when the file ends in one). Sums saturate, so a forged run
// list cannot wrap them; a mapped run that the copy reaches must lie inside
// the volume. The file ends at the smaller of `limit` and the list's end.
run_copy copy_run_list(ntfs_volume *volume, const mft_data_entry *d, FILE *out, u64 limit) {
  run_copy copy{nullptr, 0};
  const u64 cluster = volume->cluster_size;
  const u64 held = ntfs_clusters_held(volume);
  std::vector<u8> buf(cluster);
  for (u32 i = 0; i < d->run_count && copy.failure == nullptr; i++) {
    const mft_run &r = d->runs[i];
    if (r.length <= 0)
      continue;
    if (r.lcn == RUN_NOT_MAPPED)
      log_message(
          LVL_VERBOSE,
          i == 0 ? "Missing segment at beginning, %lld clusters.\n" : "Missing segment at end, %lld clusters.\n",
          static_cast<long long>(r.length));
    else if (r.lcn == RUN_HOLE)
      log_message(LVL_VERBOSE, "File has a sparse section.\n");
    const u64 start = copy.list_bytes;
    copy.list_bytes = saturated_add(start, saturated_mul(static_cast<u64>(r.length), cluster));
    if (r.lcn < 0 || start >= limit)
      continue;
    // A run longer than the partition holds cannot be data of this volume.
    if (static_cast<u64>(r.lcn) >= held || static_cast<u64>(r.length) > held - static_cast<u64>(r.lcn)) {
      copy_failure_note(COPY_FAILED_READ);
      copy.failure = "Read failed\n";
    } else {
      copy.failure = copy_mapped_run(volume, r, start, limit, out, buf);
    }
  }
  if (copy.failure != nullptr)
    return copy;
  // A hole at the end is made by the file's length alone.
  const u64 end = copy.list_bytes < limit ? copy.list_bytes : limit;
  if (end > FILE_OFFSET_MAX) {
    copy_failure_note(COPY_FAILED_WRITE);
    copy.failure = "Write failed\n";
  } else if (fflush(out) != 0 || ftruncate(fileno(out), static_cast<off_t>(end)) != 0) {
    copy_failure_note_errno(errno, false);
    copy.failure = "Write failed\n";
  }
  return copy;
}

// The record's sizes disagree with its run list and its free clusters.
bool inconsistent(const ntfs_volume *volume, const mft_data_entry *d, stream_check check) {
  if (check == stream_check::none)
    return false;
  const u64 cluster = volume->cluster_size;
  const u64 kept = clusters_kept(d);
  // A compressed stream keeps fewer clusters than it allocates, and
  // allocates whole units.
  if (d->compressed)
    return !(d->percent == 100 && d->allocated_size >= d->data_size && kept <= UINT64_MAX / cluster &&
             kept * cluster <= d->allocated_size);
  return !(d->percent == 100 && d->allocated_size >= d->data_size && d->allocated_size - d->data_size <= cluster &&
           kept <= UINT64_MAX / cluster && kept * cluster == d->allocated_size);
}

// The end of a stream's copy that `finished` whole: nothing is noted for a
// stream its clusters' census confirms, COPY_WRITTEN_UNCONFIRMED for one it
// cannot.
bool written(bool finished, owner_verdict owner) {
  if (!finished)
    return false;
  if (owner == OWNER_UNCONFIRMED)
    copy_failure_note(COPY_WRITTEN_UNCONFIRMED);
  else
    copy_failure_begin();
  return true;
}

// Ends a failed write: notes the errno, logs `message` and removes the file.
bool fail_output(FILE *out, const std::string &used, const char *message) {
  copy_failure_note_errno(errno, false);
  log_message(LVL_ERROR, "%s", message);
  discard_output(out, used);
  return false;
}

}  // namespace

bool write_stream(ntfs_volume *volume, const mft_file_info *record, const mft_data_entry *d, const char *target,
                  const char *relative, stream_check check, census_files files, std::string *made) {
  std::string used;
  if (d->resident) {
    log_message(LVL_VERBOSE, "File has resident data.\n");
    FILE *out = create_output(target, relative, &used);
    if (out == nullptr)
      return false;
    if (made != nullptr)
      *made = path_below(target, used);
    if (d->data_size > 0 && fwrite(d->value, 1, static_cast<size_t>(d->data_size), out) != d->data_size)
      return fail_output(out, used, "Write failed\n");
    return written(finish_output(out, used, d->data_size, record->date, record->date), OWNER_OWNS);
  }
  // Nothing is made for a stream that cannot come out whole, nor for one
  // whose clusters are not all its own any more.
  const char *refusal = unwritable_stream(volume, d);
  if (refusal != nullptr) {
    log_message(LVL_ERROR, "%s", refusal);
    return false;
  }
  // A compressed unit's clusters are read whole, past the data size too.
  const u64 unit = d->compressed ? compression_unit_bytes(volume, d) : 0;
  const u64 reach = unit != 0 ? saturated_mul((d->data_size - 1) / unit + 1, unit) : d->data_size;
  const owner_verdict owner = d->data_size > 0 ? stream_owner(volume, d, reach, files) : OWNER_OWNS;
  if (owner == OWNER_OVERWRITTEN)
    return false;
  FILE *out = create_output(target, relative, &used);
  if (out == nullptr)
    return false;
  if (made != nullptr)
    *made = path_below(target, used);
  if (d->data_size > 0) {
    const run_copy copy =
        unit != 0 ? copy_compressed(volume, d, out, d->data_size) : copy_run_list(volume, d, out, d->data_size);
    if (copy.failure != nullptr) {
      // The copy noted why it failed.
      log_message(LVL_ERROR, "%s", copy.failure);
      discard_output(out, used);
      return false;
    }
    // A run list that ends before the data size leaves the file short,
    // which fails it below; a whole copy may still earn the warning.
    if (copy.list_bytes >= d->data_size && inconsistent(volume, d, check))
      log_message(LVL_WARNING, "Truncation not performed because file has an inconsistent $MFT record.\n");
  }
  return written(finish_output(out, used, d->data_size, record->date, record->date), owner);
}
