// NTFS deleted-file scan and undelete over the NTFS reader's volume. Records
// are parsed here with bounded reads, since free records are exactly the
// ones nothing else keeps consistent.
#include "recover/ntfs_undelete.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/progress.h"
#include "engine/common/saturating.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_device.h"
#include "engine/fs/ntfs_dir.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "output/safe_path.h"
#include "recover/result_names.h"

namespace {

enum : u32 {
  ATTR_STANDARD_INFORMATION = 0x10,
  ATTR_ATTRIBUTE_LIST = 0x20,
  ATTR_FILE_NAME = 0x30,
  ATTR_DATA = 0x80,
  ATTR_INDEX_ROOT = 0x90,
  ATTR_END = 0xFFFFFFFF,
  RECORD_IN_USE = 1,
  RECORD_IS_DIR = 2,
  ROOT_RECORD = 5,
  FILE_NAME_FIXED = 66,
  NAME_TEXT = 1024,
  BITMAP_PIECE = 8192,
  // The deepest folder nesting a parent path follows.
  PATH_DEPTH_MAX = 256,
  RECYCLE_PATH_BYTES = 544,
  RECYCLE_PATH_OFFSET = 28,
};

// A name holds `count` units, a zero unit among them: such a unit becomes
// '?', as an undecodable one does, so the name is kept whole.
char *utf16_text(const u8 *units, u32 count) {
  std::vector<u8> copy(units, units + 2 * static_cast<size_t>(count));
  for (size_t i = 0; i + 1 < copy.size(); i += 2)
    if (copy[i] == 0 && copy[i + 1] == 0)
      copy[i] = '?';
  char out[NAME_TEXT];
  text_from_utf16le(out, sizeof(out), copy.data(), count);
  return dup_text(out);
}

u64 le_u64(const u8 *p) { return get_le64(p); }

// Decodes the mapping pairs at [pairs, end). Null on a malformed list.
mft_run *decode_runs(const u8 *pairs, const u8 *end, s64 lowest_vcn, s64 total_clusters, u32 *count_out) {
  std::vector<mft_run> runs;
  s64 vcn = 0;
  if (lowest_vcn < 0)
    return nullptr;
  if (lowest_vcn > 0)
    runs.push_back({0, RUN_NOT_MAPPED, lowest_vcn});
  vcn = lowest_vcn;
  s64 lcn = 0;
  const u8 *p = pairs;
  while (p < end && *p != 0) {
    u32 len_bytes = *p & 0x0F;
    u32 off_bytes = *p >> 4;
    if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8 || static_cast<size_t>(end - p) < 1 + len_bytes + off_bytes)
      return nullptr;
    u64 length = 0;
    for (u32 i = 0; i < len_bytes; i++)
      length |= static_cast<u64>(p[1 + i]) << (8 * i);
    if (length == 0 || length > static_cast<u64>(INT64_MAX) || static_cast<s64>(length) > INT64_MAX - vcn)
      return nullptr;
    s64 run_lcn = RUN_HOLE;
    if (off_bytes != 0) {
      u64 raw = 0;
      for (u32 i = 0; i < off_bytes; i++)
        raw |= static_cast<u64>(p[1 + len_bytes + i]) << (8 * i);
      if (off_bytes < 8 && (raw >> (8 * off_bytes - 1)) & 1)
        raw |= ~static_cast<u64>(0) << (8 * off_bytes);
      s64 delta = static_cast<s64>(raw);
      if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
        return nullptr;
      lcn += delta;
      if (lcn < 0)
        return nullptr;
      run_lcn = lcn;
    }
    runs.push_back({vcn, run_lcn, static_cast<s64>(length)});
    vcn += static_cast<s64>(length);
    p += 1 + len_bytes + off_bytes;
  }
  if (total_clusters > vcn)
    runs.push_back({vcn, RUN_NOT_MAPPED, total_clusters - vcn});
  runs.push_back({runs.empty() ? vcn : runs.back().vcn + runs.back().length, RUN_HOLE, 0});
  mft_run *out = static_cast<mft_run *>(alloc_or_die(runs.size() * sizeof(mft_run)));
  memcpy(out, runs.data(), runs.size() * sizeof(mft_run));
  *count_out = static_cast<u32>(runs.size());
  return out;
}

// One attribute of a record, its fields checked against the record.
struct attr_view {
  const u8 *base;
  u32 type;
  u32 length;
  int non_resident;
  const u8 *name;
  u32 name_len;
  u16 flags;
  const u8 *value;  // resident only
  u32 value_len;
};

// Walks the attributes of a record buffer. Returns false at the end or at
// the first malformed attribute.
struct attr_walker {
  const u8 *record;
  u32 size;
  u32 offset;
  u32 steps;

  bool next(attr_view *view) {
    // Every attribute takes at least 16 bytes, which bounds the walk.
    if (steps++ > size / 16 || offset > size || size - offset < 16)
      return false;
    const u8 *a = record + offset;
    u32 type = get_le32(a);
    if (type == ATTR_END)
      return false;
    u32 length = get_le32(a + 4);
    if (length < 24 || length > size - offset)
      return false;
    view->base = a;
    view->type = type;
    view->length = length;
    view->non_resident = a[8];
    view->name_len = a[9];
    u16 name_off = get_le16(a + 10);
    view->flags = get_le16(a + 12);
    if (name_off > length || view->name_len * 2u > length - name_off)
      return false;
    view->name = a + name_off;
    view->value = nullptr;
    view->value_len = 0;
    if (view->non_resident) {
      if (length < 64)
        return false;
    } else {
      u32 value_len = get_le32(a + 16);
      u16 value_off = get_le16(a + 20);
      if (value_off > length || value_len > length - value_off)
        return false;
      view->value = a + value_off;
      view->value_len = value_len;
    }
    offset += length;
    return true;
  }
};

bool record_header_ok(const u8 *bytes, u32 size, u32 *attrs_offset, u16 *flags) {
  if (size < 48 || memcmp(bytes, "FILE", 4) != 0)
    return false;
  // The update sequence array must lie inside the record.
  const u32 usa_offset = get_le16(bytes + 4);
  const u32 usa_count = get_le16(bytes + 6);
  if (usa_offset > size || 2 * usa_count > size - usa_offset)
    return false;
  *attrs_offset = get_le16(bytes + 0x14);
  *flags = get_le16(bytes + 0x16);
  return *attrs_offset >= 24 && *attrs_offset < size;
}

// Reads record N of the MFT; with fix-ups when `fixed`, else as it stands.
u8 *read_mft_bytes(ntfs_volume *volume, u64 record, bool fixed) {
  if (volume == nullptr || volume->mft_na == nullptr)
    return nullptr;
  u32 size = volume->mft_record_size;
  u64 records = static_cast<u64>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
  if (record >= records)
    return nullptr;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size));
  s64 pos = static_cast<s64>(record << volume->mft_record_size_bits);
  s64 got = fixed ? ntfs_attr_mst_pread(volume->mft_na, pos, 1, size, buffer)
                  : ntfs_attr_pread(volume->mft_na, pos, size, buffer);
  if (got != (fixed ? 1 : static_cast<s64>(size))) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// The file-name value of a record chosen for a path: the one of `type`,
// else the lowest type. Its parent reference and creation time too.
bool parent_name(const u8 *bytes, u32 size, u32 type, std::string *name, u64 *parent, s64 *first_ctime) {
  u32 attrs_offset;
  u16 flags;
  if (!record_header_ok(bytes, size, &attrs_offset, &flags) || !(flags & RECORD_IS_DIR))
    return false;
  attr_walker walk{bytes, size, attrs_offset, 0};
  attr_view view;
  bool found = false, first = true;
  u32 best_type = 0;
  while (walk.next(&view)) {
    if (view.type != ATTR_FILE_NAME || view.non_resident || view.value_len < FILE_NAME_FIXED)
      continue;
    const u8 *v = view.value;
    u32 units = v[64];
    if (units * 2u > view.value_len - FILE_NAME_FIXED)
      continue;
    if (first)
      *first_ctime = ntfs_time_to_unix(le_u64(v + 8));
    first = false;
    u32 t = v[65];
    if (!found || (best_type != type && (t == type || t < best_type))) {
      found = true;
      best_type = t;
      char *text = utf16_text(v + FILE_NAME_FIXED, units);
      *name = text;
      free(text);
      *parent = le_u64(v) & 0xFFFFFFFFFFFFull;
    }
  }
  return found;
}

// The folder path of a name: "/a/b" below the root, "." directly in it. The
// walk stops at a record seen before, so a loop of parent references ends.
char *build_parent_path(ntfs_volume *volume, const mft_name_entry *entry) {
  if (volume == nullptr)
    return nullptr;
  std::string path;
  bool have = false;
  u64 record = entry->parent_ref & 0xFFFFFFFFFFFFull;
  std::vector<u64> seen;
  for (u32 depth = 0; depth < PATH_DEPTH_MAX; depth++) {
    for (u64 s : seen)
      if (s == record)
        return have ? dup_text(path.c_str()) : nullptr;
    seen.push_back(record);
    u8 *bytes = read_mft_bytes(volume, record, true);
    if (bytes == nullptr)
      bytes = read_mft_bytes(volume, record, false);
    if (bytes == nullptr)
      break;
    std::string part;
    u64 parent = 0;
    s64 first_ctime = 0;
    bool ok = parent_name(bytes, volume->mft_record_size, entry->name_type, &part, &parent, &first_ctime);
    free(bytes);
    if (!ok || first_ctime > entry->ctime)
      break;
    if (record == ROOT_RECORD)
      path = "/" + path;
    else
      path = have ? part + "/" + path : part;
    if (record == ROOT_RECORD && !have)
      path = ".";
    have = true;
    if (parent == record)
      break;
    record = parent;
  }
  if (have && path.size() > 1 && path.back() == '/')
    path.pop_back();
  return have ? dup_text(path.c_str()) : nullptr;
}

recycle_entry *find_recycle(list_link *recycle, const char *r_name, size_t len) {
  if (recycle == nullptr)
    return nullptr;
  for (list_link *l = recycle->next; l != recycle; l = l->next) {
    recycle_entry *e = list_entry(l, recycle_entry, list);
    if (strlen(e->r_name) == len && strncmp(e->r_name, r_name, len) == 0)
      return e;
  }
  return nullptr;
}

// A recycled file's former path ("C:/Users/me/a.txt", "//server/share/a.txt"
// or one without a drive) as a path from this volume's root, the form the
// walk gives every other file: "/Users/me/a.txt", "/server/share/a.txt".
// Empty when nothing is left of it.
std::string former_path_here(const char *former) {
  const char *p = former;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':')
    p += 2;
  while (*p == '/')
    p++;
  return *p != '\0' ? std::string("/") + p : std::string();
}

void apply_recycle_names(mft_file_info *info, list_link *recycle) {
  if (recycle == nullptr || info->pref_name == nullptr)
    return;
  if (strncmp(info->pref_name, "$R", 2) == 0) {
    recycle_entry *e = find_recycle(recycle, info->pref_name, strlen(info->pref_name));
    const std::string former = e != nullptr ? former_path_here(e->former_path) : std::string();
    if (!former.empty()) {
      const size_t slash = former.rfind('/');
      free(info->pref_name);
      info->pref_name = slash + 1 < former.size() ? dup_text(former.c_str() + slash + 1) : nullptr;
      free(info->pref_path);
      info->pref_path = slash > 0 ? dup_text(former.substr(0, slash).c_str()) : nullptr;
    }
  }
  if (info->pref_path == nullptr)
    return;
  const char *hit = nullptr;
  for (const char *p = strstr(info->pref_path, "$R"); p != nullptr; p = strstr(p + 1, "$R"))
    hit = p;
  if (hit == nullptr || strncmp(hit, "$RECYCLE", 8) == 0)
    return;
  const char *end = strchr(hit, '/');
  size_t len = end != nullptr ? static_cast<size_t>(end - hit) : strlen(hit);
  recycle_entry *e = find_recycle(recycle, hit, len);
  const std::string former = e != nullptr ? former_path_here(e->former_path) : std::string();
  if (former.empty())
    return;
  const std::string path = former + (end != nullptr ? end : "");
  free(info->pref_path);
  info->pref_path = dup_text(path.c_str());
}

void parse_attributes(mft_file_info *info, ntfs_volume *volume, u32 attrs_offset, u32 cluster_size) {
  attr_walker walk{info->buffer, info->buffer_size, attrs_offset, 0};
  attr_view view;
  bool have_si = false;
  u32 best_type = ~0u;
  mft_name_entry **name_tail = &info->names;
  mft_data_entry **data_tail = &info->data;
  const mft_name_entry *best = nullptr;
  while (walk.next(&view)) {
    if (view.type == ATTR_STANDARD_INFORMATION) {
      have_si = true;
      if (view.value != nullptr && view.value_len >= 16)
        info->date = ntfs_time_to_unix(le_u64(view.value + 8));
    } else if (view.type == ATTR_ATTRIBUTE_LIST) {
      info->attr_list = 1;
    } else if (view.type == ATTR_INDEX_ROOT) {
      info->directory = 1;
    } else if (view.type == ATTR_FILE_NAME) {
      if (view.value == nullptr || view.value_len < FILE_NAME_FIXED)
        continue;
      const u8 *v = view.value;
      u32 units = v[64];
      if (units * 2u > view.value_len - FILE_NAME_FIXED)
        continue;
      mft_name_entry *n = static_cast<mft_name_entry *>(alloc_or_die(sizeof(mft_name_entry)));
      n->parent_ref = le_u64(v);
      n->ctime = ntfs_time_to_unix(le_u64(v + 8));
      n->mtime = ntfs_time_to_unix(le_u64(v + 16));
      n->rtime = ntfs_time_to_unix(le_u64(v + 24));
      n->atime = ntfs_time_to_unix(le_u64(v + 32));
      n->allocated_size = le_u64(v + 40);
      n->data_size = le_u64(v + 48);
      n->flags = get_le32(v + 56);
      n->name_type = v[65];
      n->uname = v + FILE_NAME_FIXED;
      n->uname_len = units;
      n->name = utf16_text(n->uname, units);
      n->parent_path = build_parent_path(volume, n);
      if (info->names == nullptr)
        info->first_parent_ref = n->parent_ref;
      if (n->name_type < best_type) {
        best_type = n->name_type;
        best = n;
      }
      if (n->allocated_size > info->max_size)
        info->max_size = n->allocated_size;
      if (n->data_size > info->max_size)
        info->max_size = n->data_size;
      *name_tail = n;
      name_tail = &n->next;
    } else if (view.type == ATTR_DATA) {
      mft_data_entry *d = static_cast<mft_data_entry *>(alloc_or_die(sizeof(mft_data_entry)));
      if (view.name_len > 0) {
        d->uname = view.name;
        d->uname_len = view.name_len;
        d->name = utf16_text(view.name, view.name_len);
      }
      d->compressed = (view.flags & 0x0001) != 0;
      d->encrypted = (view.flags & 0x4000) != 0;
      if (!view.non_resident) {
        d->resident = 1;
        d->data_size = view.value_len;
        d->value = view.value;
      } else {
        const u8 *a = view.base;
        s64 lowest = static_cast<s64>(le_u64(a + 16));
        s64 highest = static_cast<s64>(le_u64(a + 24));
        u16 pairs = get_le16(a + 32);
        d->allocated_size = le_u64(a + 40);
        d->data_size = le_u64(a + 48);
        d->initialized_size = le_u64(a + 56);
        d->compression_unit = a[34];
        d->cluster_count = static_cast<u64>(highest) + 1;
        s64 total = cluster_size != 0 ? static_cast<s64>(d->allocated_size / cluster_size) : 0;
        if (total < 0)
          total = 0;
        if (pairs < view.length && highest >= -1)
          d->runs = decode_runs(a + pairs, a + view.length, lowest, total, &d->run_count);
        if (d->runs == nullptr)
          log_message(LVL_ERROR, "Couldn't decompress the data runs.\n");
      }
      u64 biggest = d->data_size > d->initialized_size ? d->data_size : d->initialized_size;
      if (biggest > info->max_size)
        info->max_size = biggest;
      *data_tail = d;
      data_tail = &d->next;
    }
  }
  if (!have_si)
    info->attr_list = 1;
  if (best != nullptr) {
    info->pref_name = dup_text(best->name);
    info->pref_path = dup_text(best->parent_path);
  }
}

// Calls `step` for every free record of the MFT, until `stop` (may be null)
// is raised; the number of records that could not be read. A record is free
// by the MFT's bitmap; where a piece of the bitmap cannot be read, by the
// record's own in-use flag, so that one bad sector of the bitmap hides no
// deleted file and ends no walk.
template <typename Step>
u64 walk_free_records(ntfs_volume *volume, list_link *recycle, bool progress, Step step,
                      const std::atomic<bool> *stop = nullptr) {
  u64 records = static_cast<u64>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
  // The MFT lies inside the partition: no more records than it can hold.
  const u64 held_records = ntfs_clusters_held(volume) * volume->cluster_size >> volume->mft_record_size_bits;
  if (records > held_records)
    records = held_records;
  ntfs_attr *bitmap = ntfs_attr_open(volume->mft_ni, AT_BITMAP, AT_UNNAMED, 0);
  if (bitmap == nullptr)
    log_message(LVL_ERROR, "ERROR: Couldn't open $MFT/$BITMAP, the records' own flags tell the free ones\n");
  const s64 size = bitmap != nullptr ? bitmap->initialized_size : static_cast<s64>((records + 7) / 8);
  u8 *piece = static_cast<u8 *>(alloc_or_die(BITMAP_PIECE));
  u64 unread = 0;
  bool done = false;
  for (s64 offset = 0; offset < size && !done; offset += BITMAP_PIECE) {
    if (progress) {
      gProgressTotal = static_cast<u64>(static_cast<double>(records) * 1.1);
      gProgressDone = 0;
    }
    const s64 want = size - offset < s64{BITMAP_PIECE} ? size - offset : s64{BITMAP_PIECE};
    const s64 got = bitmap != nullptr ? ntfs_attr_pread(bitmap, offset, want, piece) : 0;
    // The bytes of the piece before `known` were read; the rest were not.
    const s64 known = got > 0 ? got : 0;
    if (bitmap != nullptr && known < want)
      log_message(LVL_ERROR,
                  "ERROR: Couldn't read $MFT/$BITMAP at byte %lld, the records' own flags tell the free ones\n",
                  static_cast<long long>(offset + known));
    for (s64 i = 0; i < want && !done; i++) {
      for (int bit = 0; bit < 8; bit++) {
        u64 record = static_cast<u64>(offset + i) * 8 + static_cast<u64>(bit);
        if (record >= records || (stop != nullptr && stop->load(std::memory_order_relaxed))) {
          done = true;
          break;
        }
        if (progress)
          gProgressDone = record;
        if (i < known && (piece[i] & (1 << bit)))
          continue;
        u8 *bytes = read_mft_bytes(volume, record, true);
        if (bytes == nullptr) {
          log_message(LVL_ERROR, "Couldn't read MFT Record %llu.\n", static_cast<unsigned long long>(record));
          unread++;
          continue;
        }
        mft_file_info *info =
            mft_info_from_bytes(volume, record, bytes, volume->mft_record_size, volume->cluster_size, recycle);
        free(bytes);
        if (info != nullptr && !(i >= known && info->in_use) &&
            !mft_extension_record(info->buffer, info->buffer_size))
          step(info);
        free_mft_file_info(info);
      }
    }
  }
  free(piece);
  if (bitmap != nullptr)
    ntfs_attr_close(bitmap);
  return unread;
}

// Reads up to `count` bytes from the start of a stream, resident or not.
size_t read_stream_head(ntfs_volume *volume, const mft_data_entry *d, u8 *out, size_t count) {
  if (d->resident) {
    size_t n = d->data_size < count ? static_cast<size_t>(d->data_size) : count;
    memcpy(out, d->value, n);
    return n;
  }
  size_t done = 0;
  u32 cluster = volume->cluster_size;
  const u64 held = ntfs_clusters_held(volume);
  std::vector<u8> buf(cluster);
  for (u32 i = 0; i < d->run_count && done < count; i++) {
    const mft_run &r = d->runs[i];
    for (s64 j = 0; j < r.length && done < count; j++) {
      if (r.lcn == RUN_NOT_MAPPED)
        return done;
      if (r.lcn == RUN_HOLE)
        memset(buf.data(), 0, cluster);
      else if (static_cast<u64>(r.lcn) >= held || static_cast<u64>(j) >= held - static_cast<u64>(r.lcn) ||
               ntfs_cluster_read(volume, r.lcn + j, 1, buf.data()) != 1)
        return done;
      size_t n = count - done < cluster ? count - done : cluster;
      memcpy(out + done, buf.data(), n);
      done += n;
    }
  }
  return done;
}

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

// Positions past this cannot be an offset of the output file.
constexpr u64 FILE_OFFSET_MAX = static_cast<u64>(INT64_MAX);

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

// What copy_run_list saw of a whole run list, past the copy's end too.
struct run_copy {
  const char *failure;  // null, "Read failed\n", "Write failed\n" or "Stopped\n"
  u64 list_bytes;       // length of the run list in bytes
};

// Clusters of a run list that are not holes: the stream keeps them on the
// volume, mapped here or in another record. The sum saturates.
u64 clusters_kept(const mft_data_entry *d) {
  u64 kept = 0;
  for (u32 i = 0; i < d->run_count; i++)
    if (d->runs[i].length > 0 && d->runs[i].lcn != RUN_HOLE)
      kept = saturated_add(kept, static_cast<u64>(d->runs[i].length));
  return kept;
}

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

bool mft_extension_record(const u8 *bytes, u32 size) { return size >= 48 && get_le64(bytes + 0x20) != 0; }

mft_file_info *mft_info_from_bytes(ntfs_volume *volume, u64 record, const u8 *bytes, u32 size, u32 cluster_size,
                                   list_link *recycle) {
  u32 attrs_offset;
  u16 flags;
  if (bytes == nullptr || !record_header_ok(bytes, size, &attrs_offset, &flags))
    return nullptr;
  mft_file_info *info = static_cast<mft_file_info *>(alloc_or_die(sizeof(mft_file_info)));
  info->record = record;
  info->in_use = (flags & RECORD_IN_USE) != 0;
  info->buffer = static_cast<u8 *>(alloc_or_die(size));
  memcpy(info->buffer, bytes, size);
  info->buffer_size = size;
  parse_attributes(info, volume, attrs_offset, cluster_size);
  apply_recycle_names(info, recycle);
  return info;
}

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

mft_file_info *read_record(ntfs_volume *volume, u64 record, list_link *recycle) {
  u8 *bytes = read_mft_bytes(volume, record, true);
  if (bytes == nullptr) {
    log_message(LVL_ERROR, "ERROR: Couldn't read MFT Record %lld.\n", static_cast<long long>(record));
    return nullptr;
  }
  mft_file_info *info =
      mft_info_from_bytes(volume, record, bytes, volume->mft_record_size, volume->cluster_size, recycle);
  free(bytes);
  return info;
}

void free_mft_file_info(mft_file_info *info) {
  if (info == nullptr)
    return;
  free(info->pref_name);
  free(info->pref_path);
  for (mft_name_entry *n = info->names; n != nullptr;) {
    mft_name_entry *next = n->next;
    free(n->name);
    free(n->parent_path);
    free(n);
    n = next;
  }
  for (mft_data_entry *d = info->data; d != nullptr;) {
    mft_data_entry *next = d->next;
    free(d->name);
    free(d->runs);
    free(d);
    d = next;
  }
  free(info->buffer);
  free(info);
}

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

std::string row_name(const mft_file_info *info, const mft_data_entry *data) {
  char fallback[40];
  snprintf(fallback, sizeof(fallback), "inode_%llu", static_cast<unsigned long long>(info->record));
  std::string name;
  if (info->pref_path != nullptr)
    name = std::string(info->pref_path) + "/";
  name += info->pref_name != nullptr ? info->pref_name : fallback;
  if (data != nullptr && data->name != nullptr)
    name += std::string(":") + data->name;
  return name;
}

// The whole size is listed, past 4 GiB too: a size that cannot be true
// shows as what the record claims, and its copy fails.
ntfs_file_node *ntfs_node_from_record(ntfs_file_node *head, const mft_file_info *info, const mft_data_entry *data) {
  const u64 size =
      data == nullptr ? 0 : (data->data_size > data->initialized_size ? data->data_size : data->initialized_size);
  return ntfs_list_add(head, row_name(info, data).c_str(), info->record, info->directory ? 040555 : 0100444, size,
                       info->date, FILE_STATUS_DELETED);
}

void free_recycle_list(list_link *recycle) {
  while (!list_is_empty(recycle)) {
    list_link *l = recycle->next;
    list_unlink(l);
    recycle_entry *e = list_entry(l, recycle_entry, list);
    free(e->r_name);
    free(e->former_path);
    free(e);
  }
}

// The former paths come from the $I records' data, read straight from the
// volume instead of through copies in the temporary folder.
void collect_recycle_bin_info(ntfs_volume *volume, list_link *recycle) {
  ntfs_log_clear_levels(~0u);
  ntfs_log_set_levels(4);
  walk_free_records(volume, nullptr, false, [&](mft_file_info *info) {
    if (info->pref_name == nullptr || strncmp(info->pref_name, "$I", 2) != 0)
      return;
    if (recoverable_percentage(info, volume) <= 0)
      return;
    for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
      // The path is read from the stream's clusters as they stand.
      if (d->name != nullptr || d->percent <= 0 || d->compressed)
        continue;
      u8 head[RECYCLE_PATH_OFFSET + RECYCLE_PATH_BYTES] = {};
      size_t got = read_stream_head(volume, d, head, sizeof(head));
      if (got <= RECYCLE_PATH_OFFSET)
        continue;
      char path[RECYCLE_PATH_BYTES];
      // The path ends at its zero unit; what lies past the data read is zero.
      if (text_from_utf16le(path, sizeof(path) - 1, head + RECYCLE_PATH_OFFSET, RECYCLE_PATH_BYTES / 2) != 0)
        continue;
      for (char *p = path; *p != '\0'; p++)
        if (*p == '\\')
          *p = '/';
      recycle_entry *e = static_cast<recycle_entry *>(alloc_or_die(sizeof(recycle_entry)));
      e->r_name = dup_text(info->pref_name);
      e->r_name[1] = 'R';
      e->former_path = dup_text(path);
      list_add_tail(&e->list, recycle);
    }
  });
}

int undelete_inode(ntfs_volume *volume, u64 record, list_link *recycle, const char *target) {
  return undelete_inode_rows(volume, record, recycle, nullptr, target, nullptr) == 0 ? 0 : -2;
}

namespace {

// Counts `rows` rows that have no data to give back as read failures.
void count_unread_rows(int rows, copy_tally *failures) {
  for (int i = 0; i < rows; i++) {
    copy_failure_note(COPY_FAILED_READ);
    copy_failure_count(failures);
  }
}

}  // namespace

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

int ntfs_deleted_scan(disk_handle *disk, const partition_rec *partition, dir_data *reader, ntfs_file_node *head,
                      int verbosity, const std::atomic<bool> *stop, u64 *unread_records) {
  int result = dir_partition_ntfs_init(disk, partition, reader, verbosity);
  reader->reserved = 0;
  if (result == -2)
    printf("NTFS NOT supported.\n");
  else if (result == -1)
    printf("File system damaged.\n");
  else if (result == DIR_OPEN_READ_FAILED)
    printf("File system unreadable.\n");
  if (result != 0)
    return result;
  ntfs_volume *volume = ntfs_reader_volume(reader);
  ntfs_log_clear_levels(~0u);
  ntfs_log_set_levels(4);
  list_link recycle;
  list_init(&recycle);
  collect_recycle_bin_info(volume, &recycle);
  const u64 unread = walk_free_records(
      volume, &recycle, true,
      [&](mft_file_info *info) {
        if (recoverable_percentage(info, volume) <= 0)
          return;
        for (mft_data_entry *d = info->data; d != nullptr; d = d->next) {
          const std::string path = ntfs_node_path(ntfs_node_from_record(head, info, d));
          status_add_file(path.c_str());
          if (!result_name_hidden(path))
            gFoundCount++;
        }
      },
      stop);
  gProgressDone = gProgressTotal.load();
  list_merge_sort(&head->list, compare_ntfs_nodes);
  free_recycle_list(&recycle);
  if (unread_records != nullptr)
    *unread_records = unread;
  return 0;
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
