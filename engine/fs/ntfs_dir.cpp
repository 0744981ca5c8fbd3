// NTFS directory reader on a read-only mount by the NTFS library: every name
// of a directory becomes one entry, and every data stream of a file one more.
// The reader also keeps what it read of $Bitmap, for the scans' questions
// of which clusters are free.
#include "engine/fs/ntfs_dir.h"

#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_device.h"

// The pieces of $Bitmap read so far, by number. A piece is read whole when
// it can be; where that fails, one unit at a time, so that a bad sector
// leaves only its own units unknown.
struct ntfs_cluster_bitmap {
  struct piece {
    std::vector<u8> bits;  // the piece's bytes of $Bitmap; zeros where unread
    u8 unread;             // bit u: unit u could not be read
  };
  std::unordered_map<u64, piece> pieces;
  // $Bitmap's data could not be opened, or cannot be the map of this
  // volume: no bit is known.
  bool unopened = false;
  // The clusters the runs of the MFT records in use hold, gathered once
  // when a bit is not known; `live_complete` when every record that may be
  // in use was read, so that a cluster none of them holds is free, but for
  // `bitmap_record_unread`: $Bitmap's own record, which may be in use,
  // could not be read or walked whole (census_files).
  bool live_walked = false;
  bool live_complete = true;
  // ... and whether what kept the gathering from being complete may hold
  // files: not when only records of the volume's own files (below the first
  // user record) could not be read.
  bool live_files_unknown = false;
  bool bitmap_record_unread = false;
  std::vector<u64> live;
};

namespace {

enum : u32 {
  NAME_SIZE = 1024,
  FIRST_USER_RECORD = 16,
};

int library_log(const char *, const char *, int, u32 level, void *, const char *format, va_list args) {
  if (log_file == nullptr || (static_cast<int>(level) & log_mask) == 0)
    return 0;
  char text[1024];
  vsnprintf(text, sizeof(text), format, args);
  return log_message(static_cast<int>(level), "%s", text);
}

ntfs_reader_state *state_of(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir == nullptr || reader->close == nullptr)
    return nullptr;
  return static_cast<ntfs_reader_state *>(reader->fs_private);
}

// A name that does not decode cleanly is still listed, with '?' for what
// does not decode.
void name_to_text(const ntfschar *name, int units, char *out) {
  if (text_from_utf16le(out, NAME_SIZE, name, units > 0 ? static_cast<size_t>(units) : 0) != 0)
    log_message(LVL_ERROR, "ntfs_ucstoutf8: iconv failed\n");
}

void append(ntfs_reader_state *state, file_entry *entry) {
  file_list_link_after(state->last, entry);
  if (state->first == nullptr)
    state->first = entry;
  state->last = entry;
}

int ntfs_kr_list_entry(void *dirent, const ntfschar *name, const int name_len, const int name_type, const s64,
                       const MFT_REF mref, const unsigned dt_type) {
  ntfs_reader_state *state = static_cast<ntfs_reader_state *>(dirent);
  char *text = static_cast<char *>(calloc(1, NAME_SIZE));
  if (text == nullptr) {
    log_message(LVL_CRITICAL, "ntfs_kr_list_entry calloc failed\n");
    return -1;
  }
  name_to_text(name, name_len, text);
  u64 record = MREF(mref);
  // The record number alone: the sequence numbers of the system files are
  // not 0 (mkntfs gives them their record numbers).
  bool system_file = record < FIRST_USER_RECORD && text[0] == '$';
  bool dot = strcmp(text, ".") == 0 || strcmp(text, "..") == 0;
  if (system_file || dot || name_type == FILE_NAME_DOS) {
    free(text);
    return 0;
  }
  ntfs_inode *ni = ntfs_inode_open(state->volume, mref);
  if (ni == nullptr) {
    free(text);
    return -1;
  }
  file_entry *entry = static_cast<file_entry *>(alloc_or_die(sizeof(file_entry)));
  entry->inode = record;
  entry->links = 1;
  ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx != nullptr) {
    if (ntfs_attr_lookup(AT_STANDARD_INFORMATION, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 &&
        !ctx->attr->non_resident && le32_to_cpu(ctx->attr->value_length) >= 32) {
      const u8 *si = reinterpret_cast<const u8 *>(ctx->attr) + le16_to_cpu(ctx->attr->value_offset);
      u64 t[4];
      memcpy(t, si, sizeof(t));
      entry->ctime = ntfs_time_to_unix(le64_to_cpu(t[0]));
      entry->mtime = ntfs_time_to_unix(le64_to_cpu(t[1]));
      entry->atime = ntfs_time_to_unix(le64_to_cpu(t[3]));
    }
    ntfs_attr_put_search_ctx(ctx);
  }
  bool consumed = false;
  if (dt_type == NTFS_DT_DIR) {
    snprintf(entry->name, sizeof(entry->name), "%s", text);
    entry->mode = 040555;
    append(state, entry);
    consumed = true;
  }
  ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  while (ctx != nullptr && ntfs_attr_lookup(AT_DATA, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    file_entry *stream = entry;
    if (consumed) {
      stream = static_cast<file_entry *>(alloc_or_die(sizeof(file_entry)));
      *stream = *state->last;
      stream->prev = stream->next = nullptr;
    }
    consumed = true;
    const ATTR_RECORD *attr = ctx->attr;
    stream->mode = 0100444;
    // The whole size, past 4 GiB too: one that cannot be true shows as the
    // record claims it, never as 0.
    stream->size = attr->non_resident ? static_cast<u64>(sle64_to_cpu(attr->data_size))
                                      : le32_to_cpu(attr->value_length);
    if (attr->name_length == 0) {
      snprintf(stream->name, sizeof(stream->name), "%s", text);
    } else {
      char stream_name[NAME_SIZE];
      const ntfschar *units =
          reinterpret_cast<const ntfschar *>(reinterpret_cast<const u8 *>(attr) + le16_to_cpu(attr->name_offset));
      name_to_text(units, attr->name_length, stream_name);
      // Both parts come from names of at most 255 units, far below the room.
      if (snprintf(stream->name, sizeof(stream->name), "%s:%s", text, stream_name) < 0)
        stream->name[0] = '\0';
    }
    append(state, stream);
  }
  if (ctx != nullptr)
    ntfs_attr_put_search_ctx(ctx);
  if (!consumed)
    free(entry);
  ntfs_inode_close(ni);
  free(text);
  return 0;
}

file_entry *ntfs_dir(disk_handle *, const partition_rec *, dir_data *reader, u64 inode) {
  ntfs_reader_state *state = state_of(reader);
  if (state == nullptr)
    return nullptr;
  state->first = state->last = nullptr;
  ntfs_inode *ni = ntfs_inode_open(state->volume, static_cast<MFT_REF>(inode));
  if (ni == nullptr) {
    log_message(LVL_ERROR, "ntfs_dir: ntfs_inode_open failed\n");
    return nullptr;
  }
  if (ni->mrec->flags & MFT_RECORD_IS_DIRECTORY) {
    s64 position = 0;
    if (ntfs_readdir(ni, &position, state, ntfs_kr_list_entry) != 0)
      log_message(LVL_ERROR, "ntfs_readdir failed\n");
  } else {
    log_message(LVL_CRITICAL, "ntfs_readdir BUG not MFT_RECORD_IS_DIRECTORY\n");
  }
  ntfs_inode_close(ni);
  return state->first;
}

void dir_partition_ntfs_close(dir_data *reader) {
  ntfs_reader_state *state = static_cast<ntfs_reader_state *>(reader->fs_private);
  if (state == nullptr)
    return;
  if (state->kept_free != nullptr)
    state->kept_free(state->kept);
  ntfs_umount(state->volume, FALSE);
  delete state->device_private->bitmap;
  free(state->device_private);
  free(state);
  reader->fs_private = nullptr;
}

}  // namespace

// (t - EPOCH) / TICKS truncated toward zero, computed without the
// subtraction: a time stamp near the signed minimum would overflow it.
// EPOCH is a whole number of seconds, so only the remainder's sign matters.
s64 ntfs_time_to_unix(u64 ntfs_time) {
  constexpr s64 TICKS = 10000000;
  constexpr s64 EPOCH_SECONDS = 11644473600LL;
  const s64 t = static_cast<s64>(ntfs_time);
  s64 seconds = t / TICKS - EPOCH_SECONDS;
  if (seconds < 0 && t % TICKS > 0)
    seconds += 1;
  return static_cast<s32>(seconds);
}

ATTR_RECORD *ctx_find_attr(ATTR_TYPES type, ntfs_attr_search_ctx *ctx) {
  if (ntfs_attr_lookup(type, nullptr, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) != 0)
    return nullptr;
  return ctx->attr;
}

ATTR_RECORD *record_find_attr(ATTR_TYPES type, MFT_RECORD *record) {
  ntfs_attr_search_ctx *ctx = ntfs_attr_get_search_ctx(nullptr, record);
  if (ctx == nullptr) {
    log_message(LVL_ERROR, "Couldn't create a search context.\n");
    return nullptr;
  }
  ATTR_RECORD *found = ctx_find_attr(type, ctx);
  ntfs_attr_put_search_ctx(ctx);
  return found;
}

namespace {

// The private state of our device under the volume, or null for a volume
// read through another device.
ntfs_device_private *our_device(const ntfs_volume *volume) {
  const struct ntfs_device *device = volume->dev;
  if (device == nullptr || device->d_ops != &ntfs_device_dorvikon_io_ops)
    return nullptr;
  return static_cast<ntfs_device_private *>(device->d_private);
}

}  // namespace

u64 ntfs_clusters_held(const ntfs_volume *volume) {
  if (volume == nullptr || volume->nr_clusters <= 0 || volume->cluster_size == 0)
    return 0;
  u64 clusters = static_cast<u64>(volume->nr_clusters);
  // The boot sector may claim more than the partition holds; only what the
  // partition holds can be read.
  if (const ntfs_device_private *priv = our_device(volume)) {
    const u64 held = priv->partition->part_size / volume->cluster_size;
    if (held < clusters)
      clusters = held;
  }
  return clusters;
}

namespace {

enum : u64 {
  BITMAP_PIECE = 4096,
  // The smallest sector: a read of $Bitmap fails at least a unit at once.
  BITMAP_UNIT = 512,
  BITMAP_UNITS = BITMAP_PIECE / BITMAP_UNIT,
};
static_assert(BITMAP_UNITS <= 8, "a piece's unread units are the bits of one byte");

// Bits set in [first, first + count) of `bytes`.
u64 bits_set(const u8 *bytes, u64 first, u64 count) {
  u64 set = 0;
  u64 at = first;
  const u64 end = first + count;
  while (at < end && (at & 7) != 0) {
    set += (bytes[at >> 3] >> (at & 7)) & 1;
    at++;
  }
  for (; end - at >= 8; at += 8)
    set += static_cast<u64>(std::popcount(static_cast<unsigned>(bytes[at >> 3])));
  for (; at < end; at++)
    set += (bytes[at >> 3] >> (at & 7)) & 1;
  return set;
}

// $Bitmap's unnamed data, opened for the reads of one census.
struct bitmap_data {
  ntfs_volume *volume;
  ntfs_inode *ni = nullptr;
  ntfs_attr *na = nullptr;
  explicit bitmap_data(ntfs_volume *v) : volume(v) {}
  bitmap_data(const bitmap_data &) = delete;
  bitmap_data &operator=(const bitmap_data &) = delete;
  ~bitmap_data() {
    if (na != nullptr)
      ntfs_attr_close(na);
    if (ni != nullptr)
      ntfs_inode_close(ni);
  }
  bool open(u64 needed) {
    if (na != nullptr)
      return true;
    ni = ntfs_inode_open(volume, FILE_Bitmap);
    na = ni != nullptr ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
    if (na == nullptr) {
      log_message(LVL_ERROR, "Couldn't open $Bitmap\n");
      return false;
    }
    if (!plausible(needed)) {
      log_message(LVL_ERROR, "$Bitmap cannot be the map of this volume; it is taken as unread\n");
      ntfs_attr_close(na);
      na = nullptr;
      return false;
    }
    return true;
  }
  // Whether the data can be the volume's map: as long as the volume needs,
  // every byte of it on clusters of the volume (a hole would read as all
  // free), and the $MFT's first cluster marked in use.
  bool plausible(u64 needed) {
    if (na->data_size < 0 || static_cast<u64>(na->data_size) < needed || na->initialized_size < na->data_size ||
        ntfs_attr_map_whole_runlist(na) != 0 || na->rl == nullptr)
      return false;
    const u64 held = ntfs_clusters_held(volume);
    const u64 cluster = volume->cluster_size;
    const u64 clusters_needed = (needed + cluster - 1) / cluster;
    u64 vcn = 0;
    for (const runlist_element *r = na->rl; r->length > 0 && vcn < clusters_needed; r++) {
      if (r->lcn < 0 || static_cast<u64>(r->lcn) >= held ||
          static_cast<u64>(r->length) > held - static_cast<u64>(r->lcn))
        return false;
      vcn += static_cast<u64>(r->length);
    }
    if (vcn < clusters_needed)
      return false;
    const u64 mft = static_cast<u64>(volume->mft_lcn);
    u8 byte = 0;
    if (mft < held && ntfs_attr_pread(na, static_cast<s64>(mft / 8), 1, &byte) == 1 && ((byte >> (mft % 8)) & 1) == 0)
      return false;
    return true;
  }
};

void mark_live(std::vector<u64> *live, u64 first, u64 count) {
  for (u64 c = first; c < first + count; c++)
    (*live)[c / 64] |= 1ULL << (c % 64);
}

// Marks the clusters of the runs of one record's non-resident attributes;
// false when the record cannot be walked whole.
bool mark_record_runs(ntfs_volume *volume, const u8 *record, u32 size, u64 held, std::vector<u64> *live) {
  const u32 used = get_le32(record + 24) < size ? get_le32(record + 24) : size;
  u32 at = get_le16(record + 20);
  while (at < used && 8 <= used - at) {
    const u8 *attr = record + at;
    if (get_le32(attr) == 0xFFFFFFFF)
      return true;
    const u32 length = get_le32(attr + 4);
    if (length < 24 || length > used - at || (length & 7) != 0)
      return false;
    if (attr[8] != 0) {
      // An aligned copy for the library's run decoder, which stays within
      // the attribute's length.
      std::vector<u64> copy((length + 7) / 8);
      memcpy(copy.data(), attr, length);
      runlist_element *runs =
          ntfs_mapping_pairs_decompress(volume, reinterpret_cast<const ATTR_RECORD *>(copy.data()), nullptr);
      if (runs == nullptr)
        return false;
      for (const runlist_element *r = runs; r->length > 0; r++) {
        if (r->lcn < 0 || static_cast<u64>(r->lcn) >= held)
          continue;
        const u64 lcn = static_cast<u64>(r->lcn);
        const u64 len = static_cast<u64>(r->length) < held - lcn ? static_cast<u64>(r->length) : held - lcn;
        mark_live(live, lcn, len);
      }
      free(runs);
    }
    at += length;
  }
  return false;
}

// Gathers into `bitmap` the clusters the MFT records in use hold, as the
// volume's own check rebuilds $Bitmap. A record that cannot be read leaves
// the gathering incomplete when it may be in use: by the MFT's own bitmap,
// or where that cannot be read. The system records are no exception: the
// first four are read from their copy in $MFTMirr where the MFT fails
// (the device does), and where neither can be read, the clusters of $LogFile,
// $Bitmap or the root's index that the record holds are not known.
// $Bitmap's own record is noted apart: it holds nothing but the map.
void walk_live_records(ntfs_volume *volume, ntfs_cluster_bitmap *bitmap) {
  bitmap->live_walked = true;
  const u64 held = ntfs_clusters_held(volume);
  bitmap->live.assign(held / 64 + 1, 0);
  const u32 size = volume->mft_record_size;
  u64 records = volume->mft_na != nullptr
                    ? static_cast<u64>(volume->mft_na->initialized_size) >> volume->mft_record_size_bits
                    : 0;
  const u64 held_records = held * volume->cluster_size >> volume->mft_record_size_bits;
  if (records > held_records)
    records = held_records;
  if (records == 0) {
    bitmap->live_complete = false;
    bitmap->live_files_unknown = true;
    return;
  }
  std::vector<u8> in_use_bits((records + 7) / 8, 0);
  bool in_use_known = false;
  if (ntfs_attr *mft_bitmap = ntfs_attr_open(volume->mft_ni, AT_BITMAP, AT_UNNAMED, 0)) {
    in_use_known = ntfs_attr_pread(mft_bitmap, 0, static_cast<s64>(in_use_bits.size()), in_use_bits.data()) ==
                   static_cast<s64>(in_use_bits.size());
    ntfs_attr_close(mft_bitmap);
  }
  std::vector<u64> record((size + 7) / 8);
  u8 *bytes = reinterpret_cast<u8 *>(record.data());
  for (u64 r = 0; r < records; r++) {
    const bool maybe_in_use = !in_use_known || ((in_use_bits[r / 8] >> (r % 8)) & 1) != 0;
    const bool read =
        ntfs_mft_records_read(volume, static_cast<MFT_REF>(r), 1, reinterpret_cast<MFT_RECORD *>(bytes)) == 0;
    // A record in use whose runs are not known: $Bitmap's own, or another.
    // $Bitmap's own clusters hold no file; those of another record below
    // the first user record hold the volume's own data.
    const auto unknown_runs = [bitmap, r](bool may_hold_files) {
      if (r == FILE_Bitmap) {
        bitmap->bitmap_record_unread = true;
      } else {
        bitmap->live_complete = false;
        bitmap->live_files_unknown = bitmap->live_files_unknown || may_hold_files;
      }
    };
    if (!read || memcmp(bytes, "FILE", 4) != 0) {
      if (maybe_in_use) {
        log_message(LVL_ERROR, "Couldn't read MFT record %llu, which may be in use\n",
                    static_cast<unsigned long long>(r));
        unknown_runs(r >= FIRST_USER_RECORD);
      }
      continue;
    }
    if ((get_le16(bytes + 22) & 1) == 0)
      continue;
    if (!mark_record_runs(volume, bytes, size, held, &bitmap->live))
      unknown_runs(true);
  }
  log_message(LVL_ERROR, "Rebuilt the unread part of $Bitmap from the MFT records in use%s%s\n",
              bitmap->live_complete ? "" : "; records that may be in use could not be read",
              bitmap->bitmap_record_unread ? "; $Bitmap's own record could not be read" : "");
}

// Counts `count` clusters from `first` whose bits are not known by what the
// MFT records in use hold, for the files asked about.
void count_from_live(ntfs_volume *volume, ntfs_cluster_bitmap *bitmap, u64 first, u64 count, census_files files,
                     cluster_census *census) {
  if (!bitmap->live_walked)
    walk_live_records(volume, bitmap);
  const bool unclaimed_free =
      bitmap->live_complete && (!bitmap->bitmap_record_unread || files == census_files::this_volume);
  for (u64 c = first; c < first + count; c++) {
    if (c / 64 < bitmap->live.size() && ((bitmap->live[c / 64] >> (c % 64)) & 1) != 0)
      census->in_use++;
    else if (unclaimed_free)
      census->free++;
    else
      census->unknown++;
  }
}

// Reads piece `number` of $Bitmap, whose bytes up to `needed` describe the
// clusters the partition holds.
ntfs_cluster_bitmap::piece read_piece(bitmap_data *data, u64 number, u64 needed) {
  ntfs_cluster_bitmap::piece p;
  const u64 start = number * BITMAP_PIECE;
  const u64 want = needed - start < BITMAP_PIECE ? needed - start : BITMAP_PIECE;
  p.bits.assign(want, 0);
  p.unread = 0;
  const s64 got = ntfs_attr_pread(data->na, static_cast<s64>(start), static_cast<s64>(want), p.bits.data());
  const u64 whole = got > 0 ? static_cast<u64>(got) : 0;
  if (whole >= want)
    return p;
  // The read stopped at an unreadable sector (or at the end of $Bitmap):
  // the units from there on are read alone. The disk's read cache answers a
  // sector it found unreadable without asking the disk again.
  for (u64 unit = whole / BITMAP_UNIT; unit * BITMAP_UNIT < want; unit++) {
    const u64 at = unit * BITMAP_UNIT;
    const u64 n = want - at < BITMAP_UNIT ? want - at : BITMAP_UNIT;
    if (ntfs_attr_pread(data->na, static_cast<s64>(start + at), static_cast<s64>(n), p.bits.data() + at) !=
        static_cast<s64>(n)) {
      memset(p.bits.data() + at, 0, n);
      p.unread = static_cast<u8>(p.unread | (1u << unit));
    }
  }
  if (p.unread != 0)
    log_message(LVL_ERROR, "Couldn't read $Bitmap at byte %llu\n", static_cast<unsigned long long>(start));
  return p;
}

// Counts the clusters [first, end) of `bitmap`, all held by the partition,
// into `census`, reading the pieces not read yet.
void count_clusters(ntfs_volume *volume, ntfs_cluster_bitmap *bitmap, u64 first, u64 end, u64 needed,
                    census_files files, cluster_census *census) {
  constexpr u64 PIECE_CLUSTERS = BITMAP_PIECE * 8;
  constexpr u64 UNIT_CLUSTERS = BITMAP_UNIT * 8;
  bitmap_data data(volume);
  for (u64 at = first; at < end;) {
    const u64 number = at / PIECE_CLUSTERS;
    const u64 piece_first = number * PIECE_CLUSTERS;
    auto found = bitmap->pieces.find(number);
    if (found == bitmap->pieces.end() && !bitmap->unopened) {
      if (data.open(needed))
        found = bitmap->pieces.emplace(number, read_piece(&data, number, needed)).first;
      else
        bitmap->unopened = true;
    }
    const u64 piece_end = end - piece_first < PIECE_CLUSTERS ? end : piece_first + PIECE_CLUSTERS;
    if (found == bitmap->pieces.end()) {
      count_from_live(volume, bitmap, at, piece_end - at, files, census);
      at = piece_end;
      continue;
    }
    const ntfs_cluster_bitmap::piece &p = found->second;
    while (at < piece_end) {
      const u64 unit = (at - piece_first) / UNIT_CLUSTERS;
      const u64 unit_end = piece_first + (unit + 1) * UNIT_CLUSTERS < piece_end
                               ? piece_first + (unit + 1) * UNIT_CLUSTERS
                               : piece_end;
      if ((p.unread >> unit) & 1) {
        count_from_live(volume, bitmap, at, unit_end - at, files, census);
      } else {
        const u64 used = bits_set(p.bits.data(), at - piece_first, unit_end - at);
        census->in_use += used;
        census->free += unit_end - at - used;
      }
      at = unit_end;
    }
  }
}

}  // namespace

cluster_census ntfs_cluster_census(ntfs_volume *volume, u64 first, u64 count, census_files files) {
  cluster_census census = {0, 0, 0};
  const u64 held = ntfs_clusters_held(volume);
  if (count == 0)
    return census;
  if (first >= held) {
    census.unknown = count;
    return census;
  }
  if (count > held - first) {
    census.unknown = count - (held - first);
    count = held - first;
  }
  // The bytes of $Bitmap that describe the clusters the partition holds:
  // a forged size of $Bitmap asks for no more.
  const u64 needed = (held + 7) / 8;
  ntfs_device_private *priv = our_device(volume);
  if (priv == nullptr) {
    ntfs_cluster_bitmap bitmap;
    count_clusters(volume, &bitmap, first, first + count, needed, files, &census);
    return census;
  }
  if (priv->bitmap == nullptr)
    priv->bitmap = new ntfs_cluster_bitmap();
  count_clusters(volume, priv->bitmap, first, first + count, needed, files, &census);
  return census;
}

bool ntfs_unknown_may_hold_files(ntfs_volume *volume) {
  const ntfs_device_private *priv = our_device(volume);
  if (priv == nullptr || priv->bitmap == nullptr)
    return true;
  // Bits of $Bitmap that the records in use did not tell are not known at
  // all when nothing was gathered.
  return !priv->bitmap->live_walked || priv->bitmap->live_files_unknown;
}

u64 ntfs_free_clusters(ntfs_volume *volume, u64 first, u64 count) {
  return ntfs_cluster_census(volume, first, count).free;
}

ntfs_volume *ntfs_reader_volume(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != ntfs_dir)
    return nullptr;
  ntfs_reader_state *state = state_of(reader);
  return state != nullptr ? state->volume : nullptr;
}

void *ntfs_reader_kept(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != ntfs_dir)
    return nullptr;
  ntfs_reader_state *state = state_of(reader);
  return state != nullptr ? state->kept : nullptr;
}

bool ntfs_reader_keep(dir_data *reader, void *kept, void (*kept_free)(void *kept)) {
  if (reader == nullptr || reader->read_dir != ntfs_dir)
    return false;
  ntfs_reader_state *state = state_of(reader);
  if (state == nullptr)
    return false;
  if (state->kept_free != nullptr && state->kept != kept)
    state->kept_free(state->kept);
  state->kept = kept;
  state->kept_free = kept_free;
  return true;
}

const char *ntfs_lib_version(void) {
#ifdef VESK_NTFS3G_VERSION
  return VESK_NTFS3G_VERSION;
#else
  return "unknown";
#endif
}

int dir_partition_ntfs_init(disk_handle *disk, const partition_rec *partition, dir_data *reader, int verbosity) {
  ntfs_log_clear_levels(~0u);
  ntfs_log_set_levels(16);
  ntfs_log_set_handler(library_log);
  ntfs_device_private *priv = static_cast<ntfs_device_private *>(alloc_or_die(sizeof(ntfs_device_private)));
  priv->disk = disk;
  priv->partition = partition;
  priv->position = 0;
  priv->read_failed = false;
  priv->bitmap = nullptr;
  ntfs_device_find_mirror(priv);
  struct ntfs_device *device = ntfs_device_alloc("/", 0, &ntfs_device_dorvikon_io_ops, priv);
  if (device == nullptr) {
    free(priv);
    return -1;
  }
  ntfs_volume *volume = ntfs_device_mount(device, NTFS_MNT_RDONLY);
  if (volume == nullptr) {
    volume = ntfs_volume_startup(device, NTFS_MNT_RDONLY);
    if (volume != nullptr)
      log_message(LVL_WARNING, "NTFS filesystem need to be repaired.\n");
  }
  if (volume == nullptr) {
    const bool unread = priv->read_failed;
    ntfs_device_free(device);
    free(priv);
    return unread ? DIR_OPEN_READ_FAILED : -1;
  }
  if (volume->flags & VOLUME_IS_DIRTY)
    log_message(LVL_WARNING, "NTFS Volume is dirty.\n");
  ntfs_reader_state *state = static_cast<ntfs_reader_state *>(alloc_or_die(sizeof(ntfs_reader_state)));
  state->volume = volume;
  state->device_private = priv;
  dir_reader_setup(reader, verbosity, 0, ntfs_dir, dir_partition_ntfs_close, state);
  snprintf(reader->current_dir, sizeof(reader->current_dir), "/");
  reader->current_inode = FILE_root;
  reader->capabilities = 0;
  return 0;
}
