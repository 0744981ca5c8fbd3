// NTFS directory reader on a read-only mount by the NTFS library: every name
// of a directory becomes one entry, and every data stream of a file one more.
#include "engine/fs/ntfs_dir.h"

#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/common/charset.h"
#include "engine/common/support.h"
#include "engine/fs/ntfs_device.h"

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
  ntfs_umount(state->volume, FALSE);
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

u64 ntfs_clusters_held(const ntfs_volume *volume) {
  if (volume == nullptr || volume->nr_clusters <= 0 || volume->cluster_size == 0)
    return 0;
  u64 clusters = static_cast<u64>(volume->nr_clusters);
  // The boot sector may claim more than the partition holds; only what the
  // partition holds can be read.
  const struct ntfs_device *device = volume->dev;
  if (device != nullptr && device->d_ops == &ntfs_device_dorvikon_io_ops && device->d_private != nullptr) {
    const ntfs_device_private *priv = static_cast<const ntfs_device_private *>(device->d_private);
    const u64 held = priv->partition->part_size / volume->cluster_size;
    if (held < clusters)
      clusters = held;
  }
  return clusters;
}

u64 ntfs_free_clusters(ntfs_volume *volume, u64 first, u64 count) {
  const u64 held = ntfs_clusters_held(volume);
  if (first >= held || count == 0)
    return 0;
  if (count > held - first)
    count = held - first;
  ntfs_inode *ni = ntfs_inode_open(volume, FILE_Bitmap);
  ntfs_attr *na = ni != nullptr ? ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
  if (na == nullptr) {
    log_message(LVL_ERROR, "Couldn't open $Bitmap\n");
    if (ni != nullptr)
      ntfs_inode_close(ni);
    return 0;
  }
  constexpr u64 PIECE = 4096;
  u8 piece[PIECE];
  u64 free_clusters = 0;
  const u64 end = first + count;
  for (u64 at = first; at < end;) {
    // The piece starts at the byte of cluster `at` and ends at the byte of
    // the last cluster wanted, or PIECE bytes on.
    const u64 byte = at >> 3;
    const u64 last_byte = (end - 1) >> 3;
    const u64 want = last_byte - byte + 1 < PIECE ? last_byte - byte + 1 : PIECE;
    const s64 got = ntfs_attr_pread(na, static_cast<s64>(byte), static_cast<s64>(want), piece);
    if (got < 0)
      log_message(LVL_ERROR, "Couldn't read $Bitmap\n");
    // Bits the bitmap does not hold count as in use.
    if (got <= 0)
      break;
    const u64 piece_end = (byte + static_cast<u64>(got)) * 8 < end ? (byte + static_cast<u64>(got)) * 8 : end;
    const u64 offset = at - byte * 8;
    for (u64 i = 0; i < static_cast<u64>(got) && byte * 8 + i * 8 < piece_end; i++) {
      u32 bits = static_cast<u8>(~piece[i]);
      if (i == 0)
        bits &= 0xFFu << offset;
      const u64 byte_end = byte * 8 + i * 8 + 8;
      if (byte_end > piece_end)
        bits &= 0xFFu >> (byte_end - piece_end);
      free_clusters += static_cast<u64>(std::popcount(bits));
    }
    at = piece_end;
  }
  ntfs_attr_close(na);
  ntfs_inode_close(ni);
  return free_clusters;
}

ntfs_volume *ntfs_reader_volume(const dir_data *reader) {
  if (reader == nullptr || reader->read_dir != ntfs_dir)
    return nullptr;
  ntfs_reader_state *state = state_of(reader);
  return state != nullptr ? state->volume : nullptr;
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
