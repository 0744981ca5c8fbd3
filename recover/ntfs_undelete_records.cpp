// MFT records read with bounded reads and turned into their picture: the
// attributes walked, names, parent paths and data run lists decoded. Free
// records are exactly the ones nothing else keeps consistent.
#include "recover/ntfs_undelete_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_dir.h"

using namespace ntfs_undelete_internal;

namespace {

// Attribute type codes, record header flag bits, the root folder's record number and buffer sizes
// used by the decoding below; ATTR_END in a type field ends a record's attributes.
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
  // The fixed part of a file-name value: the name's unit count at byte 64 and its type at byte 65
  // lie inside it, and the name's UTF-16 units follow it.
  FILE_NAME_FIXED = 66,
  NAME_TEXT = 1024,
  // The deepest folder nesting a parent path follows.
  PATH_DEPTH_MAX = 256,
};

// A name holds `count` units, a zero unit among them: such a unit becomes
// '?', as an undecodable one does, so the name is kept whole.
char *utf16_text(const u8 *units, u32 count) {
  // Zero units are replaced in a copy, so the record buffer the units point into stays unchanged;
  // a name A, zero, B comes out as A?B.
  std::vector<u8> copy(units, units + 2 * static_cast<size_t>(count));
  // The i + 1 bound keeps each two-byte read inside the copy.
  for (size_t i = 0; i + 1 < copy.size(); i += 2)
    if (copy[i] == 0 && copy[i + 1] == 0)
      copy[i] = '?';
  char out[NAME_TEXT];
  text_from_utf16le(out, sizeof(out), copy.data(), count);
  // The text is a heap copy; callers release it with free.
  return dup_text(out);
}

u64 le_u64(const u8 *p) { return get_le64(p); }

// Decodes the mapping pairs at [pairs, end). Null on a malformed list.
mft_run *decode_runs(const u8 *pairs, const u8 *end, s64 lowest_vcn, s64 total_clusters, u32 *count_out) {
  std::vector<mft_run> runs;
  s64 vcn = 0;
  // A negative first VCN cannot start a list.
  if (lowest_vcn < 0)
    return nullptr;
  // A list that starts past VCN 0 gets one RUN_NOT_MAPPED run covering the clusters before it, so
  // a lookup by VCN sees them as held by another record.
  if (lowest_vcn > 0)
    runs.push_back({0, RUN_NOT_MAPPED, lowest_vcn});
  vcn = lowest_vcn;
  // Each pair stores its cluster offset relative to the previous run's start, so the LCN is a
  // running sum over the pairs.
  s64 lcn = 0;
  const u8 *p = pairs;
  while (p < end && *p != 0) {
    // The header byte's low nibble is the byte count of the length, the high nibble that of the
    // offset; header 0x21 means one length byte and two offset bytes, four bytes in all.
    u32 len_bytes = *p & 0x0F;
    u32 off_bytes = *p >> 4;
    if (len_bytes == 0 || len_bytes > 8 || off_bytes > 8 || static_cast<size_t>(end - p) < 1 + len_bytes + off_bytes)
      return nullptr;
    u64 length = 0;
    for (u32 i = 0; i < len_bytes; i++)
      length |= static_cast<u64>(p[1 + i]) << (8 * i);
    // A zero length, or one that pushes the VCN past INT64_MAX, is malformed.
    if (length == 0 || length > static_cast<u64>(INT64_MAX) || static_cast<s64>(length) > INT64_MAX - vcn)
      return nullptr;
    // A pair with no offset bytes is a sparse run and leaves the running LCN unchanged.
    s64 run_lcn = RUN_HOLE;
    if (off_bytes != 0) {
      u64 raw = 0;
      for (u32 i = 0; i < off_bytes; i++)
        raw |= static_cast<u64>(p[1 + len_bytes + i]) << (8 * i);
      // The offset is signed: with one offset byte, raw 0xF0 has its top bit set and becomes -16.
      if (off_bytes < 8 && (raw >> (8 * off_bytes - 1)) & 1)
        raw |= ~static_cast<u64>(0) << (8 * off_bytes);
      s64 delta = static_cast<s64>(raw);
      // The overflow test comes before the addition, since the addition itself would be undefined.
      if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta))
        return nullptr;
      lcn += delta;
      // A run that would start before cluster 0 makes the whole list malformed.
      if (lcn < 0)
        return nullptr;
      run_lcn = lcn;
    }
    runs.push_back({vcn, run_lcn, static_cast<s64>(length)});
    vcn += static_cast<s64>(length);
    p += 1 + len_bytes + off_bytes;
  }
  // Clusters the allocated size counts past the list's end become RUN_NOT_MAPPED; a list covering
  // VCNs 0 to 9 with 16 allocated gives a run at VCN 10 of length 6.
  if (total_clusters > vcn)
    runs.push_back({vcn, RUN_NOT_MAPPED, total_clusters - vcn});
  // A zero-length terminator at the end VCN closes the list; unit_clusters steps over runs whose
  // length is not positive.
  runs.push_back({runs.empty() ? vcn : runs.back().vcn + runs.back().length, RUN_HOLE, 0});
  // The caller owns the array; free_mft_file_info releases it with free. The count includes the
  // terminator.
  mft_run *out = static_cast<mft_run *>(alloc_or_die(runs.size() * sizeof(mft_run)));
  memcpy(out, runs.data(), runs.size() * sizeof(mft_run));
  *count_out = static_cast<u32>(runs.size());
  return out;
}

// One attribute of a record, its fields checked against the record.
struct attr_view {
  // Every pointer here points into the record buffer being walked and is valid only as long as it.
  const u8 *base;
  u32 type;
  u32 length;
  // Byte 8 of the header; nonzero means the value lies in clusters and `value` stays null.
  int non_resident;
  const u8 *name;
  // Counted in UTF-16 units; next checks that twice this many bytes fit after the name offset.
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
  // Counts calls to next, so the walk ends even if offsets never advance.
  u32 steps;

  bool next(attr_view *view) {
    // Every attribute takes at least 16 bytes, which bounds the walk.
    if (steps++ > size / 16 || offset > size || size - offset < 16)
      return false;
    // From here at least 16 bytes remain, enough for the type, length, name and flag fields read
    // before the length is checked.
    const u8 *a = record + offset;
    u32 type = get_le32(a);
    if (type == ATTR_END)
      return false;
    u32 length = get_le32(a + 4);
    // A length of at least 24 covers the resident value fields at bytes 16 and 20; a non-resident
    // one needs 64, for the header fields parse_attributes reads up to byte 63.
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
    // The offset moves only past an attribute that passed every check.
    offset += length;
    return true;
  }
};

bool record_header_ok(const u8 *bytes, u32 size, u32 *attrs_offset, u16 *flags) {
  // The header fields read below all lie within the first 48 bytes.
  if (size < 48 || memcmp(bytes, "FILE", 4) != 0)
    return false;
  // The update sequence array must lie inside the record.
  const u32 usa_offset = get_le16(bytes + 4);
  const u32 usa_count = get_le16(bytes + 6);
  if (usa_offset > size || 2 * usa_count > size - usa_offset)
    return false;
  *attrs_offset = get_le16(bytes + 0x14);
  *flags = get_le16(bytes + 0x16);
  // The attributes must start past the fixed header and inside the record; the walker checks the
  // room each one needs.
  return *attrs_offset >= 24 && *attrs_offset < size;
}

}  // namespace

namespace ntfs_undelete_internal {

// Reads record N of the MFT; with fix-ups when `fixed`, else as it stands.
u8 *read_mft_bytes(ntfs_volume *volume, u64 record, bool fixed) {
  if (volume == nullptr || volume->mft_na == nullptr)
    return nullptr;
  u32 size = volume->mft_record_size;
  // Records are counted from the MFT's initialized size, so record < records keeps the byte
  // position below computed without overflow.
  u64 records = static_cast<u64>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits;
  if (record >= records)
    return nullptr;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(size));
  s64 pos = static_cast<s64>(record << volume->mft_record_size_bits);
  // The fix-up read returns the number of records read, the plain read the number of bytes, hence
  // the two expected results.
  s64 got = fixed ? ntfs_attr_mst_pread(volume->mft_na, pos, 1, size, buffer)
                  : ntfs_attr_pread(volume->mft_na, pos, size, buffer);
  if (got != (fixed ? 1 : static_cast<s64>(size))) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace ntfs_undelete_internal

namespace {

// The file-name value of a record chosen for a path: the one of `type`,
// else the lowest type. Its parent reference and creation time too.
bool parent_name(const u8 *bytes, u32 size, u32 type, std::string *name, u64 *parent, s64 *first_ctime) {
  u32 attrs_offset;
  u16 flags;
  // Only records carrying the folder flag can be a parent.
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
    // A name whose units do not fit inside the value is skipped.
    u32 units = v[64];
    if (units * 2u > view.value_len - FILE_NAME_FIXED)
      continue;
    // The creation time comes from the first well-formed name, whichever is chosen.
    if (first)
      *first_ctime = ntfs_time_to_unix(le_u64(v + 8));
    first = false;
    u32 t = v[65];
    // The first name is taken; a later one replaces it only while the chosen type is not the one
    // asked for, and it has that type or a lower one. Asking for type 1 with names of type 2 then
    // 1 picks the second.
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
  // Only the low 48 bits of a reference are the record number.
  u64 record = entry->parent_ref & 0xFFFFFFFFFFFFull;
  std::vector<u64> seen;
  for (u32 depth = 0; depth < PATH_DEPTH_MAX; depth++) {
    for (u64 s : seen)
      if (s == record)
        return have ? dup_text(path.c_str()) : nullptr;
    seen.push_back(record);
    // A record whose fix-ups fail is read again as it stands.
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
    // A parent created after the name ends the walk; the path keeps the folders found so far.
    if (!ok || first_ctime > entry->ctime)
      break;
    // Parts are prepended: b inside a inside the root gives "b", then "a/b", then "/a/b".
    if (record == ROOT_RECORD)
      path = "/" + path;
    else
      path = have ? part + "/" + path : part;
    // A name directly in the root gets "." instead of "/".
    if (record == ROOT_RECORD && !have)
      path = ".";
    have = true;
    // A record that is its own parent, as the root is, ends the walk.
    if (parent == record)
      break;
    record = parent;
  }
  // A trailing slash left by an empty name part is dropped; a lone "/" is kept.
  if (have && path.size() > 1 && path.back() == '/')
    path.pop_back();
  return have ? dup_text(path.c_str()) : nullptr;
}

void parse_attributes(mft_file_info *info, ntfs_volume *volume, u32 attrs_offset, u32 cluster_size) {
  // The walk runs over the record's own copy in info, so names and values pointing into it live as
  // long as info.
  attr_walker walk{info->buffer, info->buffer_size, attrs_offset, 0};
  attr_view view;
  bool have_si = false;
  // Starting at the largest value makes the first good name the best so far.
  u32 best_type = ~0u;
  mft_name_entry **name_tail = &info->names;
  mft_data_entry **data_tail = &info->data;
  const mft_name_entry *best = nullptr;
  while (walk.next(&view)) {
    if (view.type == ATTR_STANDARD_INFORMATION) {
      have_si = true;
      // The time at byte 8 of the standard information value.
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
      // The full reference is kept here; only the path walk masks it to the record number.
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
      // Each name builds its own parent path, reading MFT records up its chain.
      n->parent_path = build_parent_path(volume, n);
      if (info->names == nullptr)
        info->first_parent_ref = n->parent_ref;
      // The lowest name type is preferred; among equal types the earliest name is kept.
      if (n->name_type < best_type) {
        best_type = n->name_type;
        best = n;
      }
      // max_size grows to the largest size any name or stream claims.
      if (n->allocated_size > info->max_size)
        info->max_size = n->allocated_size;
      if (n->data_size > info->max_size)
        info->max_size = n->data_size;
      *name_tail = n;
      name_tail = &n->next;
    } else if (view.type == ATTR_DATA) {
      mft_data_entry *d = static_cast<mft_data_entry *>(alloc_or_die(sizeof(mft_data_entry)));
      // An unnamed stream leaves the name null, so undelete_stream adds no ":name" to its path.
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
        // Non-resident header fields: first and last VCN at 16 and 24, the pairs' offset at 32,
        // the compression unit at 34 and the three sizes at 40, 48 and 56.
        s64 lowest = static_cast<s64>(le_u64(a + 16));
        s64 highest = static_cast<s64>(le_u64(a + 24));
        u16 pairs = get_le16(a + 32);
        d->allocated_size = le_u64(a + 40);
        d->data_size = le_u64(a + 48);
        d->initialized_size = le_u64(a + 56);
        d->compression_unit = a[34];
        // A last VCN of -1 gives zero clusters.
        d->cluster_count = static_cast<u64>(highest) + 1;
        // A zero cluster size, or a size so large the cast turns negative, leaves no clusters past
        // the list for decode_runs to add.
        s64 total = cluster_size != 0 ? static_cast<s64>(d->allocated_size / cluster_size) : 0;
        if (total < 0)
          total = 0;
        // The run list is decoded only when its offset lies inside the attribute and the last VCN
        // is -1 or more.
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
  // A record without standard information is marked as having an attribute list.
  if (!have_si)
    info->attr_list = 1;
  // The preferred name and path are copies, so freeing the name entries leaves them intact.
  if (best != nullptr) {
    info->pref_name = dup_text(best->name);
    info->pref_path = dup_text(best->parent_path);
  }
}

}  // namespace

// A nonzero base record reference at byte 0x20 marks a record that extends another.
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
  // The bytes are copied, so the caller may free its own buffer at once.
  memcpy(info->buffer, bytes, size);
  info->buffer_size = size;
  parse_attributes(info, volume, attrs_offset, cluster_size);
  // Recycle bin names are applied after parsing, over the preferred name and path just set.
  apply_recycle_names(info, recycle);
  return info;
}

mft_file_info *read_record(ntfs_volume *volume, u64 record, list_link *recycle) {
  // Only the fixed-up read is tried here, unlike the raw fallback of the parent path walk.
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
  // Name and value pointers point into the buffer and are not freed on their own; the buffer goes
  // last.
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
