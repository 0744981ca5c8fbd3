// Fuzz target for the copy of compressed NTFS streams: their units laid on
// the clusters of a 2 MiB volume made once by mkntfs (clusters of 4096 or
// 512 bytes), mounted through our device over a memory disk, and one stream
// over them written by write_stream, which decodes the units stored
// compressed. Each unit is made from the input as one of: plain bytes that
// the target compresses as a writer does (each 4 KiB chunk compressed, or
// stored whole where the input asks or compressing saves nothing; the unit
// stored whole where its chunks would take all its clusters); bytes taken
// as the unit's compressed clusters whatever they hold (forged chunk
// headers, back-references before a chunk's start, lengths past its end);
// bytes of a unit stored whole; or a unit all sparse. The attribute's
// compression unit comes from the input as well, past 16 clusters and past
// what can be a unit. A unit stored compressed ends in sparse clusters, as
// writers leave it, or, as the input asks, in clusters another record maps,
// in a hole with a mapped cluster after it, or where the run list ends.
// Mapped clusters lie on free clusters while the volume has them, then on
// the MFT's, which a file in place holds.
//
// Checks: a stream written is a file of exactly its data size, zeros past
// its initialized size, whose units made from plain bytes, stored whole or
// sparse hold exactly those bytes; a unit whose clusters hold no chunk (a
// zero first header) is never written; a stream that fails leaves no file,
// noted under a reason its units give (held encoded: a unit that cannot be
// one or is not decoded; a read: clusters not mapped here, or more kept
// than the volume holds; overwritten: clusters in use); one whose every
// unit in its data size is known good and free must be written.
//
// Input, read through fuzz_input (zeros past its end):
//   setup byte: bit 0 clusters of 512 (else 4096), bits 1-4 the attribute's
//     compression unit (log2 of its clusters), bit 5 the initialized size
//     from the input (u32, else the data size), bit 6 the data size from the
//     input (u32, else the units' bytes less a u16 modulo a unit), bit 7 the
//     deleted-files copy's checks (else the formatted one's);
//   units byte: 1 + (b & 3) units, each a kind byte: bits 0-1 plain (0),
//     compressed bytes (1), stored whole (2), sparse (3); bits 2-3 how a
//     unit stored compressed ends: sparse (0), not mapped here (1), a hole
//     then a mapped cluster (2), the run list's end (3, the last unit only);
//     bits 4-7 for plain bytes the first four chunks stored whole, for
//     compressed bytes the mapped clusters less one (0: as many as the
//     bytes fill); then, but for a sparse unit, a length (u16) and the bytes;
//   the sizes the setup asks for, in that order.
// Seeds are units of files a writer compresses (scripts/fuzz_seeds.sh).
// Covers: recover/ntfs_undelete_compressed.cpp recover/ntfs_undelete_write.cpp recover/ntfs_undelete_census.cpp
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_device.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "output/copy_failure.h"
#include "recover/ntfs_undelete.h"
#include "tests/support/disk_doubles.cpp"
#include "fuzz/ntfs_base_volume.h"

namespace {

enum : u32 {
  CHUNK = 4096,
  // The most clusters a unit may span, as the copy takes it (1 MiB).
  UNIT_BYTES_MAX = 1 << 20,
};

fuzz_scratch &work() {
  static fuzz_scratch s("fuzz-ntfslznt1");
  return s;
}

struct volume_slot {
  base_volume *base = nullptr;
  std::vector<u64> free;  // the free clusters, in order
};

volume_slot *slot(u32 cluster) {
  static volume_slot slots[2];
  static bool made[2] = {false, false};
  const int i = cluster == 512 ? 0 : 1;
  if (!made[i]) {
    made[i] = true;
    slots[i].base = make_base_volume(work().dir, cluster);
    if (slots[i].base != nullptr)
      for (u64 c = 0; c < ntfs_clusters_held(slots[i].base->volume); c++)
        if (ntfs_free_clusters(slots[i].base->volume, c, 1) == 1)
          slots[i].free.push_back(c);
  }
  return slots[i].base != nullptr ? &slots[i] : nullptr;
}

// Compresses one chunk of at most 4 KiB: groups of a flag byte and eight
// items, a literal byte or a back-reference of two bytes whose distance
// takes more of its bits as the chunk's output grows (4 bits up to 16
// bytes out, one more each time that doubles). Matches are found by the
// last place of the same three bytes, and one byte back. Empty when the
// result would not be shorter than the chunk stored whole.
std::vector<u8> compress_chunk(const u8 *p, size_t n) {
  std::vector<u8> out;
  std::vector<int> last(1 << 12, -1);
  const auto key = [p](size_t at) { return ((p[at] | p[at + 1] << 8 | p[at + 2] << 16) * 2654435761u) >> 20; };
  size_t pos = 0;
  while (pos < n) {
    const size_t flags_at = out.size();
    out.push_back(0);
    for (int item = 0; item < 8 && pos < n; item++) {
      size_t best_len = 0, best_back = 0;
      u32 wide = 0;
      if (pos > 0) {
        for (size_t i = pos - 1; i >= 0x10; i >>= 1)
          wide++;
        const size_t max_back = size_t{1} << (4 + wide);
        const size_t max_len = (0x0FFFu >> wide) + 3;
        size_t candidates[2] = {pos - 1, pos};
        if (n - pos >= 3 && last[key(pos)] >= 0)
          candidates[1] = static_cast<size_t>(last[key(pos)]);
        for (size_t from : candidates) {
          if (from >= pos || pos - from > max_back)
            continue;
          size_t len = 0;
          while (len < max_len && pos + len < n && p[from + len] == p[pos + len])
            len++;
          if (len > best_len) {
            best_len = len;
            best_back = pos - from;
          }
        }
      }
      const size_t step = best_len >= 3 ? best_len : 1;
      if (best_len >= 3) {
        out[flags_at] = static_cast<u8>(out[flags_at] | 1 << item);
        const u32 token = static_cast<u32>((best_back - 1) << (12 - wide) | (best_len - 3));
        out.push_back(static_cast<u8>(token));
        out.push_back(static_cast<u8>(token >> 8));
      } else {
        out.push_back(p[pos]);
      }
      for (size_t k = 0; k < step; k++, pos++)
        if (n - pos >= 3)
          last[key(pos)] = static_cast<int>(pos);
    }
  }
  if (out.size() >= CHUNK)
    out.clear();
  return out;
}

// The compressed clusters' bytes of a unit of plain bytes, as a writer
// stores them: each chunk behind its header, compressed or (`stored` bit
// k, or where compressing saves nothing) whole.
std::vector<u8> compress_unit(const std::vector<u8> &plain, u32 stored) {
  std::vector<u8> out;
  for (size_t at = 0, k = 0; at < plain.size(); at += CHUNK, k++) {
    const size_t n = plain.size() - at < CHUNK ? plain.size() - at : CHUNK;
    const std::vector<u8> packed = (k < 4 && ((stored >> k) & 1)) ? std::vector<u8>() : compress_chunk(&plain[at], n);
    if (packed.empty()) {
      out.push_back(0xFF);
      out.push_back(0x3F);
      out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(at),
                 plain.begin() + static_cast<std::ptrdiff_t>(at + n));
      out.insert(out.end(), CHUNK - n, 0);
    } else {
      const u32 header = 0xB000u | static_cast<u32>(packed.size() - 1);
      out.push_back(static_cast<u8>(header));
      out.push_back(static_cast<u8>(header >> 8));
      out.insert(out.end(), packed.begin(), packed.end());
    }
  }
  return out;
}

enum unit_kind : u32 { PLAIN, PACKED, WHOLE, SPARSE };
enum unit_tail : u32 { TAIL_SPARSE, TAIL_UNMAPPED, TAIL_HOLE_THEN_MAPPED, TAIL_LIST_END };

// What the target laid down for one unit, and what its copy must give.
struct laid_unit {
  unit_kind kind;
  unit_tail tail;        // for a unit stored compressed
  bool compressed;       // mapped clusters then others
  bool known;            // its bytes are `expected`
  bool no_chunk;         // stored compressed, its first chunk header zero
  bool in_use;           // a mapped cluster lies on one a file holds
  std::vector<u8> expected;
};

// The stream laid down: its run list (clusters from the free ones, then
// the MFT's), ending with a run of length 0, and each unit's outcome.
struct laid_stream {
  std::vector<mft_run> runs;
  std::vector<laid_unit> units;
  u64 covered = 0;  // bytes the run list reaches
  u64 kept = 0;     // clusters of the run list that are no hole
};

// Appends the cluster `lcn` (RUN_HOLE, RUN_NOT_MAPPED) at `vcn`, joining
// the last run where it goes on.
void add_cluster(laid_stream &s, s64 vcn, s64 lcn) {
  std::vector<mft_run> &runs = s.runs;
  if (lcn != RUN_HOLE)
    s.kept++;
  if (!runs.empty()) {
    mft_run &r = runs.back();
    const bool joins = r.lcn < 0 ? r.lcn == lcn : lcn >= 0 && r.lcn + r.length == lcn;
    if (joins && r.vcn + r.length == vcn) {
      r.length++;
      return;
    }
  }
  runs.push_back({vcn, lcn, 1});
}

// Lays the units the input asks for, of `unit_bytes` each, writing their
// mapped clusters' bytes on the volume's disk.
laid_stream lay_units(volume_slot &v, fuzz_input &in, u64 unit_bytes) {
  laid_stream s;
  base_volume &b = *v.base;
  const u64 cluster = b.volume->cluster_size;
  const u64 per_unit = unit_bytes / cluster;
  const u32 count = 1 + (in.byte() & 3);
  size_t next_free = 0;
  s64 vcn = 0;
  const auto map_next = [&](laid_unit &unit, const u8 *bytes, size_t n) {
    std::vector<u8> c(cluster, 0);
    memcpy(c.data(), bytes, n < cluster ? n : cluster);
    if (next_free < v.free.size()) {
      const u64 lcn = v.free[next_free++];
      mem_disk_poke(b.disk, lcn * cluster, c);
      add_cluster(s, vcn++, static_cast<s64>(lcn));
    } else {
      unit.in_use = true;
      add_cluster(s, vcn++, b.volume->mft_lcn);
    }
  };
  bool list_ended = false;
  for (u32 u = 0; u < count && !list_ended; u++) {
    laid_unit unit{};
    const u32 kind_byte = in.byte();
    unit.kind = static_cast<unit_kind>(kind_byte & 3);
    unit.tail = static_cast<unit_tail>((kind_byte >> 2) & 3);
    if (unit.tail == TAIL_LIST_END && u + 1 < count)
      unit.tail = TAIL_SPARSE;
    std::vector<u8> bytes;
    if (unit.kind != SPARSE) {
      bytes.resize(in.u16v());
      for (u8 &x : bytes)
        x = static_cast<u8>(in.byte());
      if (bytes.size() > unit_bytes)
        bytes.resize(unit_bytes);
    }
    std::vector<u8> stored;  // the mapped clusters' bytes
    u64 mapped = 0;
    unit.known = unit.kind != PACKED;
    unit.expected.assign(unit_bytes, 0);
    if (unit.kind == PLAIN && !bytes.empty()) {
      std::copy(bytes.begin(), bytes.end(), unit.expected.begin());
      stored = compress_unit(bytes, kind_byte >> 4);
      mapped = (stored.size() + cluster - 1) / cluster;
      if (mapped >= per_unit) {
        stored = unit.expected;
        mapped = per_unit;
      }
    } else if (unit.kind == WHOLE) {
      std::copy(bytes.begin(), bytes.end(), unit.expected.begin());
      stored = unit.expected;
      mapped = per_unit;
    } else if (unit.kind == PACKED) {
      stored = bytes;
      mapped = (kind_byte >> 4) != 0 ? (kind_byte >> 4) + 1 : (bytes.size() + cluster - 1) / cluster;
      if (mapped == 0)
        mapped = 1;
      if (mapped >= per_unit)
        mapped = per_unit - 1;
    }
    stored.resize(mapped * cluster, 0);
    unit.compressed = mapped > 0 && mapped < per_unit;
    unit.no_chunk = unit.compressed && get_le16(stored.data()) == 0;
    for (u64 k = 0; k < mapped; k++)
      map_next(unit, stored.data() + k * cluster, cluster);
    for (u64 k = mapped; k < per_unit; k++) {
      if (!unit.compressed) {
        add_cluster(s, vcn++, RUN_HOLE);
        continue;
      }
      switch (unit.tail) {
        case TAIL_SPARSE:
          add_cluster(s, vcn++, RUN_HOLE);
          break;
        case TAIL_UNMAPPED:
          add_cluster(s, vcn++, RUN_NOT_MAPPED);
          break;
        case TAIL_HOLE_THEN_MAPPED:
          if (k == mapped || k + 1 < per_unit)
            add_cluster(s, vcn++, RUN_HOLE);
          else
            map_next(unit, stored.data(), 0);
          break;
        case TAIL_LIST_END:
          list_ended = true;
          break;
      }
      if (list_ended)
        break;
    }
    s.units.push_back(std::move(unit));
  }
  s.covered = static_cast<u64>(vcn) * cluster;
  s.runs.push_back({vcn, RUN_HOLE, 0});
  return s;
}

// Whether a unit of `unit_bytes` bytes can be one: 2 to 256 clusters, a
// whole number of 4 KiB chunks, at most 1 MiB.
bool unit_possible(u32 bits, u64 cluster, u64 unit_bytes) {
  return bits >= 1 && bits <= 8 && unit_bytes <= UNIT_BYTES_MAX && unit_bytes % CHUNK == 0 && cluster != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet || size < 2)
    return 0;
  fuzz_scratch &scratch = work();
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  volume_slot *v = slot((setup & 1) ? 512 : 4096);
  if (v == nullptr)
    return 0;
  scratch.empty_temp();
  const u64 cluster = v->base->volume->cluster_size;
  const u32 bits = (setup >> 1) & 15;
  const u64 claimed = bits < 20 ? cluster << bits : 0;
  const bool possible = unit_possible(bits, cluster, claimed);
  // A unit that cannot be one is laid out over 16 clusters; its copy must
  // refuse it before reading any.
  const u64 unit_bytes = possible ? claimed : 16 * cluster;
  laid_stream s = lay_units(*v, in, unit_bytes);

  mft_data_entry d{};
  d.compressed = 1;
  d.compression_unit = bits;
  d.allocated_size = s.units.size() * unit_bytes;
  d.data_size = (setup & 0x40) ? in.u32v() : d.allocated_size - in.u16v() % unit_bytes;
  d.initialized_size = (setup & 0x20) ? in.u32v() : d.data_size;
  d.cluster_count = s.covered / cluster;
  d.runs = s.runs.data();
  d.run_count = static_cast<u32>(s.runs.size());
  d.percent = 100;
  mft_file_info info{};
  info.data = &d;

  const bool deleted_mode = (setup & 0x80) != 0;
  const std::string folder = scratch.temp + "/out";
  copy_failure_begin();
  const bool written =
      write_stream(v->base->volume, &info, &d, folder.c_str(), "s",
                   deleted_mode ? stream_check::record : stream_check::none,
                   deleted_mode ? census_files::this_volume : census_files::any);
  const std::string path = folder + "/s";
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;

  // What the units within the data size allow.
  const u64 units_in = d.data_size == 0 ? 0 : (d.data_size - 1) / unit_bytes + 1;
  // A run list that keeps more clusters than the volume holds cannot be
  // true, whatever its units.
  const bool too_long = s.kept > ntfs_clusters_held(v->base->volume);
  bool may_encoded = !possible, may_read = too_long || d.data_size > s.covered;
  bool all_known = !too_long && d.data_size <= s.covered;
  bool no_chunk = false, in_use = false;
  for (u64 u = 0; u < units_in && u < s.units.size(); u++) {
    const laid_unit &unit = s.units[u];
    all_known = all_known && unit.known && (!unit.compressed || unit.tail == TAIL_SPARSE);
    may_encoded = may_encoded || unit.kind == PACKED || (unit.compressed && unit.tail == TAIL_HOLE_THEN_MAPPED);
    may_read = may_read || (unit.compressed && (unit.tail == TAIL_UNMAPPED || unit.tail == TAIL_LIST_END));
    no_chunk = no_chunk || unit.no_chunk;
    in_use = in_use || unit.in_use;
  }

  if (!written) {
    FUZZ_CHECK(!exists);
    FUZZ_CHECK(d.data_size != 0);
    const copy_failure why = copy_failure_noted();
    FUZZ_CHECK((why == COPY_FAILED_ENCODED && may_encoded) || (why == COPY_FAILED_READ && may_read) ||
               (why == COPY_FAILED_OVERWRITTEN && in_use));
    FUZZ_CHECK(!(possible && all_known && !in_use));
    return 0;
  }
  FUZZ_CHECK(exists && S_ISREG(st.st_mode) && static_cast<u64>(st.st_size) == d.data_size);
  // The volume's $Bitmap is read whole: every cluster's state is known.
  FUZZ_CHECK(copy_failure_noted() != COPY_WRITTEN_UNCONFIRMED);
  if (d.data_size == 0)
    return 0;
  FUZZ_CHECK(possible && !no_chunk && !in_use);
  const std::vector<u8> out = fuzz_file_bytes(path, d.data_size);
  const std::vector<u8> zeros(unit_bytes, 0);
  for (u64 at = 0; at < d.data_size;) {
    const laid_unit &unit = s.units[at / unit_bytes];
    const u64 end = d.data_size - at < unit_bytes - at % unit_bytes ? d.data_size : at - at % unit_bytes + unit_bytes;
    const u64 known = d.initialized_size < at ? at : d.initialized_size < end ? d.initialized_size : end;
    if (unit.known)
      FUZZ_CHECK(memcmp(out.data() + at, unit.expected.data() + at % unit_bytes, known - at) == 0);
    FUZZ_CHECK(memcmp(out.data() + known, zeros.data(), end - known) == 0);
    at = end;
  }
  return 0;
}
