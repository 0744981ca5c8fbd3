// Compressed NTFS streams: the size of a compression unit, the LZNT1
// decoding of a unit's chunks, and the copy that writes a stream
// decompressed unit by unit.
#include "recover/ntfs_undelete_internal.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/common/byte_order.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"

using namespace ntfs_undelete_internal;

namespace ntfs_undelete_internal {

// Bytes of one compression unit of a compressed stream: 2^compression_unit
// clusters, a whole number of 4 KiB chunks, at most 1 MiB (the volume's
// own driver makes units of 16 clusters of at most 4 KiB). 0 when the
// attribute's value cannot be a unit.
u64 compression_unit_bytes(const ntfs_volume *volume, const mft_data_entry *d) {
  enum : u64 { UNIT_BITS_MAX = 8, UNIT_BYTES_MAX = 1 << 20, CHUNK_BYTES = 4096 };
  const u64 cluster = volume->cluster_size;
  if (d->compression_unit == 0 || d->compression_unit > UNIT_BITS_MAX || cluster == 0 ||
      cluster > UNIT_BYTES_MAX >> d->compression_unit)
    return 0;
  const u64 unit = cluster << d->compression_unit;
  return unit % CHUNK_BYTES == 0 ? unit : 0;
}

}  // namespace ntfs_undelete_internal

namespace {

// Decodes the compressed clusters `in` of one unit into `out` (zeros on
// entry, a whole number of 4 KiB chunks). Each chunk starts with a 2-byte
// header: its stored length less 3 in the low 12 bits and bit 15 set when
// it is compressed; a zero header ends the unit. A compressed chunk is
// groups of a flag byte and eight items, a literal byte for a clear bit and
// a 2-byte back-reference for a set one, whose split between distance and
// length widens the distance as the chunk's output grows. False when a
// chunk overruns the input, its output, or refers before its own start,
// and when the unit holds no chunk at all.
bool lznt1_unit(const u8 *in, size_t in_size, u8 *out, size_t out_size) {
  constexpr size_t CHUNK = 4096;
  // A writer stores a unit compressed only where that saves a cluster: one
  // that ends before its first chunk (clusters zeroed, as a discard leaves
  // free ones) holds nothing of the file, which zeros would stand in for.
  if (in_size < 2 || get_le16(in) == 0)
    return false;
  size_t ip = 0;
  for (size_t op = 0; op < out_size && in_size - ip >= 2; op += CHUNK) {
    const u16 header = get_le16(in + ip);
    if (header == 0)
      break;
    ip += 2;
    const size_t stored = (header & 0x0FFFu) + 1;
    if (stored > in_size - ip || out_size - op < CHUNK)
      return false;
    const u8 *chunk = in + ip;
    ip += stored;
    u8 *dst = out + op;
    if (!(header & 0x8000u)) {
      // A chunk stored as it stands holds a whole 4 KiB.
      if (stored != CHUNK)
        return false;
      memcpy(dst, chunk, CHUNK);
      continue;
    }
    size_t cp = 0, pos = 0;
    while (cp < stored) {
      u8 flags = chunk[cp++];
      for (int item = 0; item < 8 && cp < stored; item++, flags >>= 1) {
        if (!(flags & 1)) {
          if (pos >= CHUNK)
            return false;
          dst[pos++] = chunk[cp++];
          continue;
        }
        if (stored - cp < 2 || pos == 0)
          return false;
        const u32 token = get_le16(chunk + cp);
        cp += 2;
        u32 wide = 0;
        for (size_t i = pos - 1; i >= 0x10; i >>= 1)
          wide++;
        const size_t length = (token & (0x0FFFu >> wide)) + 3;
        const size_t back = (token >> (12 - wide)) + 1;
        if (back > pos || length > CHUNK - pos)
          return false;
        for (size_t k = 0; k < length; k++, pos++)
          dst[pos] = dst[pos - back];
      }
    }
  }
  return true;
}

// The cluster number of each cluster of the unit starting at `vcn`, from
// the run list at and after `*run` (moved forward, units come in order):
// RUN_HOLE for a sparse one, RUN_NOT_MAPPED for one another record maps or
// the list does not reach.
void unit_clusters(const mft_data_entry *d, u32 *run, s64 vcn, std::vector<s64> &lcns) {
  for (size_t k = 0; k < lcns.size(); k++) {
    const s64 at = vcn + static_cast<s64>(k);
    while (*run < d->run_count &&
           (d->runs[*run].length <= 0 || d->runs[*run].vcn + d->runs[*run].length <= at))
      (*run)++;
    if (*run >= d->run_count || d->runs[*run].vcn > at) {
      lcns[k] = RUN_NOT_MAPPED;
      continue;
    }
    const mft_run &r = d->runs[*run];
    lcns[k] = r.lcn < 0 ? r.lcn : r.lcn + (at - r.vcn);
  }
}

}  // namespace

namespace ntfs_undelete_internal {

// Writes the compressed stream `d` to `out` (open for writing, empty)
// decompressed, never past `limit` bytes, unit by unit as the volume's own
// driver reads it: a unit whose clusters are all mapped is stored raw, one
// that is all sparse is zeros, and one whose mapped clusters are followed
// by sparse ones holds its data compressed in the mapped ones. Any other
// unit, or one whose chunks cannot be decoded, fails the copy as data held
// encoded; a cluster that is not mapped here or lies past the partition,
// or a failed read, fails it as a read. Bytes past the initialized size
// are zeros.
run_copy copy_compressed(ntfs_volume *volume, const mft_data_entry *d, FILE *out, u64 limit) {
  run_copy copy{nullptr, 0};
  const u64 cluster = volume->cluster_size;
  const u64 unit_bytes = compression_unit_bytes(volume, d);
  const u64 held = ntfs_clusters_held(volume);
  const size_t per_unit = static_cast<size_t>(unit_bytes / cluster);
  std::vector<s64> lcns(per_unit);
  std::vector<u8> packed(unit_bytes), plain(unit_bytes);
  u32 run = 0;
  s64 vcn = 0;
  u64 at = 0;
  for (; at < limit; at += unit_bytes, vcn += static_cast<s64>(per_unit)) {
    if (copy_stop_requested()) {
      copy.failure = "Stopped\n";
      return copy;
    }
    unit_clusters(d, &run, vcn, lcns);
    size_t mapped = 0;
    while (mapped < per_unit && lcns[mapped] >= 0)
      mapped++;
    size_t holes = mapped;
    while (holes < per_unit && lcns[holes] == RUN_HOLE)
      holes++;
    if (holes < per_unit) {
      const bool unmapped = std::find(lcns.begin(), lcns.end(), s64{RUN_NOT_MAPPED}) != lcns.end();
      copy_failure_note(unmapped ? COPY_FAILED_READ : COPY_FAILED_ENCODED);
      copy.failure = unmapped ? "Read failed\n" : "The compression unit cannot be decoded.\n";
      return copy;
    }
    for (size_t k = 0; k < mapped; k++) {
      const u64 lcn = static_cast<u64>(lcns[k]);
      if (lcn >= held || ntfs_cluster_read(volume, static_cast<s64>(lcn), 1, packed.data() + k * cluster) != 1) {
        copy_failure_note(COPY_FAILED_READ);
        copy.failure = "Read failed\n";
        return copy;
      }
    }
    if (mapped == 0) {
      // Zeros: the file's length makes them. A long hole is passed whole,
      // so that a forged size costs no walk through every unit.
      const mft_run &r = d->runs[run];
      const u64 skip = static_cast<u64>(r.vcn + r.length - vcn) / per_unit;
      if (skip > 1) {
        const u64 bytes_left = limit - at;
        const u64 units_left = (bytes_left - 1) / unit_bytes + 1;
        const u64 passed = (skip < units_left ? skip : units_left) - 1;
        at += passed * unit_bytes;
        vcn += static_cast<s64>(passed * per_unit);
      }
      copy.list_bytes = at + unit_bytes;
      continue;
    }
    const u8 *bytes = packed.data();
    if (mapped < per_unit) {
      std::fill(plain.begin(), plain.end(), 0);
      if (!lznt1_unit(packed.data(), mapped * cluster, plain.data(), plain.size())) {
        copy_failure_note(COPY_FAILED_ENCODED);
        copy.failure = "The compression unit cannot be decoded.\n";
        return copy;
      }
      bytes = plain.data();
    }
    if (at + unit_bytes > d->initialized_size) {
      const u64 from = d->initialized_size > at ? d->initialized_size - at : 0;
      if (bytes != plain.data()) {
        memcpy(plain.data(), bytes, unit_bytes);
        bytes = plain.data();
      }
      std::fill(plain.begin() + static_cast<std::ptrdiff_t>(from), plain.end(), 0);
    }
    const u64 n = limit - at < unit_bytes ? limit - at : unit_bytes;
    if (at > FILE_OFFSET_MAX) {
      copy_failure_note(COPY_FAILED_WRITE);
      copy.failure = "Write failed\n";
      return copy;
    }
    if (fseeko(out, static_cast<off_t>(at), SEEK_SET) != 0 || fwrite(bytes, 1, n, out) != n) {
      copy_failure_note_errno(errno, false);
      copy.failure = "Write failed\n";
      return copy;
    }
    copy.list_bytes = at + unit_bytes;
  }
  if (fflush(out) != 0 || ftruncate(fileno(out), static_cast<off_t>(limit)) != 0) {
    copy_failure_note_errno(errno, false);
    copy.failure = "Write failed\n";
  }
  return copy;
}

}  // namespace ntfs_undelete_internal
