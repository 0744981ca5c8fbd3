// Fuzz target for the copy of NTFS streams out of hostile MFT records. The
// input builds one record and puts it in a reserved slot (16 to 23) of a
// 2 MiB volume made once by mkntfs (clusters of 4096 or 512 bytes, their
// free clusters filled with a pattern), mounted through our device over a
// memory disk. Each of the record's streams is written by write_stream into
// a scratch folder; then the record goes through the deleted-files copy
// (undelete_inode_rows) and the formatted-partition copy
// (ntfs_copy_selected_unformat). A stream that write_stream counts as
// written must be a file of exactly its data size whose bytes are what its
// run list says (the volume's clusters, zeros for holes and unmapped runs),
// read from clusters that $Bitmap marks free (or, unconfirmed, from
// clusters no source tells); one it fails must leave no
// file; one whose run list covers its size with runs on the volume, in
// free clusters, must be written. The copies' counts and tallies must
// match the files they leave.
//
// Input, read through fuzz_input (zeros past its end):
//   setup byte: bit 0 clusters of 512 (else 4096), bits 1-3 the slot,
//     bit 4 the record's in-use flag, bit 5 write_stream's warning check
//     (record, else none), bit 6 no $FILE_NAME, bit 7 an extension record;
//   the file name's type (a byte, & 3) unless bit 6 is set;
//   count byte: 1 + (b & 3) $DATA attributes, each:
//   flags byte: bit 0 resident, bit 1 named ("s" and its index), bit 2
//     compressed, bit 3 encrypted, bit 4 sparse, bit 5 raw mapping pairs
//     (else runs), bit 6 a mapping-pairs offset from the input, bit 7 a
//     first VCN from the input;
//   resident: a length byte and the value's bytes;
//   non-resident: a size byte (below), the first VCN (u16) when asked, raw
//     pairs (a length byte and the bytes) or runs (a count byte, 0 to 15,
//     and per run a kind byte: bit 0 hole, bit 1 a 32-bit move, bit 2 a
//     32-bit length; the length, u16 or u32, 0 read as 1; the signed move
//     from the last run, s16 or s32), the size byte's values in the order
//     below, then the pairs' offset (u16) when asked.
//   Size byte, where "runs" is the bytes the pairs' lengths add up to:
//     bits 0-2 data size: runs, runs - (u16 % cluster), runs + u32, u64,
//       a size at a limit (byte), 0, runs, runs - u32;
//     bits 3-4 allocated size: runs, data rounded up to clusters, u64, a
//       size at a limit (byte);
//     bits 5-6 initialized size: data, 0, u64, data / 2;
//     bit 7 the last VCN from the input (u64), else first + clusters - 1.
//   After the streams, a fault byte: bits 0-1 the number of read faults
//     the volume's disk then gets, each a kind byte (bit 0 the read stops
//     short there, else it fails), a start sector (u16, modulo the volume's
//     sectors) and a length in sectors (a byte, plus 1); bit 2 the per-row
//     copy of the record (undelete_inode_rows with row names) of the streams
//     whose bits 3 to 6 are set, in order, with bit 7 one more row that
//     names no stream.
// Under faults a stream that must be written may fail, but only as a read
// failure; whatever is written still holds exactly the stream's bytes.
// Seeds are streams of files that ntfscp wrote (scripts/fuzz_seeds.sh).
// Covers: recover/ntfs_undelete_write.cpp recover/ntfs_undelete_census.cpp recover/ntfs_undelete_copy.cpp
// Covers: recover/ntfs_undelete_records.cpp recover/ntfs_unformat.cpp output/copy_out.cpp
#include <ftw.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "engine/fs/dir.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"
#include "output/copy_failure.h"
#include "recover/ntfs_undelete.h"
#include "recover/ntfs_unformat.h"
#include "tests/support/disk_doubles.cpp"
#include "fuzz/ntfs_base_volume.h"

namespace {

enum : u32 {
  RECORD = 1024,
  SECTOR = 512,
  ATTRS = 0x38,
  FIRST_SLOT = 16,
  // Files up to this size are compared byte by byte.
  CONTENT_CHECK_MAX = 8u << 20,
};

// The largest size a stream must be written at: past it, the scratch
// folder's own file-size limit may refuse the file.
constexpr u64 WRITTEN_SIZE_MAX = u64{1} << 40;

const u64 limit_sizes[8] = {
    u64{1} << 60, (u64{1} << 60) - 1, u64{1} << 59, u64{1} << 44, u64{1} << 32, u64{1} << 63, ~u64{0},
    (u64{1} << 63) - 1};

fuzz_scratch &work() {
  static fuzz_scratch s("fuzz-ntfsstream");
  return s;
}

base_volume *base(u32 cluster) {
  static base_volume *small = make_base_volume(work().dir, 512);
  static base_volume *large = make_base_volume(work().dir, 4096);
  return cluster == 512 ? small : large;
}

// Smallest number of bytes that hold `v` unsigned, and signed.
u32 unsigned_bytes(u64 v) {
  u32 n = 1;
  while (n < 8 && (v >> (8 * n)) != 0)
    n++;
  return n;
}
u32 signed_bytes(s64 v) {
  u32 n = 1;
  while (n < 8 && (v < -(s64{1} << (8 * n - 1)) || v >= (s64{1} << (8 * n - 1))))
    n++;
  return n;
}

void put_u64(u8 *p, u64 v) {
  put_le32(p, static_cast<u32>(v));
  put_le32(p + 4, static_cast<u32>(v >> 32));
}

// The bytes the lengths of raw mapping pairs add up to, read as far as the
// pairs go; saturates.
u64 raw_run_bytes(const std::vector<u8> &pairs, u32 cluster) {
  u64 clusters = 0;
  for (size_t at = 0; at < pairs.size() && pairs[at] != 0;) {
    const u32 length_bytes = pairs[at] & 15, offset_bytes = pairs[at] >> 4;
    if (length_bytes > 8 || pairs.size() - at < 1 + length_bytes + offset_bytes)
      break;
    u64 length = 0;
    for (u32 i = 0; i < length_bytes; i++)
      length |= static_cast<u64>(pairs[at + 1 + i]) << (8 * i);
    clusters = clusters > UINT64_MAX - length ? UINT64_MAX : clusters + length;
    at += 1 + length_bytes + offset_bytes;
  }
  return clusters > UINT64_MAX / cluster ? UINT64_MAX : clusters * cluster;
}

// One record laid out attribute after attribute.
struct record_builder {
  std::vector<u8> bytes = std::vector<u8>(RECORD, 0);
  u32 at = ATTRS;
  u16 instance = 0;

  // Room for an attribute of `length` bytes before the end marker.
  bool fits(u32 length) const { return length <= RECORD - 8 - at; }

  u8 *add(u32 type, u32 length, bool resident) {
    u8 *a = &bytes[at];
    put_le32(a, type);
    put_le32(a + 4, length);
    a[8] = resident ? 0 : 1;
    put_le16(a + 14, instance++);
    at += length;
    return a;
  }

  void add_resident(u32 type, const std::vector<u8> &value, const char *name) {
    const u32 name_len = name != nullptr ? static_cast<u32>(strlen(name)) : 0;
    const u32 value_at = (24 + 2 * name_len + 7) & ~7u;
    const u32 length = (value_at + static_cast<u32>(value.size()) + 7) & ~7u;
    if (!fits(length))
      return;
    u8 *a = add(type, length, true);
    a[9] = static_cast<u8>(name_len);
    put_le16(a + 10, 24);
    for (u32 i = 0; i < name_len; i++)
      put_le16(a + 24 + 2 * i, static_cast<u8>(name[i]));
    put_le32(a + 16, static_cast<u32>(value.size()));
    put_le16(a + 20, static_cast<u16>(value_at));
    if (!value.empty())
      memcpy(a + value_at, value.data(), value.size());
  }

  // Ends the record and protects its sectors' last two bytes with the update
  // sequence, as the volume keeps them.
  void finish(u32 slot, bool in_use, bool extension) {
    memcpy(bytes.data(), "FILE", 4);
    put_le16(&bytes[4], 0x30);
    put_le16(&bytes[6], RECORD / SECTOR + 1);
    put_le16(&bytes[16], 1);
    put_le16(&bytes[18], 1);
    put_le16(&bytes[20], ATTRS);
    put_le16(&bytes[22], in_use ? 1 : 0);
    put_le32(&bytes[at], 0xFFFFFFFF);
    put_le32(&bytes[24], at + 8);
    put_le32(&bytes[28], RECORD);
    put_u64(&bytes[32], extension ? 5 : 0);
    put_le16(&bytes[40], instance);
    put_le32(&bytes[44], slot);
    const u16 usn = 1;
    put_le16(&bytes[0x30], usn);
    for (u32 i = 1; i <= RECORD / SECTOR; i++) {
      u8 *tail = &bytes[i * SECTOR - 2];
      memcpy(&bytes[0x30 + 2 * i], tail, 2);
      put_le16(tail, usn);
    }
  }
};

std::vector<u8> standard_information() {
  std::vector<u8> v(48, 0);
  for (int i = 0; i < 4; i++)
    put_u64(&v[8 * i], 133000000000000000ull);
  return v;
}

std::vector<u8> file_name(u32 name_type) {
  std::vector<u8> v(66 + 2, 0);
  put_u64(&v[0], 5 | u64{5} << 48);
  for (int i = 0; i < 4; i++)
    put_u64(&v[8 + 8 * i], 133000000000000000ull);
  v[64] = 1;
  v[65] = static_cast<u8>(name_type);
  put_le16(&v[66], 'f');
  return v;
}

// A size of a size byte's field: `how` from the input.
u64 size_from(fuzz_input &in, u32 how, u64 runs, u64 cluster) {
  switch (how) {
    case 1: {
      const u64 cut = in.u16v() % cluster;
      return runs > cut ? runs - cut : 0;
    }
    case 2:
      return runs + in.u32v();
    case 3:
      return in.word64();
    case 4:
      return limit_sizes[in.byte() & 7];
    case 5:
      return 0;
    case 7: {
      const u64 cut = in.u32v();
      return runs > cut ? runs - cut : 0;
    }
    default:
      return runs;
  }
}

// Adds one non-resident $DATA attribute read from the input.
void add_nonresident(record_builder &rec, fuzz_input &in, u32 flags, const char *name, u64 cluster) {
  const u32 size_byte = in.byte();
  std::vector<u8> pairs;
  u64 clusters = 0;
  s64 lowest = 0;
  if (flags & 0x80)
    lowest = in.u16v();
  if (flags & 0x20) {
    const u32 n = in.byte();
    for (u32 i = 0; i < n; i++)
      pairs.push_back(static_cast<u8>(in.byte()));
  } else {
    const u32 runs = in.byte() & 15;
    for (u32 i = 0; i < runs; i++) {
      const u32 kind = in.byte();
      u64 length = (kind & 4) ? in.u32v() : in.u16v();
      if (length == 0)
        length = 1;
      const u32 length_bytes = unsigned_bytes(length);
      if (kind & 1) {
        pairs.push_back(static_cast<u8>(length_bytes));
        for (u32 b = 0; b < length_bytes; b++)
          pairs.push_back(static_cast<u8>(length >> (8 * b)));
      } else {
        const s64 move = (kind & 2) ? static_cast<s32>(in.u32v()) : static_cast<s16>(in.u16v());
        const u32 move_bytes = signed_bytes(move);
        pairs.push_back(static_cast<u8>(move_bytes << 4 | length_bytes));
        for (u32 b = 0; b < length_bytes; b++)
          pairs.push_back(static_cast<u8>(length >> (8 * b)));
        for (u32 b = 0; b < move_bytes; b++)
          pairs.push_back(static_cast<u8>(static_cast<u64>(move) >> (8 * b)));
      }
      clusters += length;
    }
  }
  const u64 runs = (flags & 0x20) ? raw_run_bytes(pairs, static_cast<u32>(cluster)) : clusters * cluster;
  if (flags & 0x20)
    clusters = runs / cluster;
  const u64 data = size_from(in, size_byte & 7, runs, cluster);
  u64 allocated = runs;
  switch ((size_byte >> 3) & 3) {
    case 1:
      allocated = data > UINT64_MAX - (cluster - 1) ? data : (data + cluster - 1) / cluster * cluster;
      break;
    case 2:
      allocated = in.word64();
      break;
    case 3:
      allocated = limit_sizes[in.byte() & 7];
      break;
  }
  u64 initialized = data;
  switch ((size_byte >> 5) & 3) {
    case 1:
      initialized = 0;
      break;
    case 2:
      initialized = in.word64();
      break;
    case 3:
      initialized = data / 2;
      break;
  }
  const u64 highest = (size_byte & 0x80) ? in.word64() : static_cast<u64>(lowest) + clusters - 1;
  const u32 name_len = name != nullptr ? static_cast<u32>(strlen(name)) : 0;
  const u32 pairs_at = (64 + 2 * name_len + 7) & ~7u;
  const u32 length = (pairs_at + static_cast<u32>(pairs.size()) + 1 + 7) & ~7u;
  const u16 pairs_offset = (flags & 0x40) ? static_cast<u16>(in.u16v()) : static_cast<u16>(pairs_at);
  if (!rec.fits(length))
    return;
  u8 *a = rec.add(0x80, length, false);
  a[9] = static_cast<u8>(name_len);
  put_le16(a + 10, 64);
  for (u32 i = 0; i < name_len; i++)
    put_le16(a + 64 + 2 * i, static_cast<u8>(name[i]));
  put_le16(a + 12, static_cast<u16>((flags & 4 ? 0x0001 : 0) | (flags & 8 ? 0x4000 : 0) | (flags & 16 ? 0x8000 : 0)));
  put_u64(a + 16, static_cast<u64>(lowest));
  put_u64(a + 24, highest);
  put_le16(a + 32, pairs_offset);
  put_u64(a + 40, allocated);
  put_u64(a + 48, data);
  put_u64(a + 56, initialized);
  if (!pairs.empty())
    memcpy(a + pairs_at, pairs.data(), pairs.size());
}

// What the run list says the stream holds, up to its data size: the
// volume's bytes for mapped runs, zeros for holes and unmapped runs. The
// runs were checked to lie on the volume where they are read.
std::vector<u8> expected_bytes(base_volume &b, const mft_data_entry *d) {
  const u64 cluster = b.volume->cluster_size;
  std::vector<u8> out;
  out.reserve(static_cast<size_t>(d->data_size));
  for (u32 i = 0; i < d->run_count && out.size() < d->data_size; i++) {
    const mft_run &r = d->runs[i];
    for (s64 c = 0; c < r.length && out.size() < d->data_size; c++) {
      const u64 n = d->data_size - out.size() < cluster ? d->data_size - out.size() : cluster;
      if (r.lcn < 0) {
        out.insert(out.end(), n, 0);
      } else {
        const std::vector<u8> bytes = mem_disk_peek(b.disk, static_cast<u64>(r.lcn + c) * cluster, n);
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
    }
  }
  return out;
}

// Whether every cluster a copy of the non-resident `d` reads (those of its
// runs below its data size) is free in the volume's $Bitmap, for `files`,
// as a deleted file's own clusters are.
bool reads_free_clusters(base_volume &b, const mft_data_entry *d, census_files files) {
  const u64 cluster = b.volume->cluster_size;
  u64 start = 0;
  for (u32 i = 0; d->runs != nullptr && i < d->run_count && start < d->data_size; i++) {
    const mft_run &r = d->runs[i];
    if (r.length <= 0)
      continue;
    const u64 length = static_cast<u64>(r.length);
    if (r.lcn >= 0) {
      const u64 below = (d->data_size - start - 1) / cluster + 1;
      const u64 read = length < below ? length : below;
      if (ntfs_cluster_census(b.volume, static_cast<u64>(r.lcn), read, files).free != read)
        return false;
    }
    start = length > (UINT64_MAX - start) / cluster ? UINT64_MAX : start + length * cluster;
  }
  return true;
}

// Whether a stream must come out whole: a resident one always; a
// non-resident one whose size can be true, whose clusters hold plain data,
// whose run list covers its size with runs on the volume and whose clusters
// read are all free.
bool must_write(base_volume &b, const mft_data_entry *d, census_files files) {
  if (d->resident)
    return true;
  const u64 held = ntfs_clusters_held(b.volume);
  const u64 cluster = b.volume->cluster_size;
  u64 kept = 0, covered = 0;
  bool on_volume = true;
  for (u32 i = 0; d->runs != nullptr && i < d->run_count; i++) {
    const mft_run &r = d->runs[i];
    if (r.length <= 0)
      continue;
    const u64 length = static_cast<u64>(r.length);
    if (r.lcn != RUN_HOLE)
      kept = kept > UINT64_MAX - length ? UINT64_MAX : kept + length;
    if (r.lcn >= 0 && covered < d->data_size &&
        (static_cast<u64>(r.lcn) >= held || length > held - static_cast<u64>(r.lcn)))
      on_volume = false;
    const u64 bytes = length > UINT64_MAX / cluster ? UINT64_MAX : length * cluster;
    covered = covered > UINT64_MAX - bytes ? UINT64_MAX : covered + bytes;
  }
  if (d->data_size > WRITTEN_SIZE_MAX || kept > held)
    return false;
  if (d->data_size == 0)
    return true;
  return d->runs != nullptr && d->runs[0].length != 0 && !d->compressed && !d->encrypted && on_volume &&
         covered >= d->data_size && reads_free_clusters(b, d, files);
}

// write_stream of one stream, and its outcome against the record; with
// `faulted`, the volume's disk fails some reads.
void check_write_stream(base_volume &b, const mft_file_info *info, const mft_data_entry *d, u32 index,
                        stream_check check, bool faulted) {
  const std::string folder = work().temp + "/direct";
  const std::string relative = "w" + std::to_string(index);
  const std::string path = folder + "/" + relative;
  // The record is asked about as the copy of its mode asks.
  const census_files files = check == stream_check::record ? census_files::this_volume : census_files::any;
  copy_failure_begin();
  const bool written = write_stream(b.volume, info, d, folder.c_str(), relative.c_str(), check, files);
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  if (!written) {
    FUZZ_CHECK(!exists);
    if (must_write(b, d, files)) {
      // Only a failed read of the disk excuses it; a resident stream is
      // read with its record.
      copy_tally why = {};
      copy_failure_count(&why);
      FUZZ_CHECK(faulted && !d->resident && why.failed[COPY_FAILED_READ] == 1);
    }
    return;
  }
  FUZZ_CHECK(exists && S_ISREG(st.st_mode));
  FUZZ_CHECK(static_cast<u64>(st.st_size) == d->data_size);
  // Written but unconfirmed: clusters no source tells may be another's.
  const bool unconfirmed = copy_failure_noted() == COPY_WRITTEN_UNCONFIRMED;
  if (d->resident) {
    FUZZ_CHECK(fuzz_file_bytes(path, d->data_size) == std::vector<u8>(d->value, d->value + d->data_size));
    return;
  }
  // An empty stream is an empty file, whatever its clusters would hold; a
  // stream written read only clusters that no file holds.
  FUZZ_CHECK(d->data_size < NTFS_SIZE_IMPOSSIBLE && (d->data_size == 0 || (!d->compressed && !d->encrypted)));
  FUZZ_CHECK(unconfirmed || reads_free_clusters(b, d, files));
  if (d->data_size <= CONTENT_CHECK_MAX)
    FUZZ_CHECK(fuzz_file_bytes(path, d->data_size) == expected_bytes(b, d));
}

int count_files_found;
int count_one(const char *, const struct stat *st, int type, struct FTW *) {
  if (type == FTW_F && S_ISREG(st->st_mode))
    count_files_found++;
  return 0;
}
int files_below(const std::string &folder) {
  count_files_found = 0;
  nftw(folder.c_str(), count_one, 16, FTW_PHYS);
  return count_files_found;
}

// The deleted-files copy of the whole record: a refused record fails once
// and leaves nothing; else every stream is written or counted failed. Under
// faults the record itself may not be read again, which refuses it.
void check_undelete(base_volume &b, u32 slot, u32 streams, bool refused, bool faulted) {
  const std::string folder = work().temp + "/deleted";
  copy_tally tally = {};
  const int failed = undelete_inode_rows(b.volume, slot, nullptr, nullptr, folder.c_str(), &tally);
  FUZZ_CHECK(copy_tally_total(&tally) == failed);
  const int files = files_below(folder);
  if (refused && !faulted) {
    FUZZ_CHECK(failed == 1 && files == 0);
    return;
  }
  if (faulted && failed == 1 && files == 0)
    return;
  FUZZ_CHECK(failed >= 0 && static_cast<u32>(failed) <= streams);
  // A stream written but unconfirmed is kept and counted among the failed.
  FUZZ_CHECK(files == static_cast<int>(streams) - failed + tally.failed[COPY_WRITTEN_UNCONFIRMED]);
}

// The per-row copy: the rows of the streams picked by `pick` (bit i for
// stream i), and with `stray` a row that names no stream. Each row asked
// for is written once or counted failed once; a stray row always fails,
// and a record refused (under no faults) fails every row.
void check_rows(base_volume &b, const mft_file_info *info, u32 pick, bool stray, bool refused) {
  std::set<std::string> rows;
  u32 index = 0;
  for (const mft_data_entry *d = info->data; d != nullptr; d = d->next, index++)
    if (index < 4 && (pick >> index) & 1)
      rows.insert(row_name(info, d));
  if (stray)
    rows.insert(row_name(info, nullptr) + ":no such stream");
  if (rows.empty())
    return;
  const std::string folder = work().temp + "/rows";
  copy_tally tally = {};
  const int failed = undelete_inode_rows(b.volume, info->record, nullptr, &rows, folder.c_str(), &tally);
  const int asked = static_cast<int>(rows.size());
  FUZZ_CHECK(copy_tally_total(&tally) == failed);
  FUZZ_CHECK(failed >= (stray ? 1 : 0) && failed <= asked);
  FUZZ_CHECK(files_below(folder) == asked - failed + tally.failed[COPY_WRITTEN_UNCONFIRMED]);
  if (refused)
    FUZZ_CHECK(failed == asked);
}

// Plans the read faults the input asks for on the volume's disk; whether
// there are any.
bool plan_faults(base_volume &b, fuzz_input &in, u32 count) {
  fault_plan &faults = disk_double_faults(b.disk);
  const u64 sectors = b.disk->disk_size / SECTOR;
  for (u32 i = 0; i < count; i++) {
    const u32 kind = in.byte();
    const u64 start = (in.u16v() % sectors) * SECTOR;
    const u64 length = (1 + static_cast<u64>(in.byte())) * SECTOR;
    if (kind & 1)
      faults.shorten_reads(start, length);
    else
      faults.fail_reads(start, length);
  }
  return count != 0;
}

// The formatted-partition copy of one row per stream, named as the rebuild
// names them below the root.
void check_unformat(base_volume &b, const mft_file_info *info) {
  const std::string folder = work().temp + "/formatted";
  ntfs_file_node head{};
  list_init(&head.list);
  const std::string base_name =
      info->pref_name != nullptr ? info->pref_name : "inode_" + std::to_string(info->record);
  int rows = 0;
  for (const mft_data_entry *d = info->data; d != nullptr; d = d->next) {
    const std::string name = "/" + base_name + (d->name != nullptr ? std::string(":") + d->name : "");
    ntfs_file_node *node = ntfs_list_add(&head, name.c_str(), info->record, 0100444, d->data_size, 0,
                                         FILE_STATUS_DELETED);
    ntfs_node_select(node, true);
    rows++;
  }
  copy_tally tally = {};
  const int good = ntfs_copy_selected_unformat(&head, &b.reader, folder.c_str(), &tally);
  FUZZ_CHECK(good >= 0 && good + copy_tally_total(&tally) == rows);
  FUZZ_CHECK(files_below(folder) == good + tally.failed[COPY_WRITTEN_UNCONFIRMED]);
  free_ntfs_node_list(&head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
  if (!quiet || size < 2)
    return 0;
  fuzz_scratch &s = work();
  fuzz_input in(data, size);
  const u32 setup = in.byte();
  base_volume *b = base((setup & 1) ? 512 : 4096);
  if (b == nullptr)
    return 0;
  s.empty_temp();
  const u32 slot = FIRST_SLOT + ((setup >> 1) & 7);
  const u64 cluster = b->volume->cluster_size;

  record_builder rec;
  rec.add_resident(0x10, standard_information(), nullptr);
  if (!(setup & 0x40))
    rec.add_resident(0x30, file_name(in.byte() & 3), nullptr);
  const u32 count = 1 + (in.byte() & 3);
  for (u32 i = 0; i < count; i++) {
    const u32 flags = in.byte();
    const std::string name = "s" + std::to_string(i);
    const char *stream = (flags & 2) ? name.c_str() : nullptr;
    if (flags & 1) {
      std::vector<u8> value(in.byte());
      for (u8 &v : value)
        v = static_cast<u8>(in.byte());
      rec.add_resident(0x80, value, stream);
    } else {
      add_nonresident(rec, in, flags, stream, cluster);
    }
  }
  rec.finish(slot, (setup & 0x10) != 0, (setup & 0x80) != 0);
  const u64 at = b->mft + static_cast<u64>(slot) * RECORD;
  const std::vector<u8> kept = mem_disk_peek(b->disk, at, RECORD);
  mem_disk_poke(b->disk, at, rec.bytes);

  mft_file_info *info = read_record(b->volume, slot, nullptr);
  if (info != nullptr) {
    const bool refused = info->in_use || recoverable_percentage(info, b->volume) <= 0 || info->data == nullptr;
    const u32 tail = in.byte();
    const bool faulted = plan_faults(*b, in, tail & 3);
    u32 streams = 0, index = 0;
    for (const mft_data_entry *d = info->data; d != nullptr; d = d->next) {
      check_write_stream(*b, info, d, index++, (setup & 0x20) ? stream_check::record : stream_check::none, faulted);
      streams++;
    }
    check_undelete(*b, slot, streams, refused, faulted);
    if (tail & 4)
      check_rows(*b, info, (tail >> 3) & 15, (tail & 0x80) != 0, refused && !faulted);
    check_unformat(*b, info);
    disk_double_faults(b->disk).clear();
    free_mft_file_info(info);
  }
  mem_disk_poke(b->disk, at, kept);
  return 0;
}
