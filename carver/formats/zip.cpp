// ZIP archives and the documents built on them. The header check names the
// document kind from the first entry; while the archive is carved its
// records are followed block by block, so that its own members do not end
// it; when the file is closed its records are walked from the first local
// header to the end of the central directory, which gives the archive's
// size; the archive is then renamed after its kind or its first entry.
//
// A member written as a stream keeps its sizes in a data descriptor after
// its data (flag bit 3, sizes 0 in its local header): its data ends where a
// descriptor states the length its data took; a deflated member that runs
// past the blocks in view is inflated as it comes, and ends where its
// deflate stream ends. The descriptor carries the signature "PK" 07 08 or
// none, and 32-bit or ZIP64 sizes; the next local header or the central
// directory follows it.
#include "carver/formats/zip.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"

static const u8 zip_local_signature[4] = {'P', 'K', 0x03, 0x04};
static const u8 zip_spanned_signature[8] = {'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04};
static const u8 zip_descriptor_signature[4] = {'P', 'K', 0x07, 0x08};
static const u8 zip_end_signature[4] = {'P', 'K', 0x05, 0x06};

constexpr u32 ZIP_LOCAL_FIXED = 26;    // local file header after its signature
constexpr u32 ZIP_CENTRAL_FIXED = 42;  // central directory entry after its signature
constexpr u32 ZIP_END_FIXED = 18;
constexpr u32 ZIP_END64_FIXED = 52;    // record size and the fixed fields
constexpr u32 ZIP_END64_FIELDS = 44;
constexpr u32 ZIP_LOCATOR_SIZE = 16;
constexpr u32 ZIP_DESCRIPTOR_SIZE = 12;
constexpr u32 ZIP_DESCRIPTOR64_SIZE = 20;
constexpr u32 ZIP_NAME_MAX = 255;
constexpr u32 ZIP_MIME_MAX = 128;
constexpr u32 ZIP_FLAG_DESCRIPTOR = 8;  // local header flag bit 3: a data descriptor follows the data
constexpr u32 ZIP_METHOD_STORED = 0;
constexpr u32 ZIP_METHOD_DEFLATED = 8;
constexpr u64 ZIP_SIZE_UNKNOWN = UINT64_MAX;
constexpr u32 ZIP_ZIP64_EXTRA = 0x0001;
constexpr u32 ZIP_OOXML_XL_AREA = 2000;
constexpr u32 ZIP_RENAME_NAME_MAX = 32;
constexpr u32 ZIP_SEARCH_PIECE = 4096;

// State of the archive being examined.
static char zip_first_name[ZIP_NAME_MAX + 1];
static bool zip_is_ooxml;
static bool zip_is_sh3d;
// Distance from the end of the last data area searched to the data
// descriptor after it; a 32-bit descriptor holds its low 32 bits.
static u64 zip_expected_size;
// The last local header carried ZIP64 sizes, so its descriptor has 64-bit ones.
static bool zip_descriptor64;
// Length of the file being walked: a record never reaches past it.
static u64 zip_file_length;

// What the data check of the archive in progress keeps in its record's
// flags while it follows the data of a member whose sizes its descriptor
// gives (calculated_file_size is then where that data starts).
constexpr u32 ZIP_DESCRIPTOR_DUE = 0x1;  // a member of stated size with bit 3: its descriptor may come next
constexpr u32 ZIP_SEEKING = 0x2;         // the member's data is searched for its descriptor
constexpr u32 ZIP_INFLATING = 0x4;       // the member is deflated: its stream is inflated to its end
constexpr u32 ZIP_STORED = 0x8;          // the member is stored: both its sizes are the length of its data
constexpr u32 ZIP_WIDE = 0x10;           // its local header left its sizes to ZIP64 fields
constexpr u32 ZIP_IN_MEMBER = ZIP_SEEKING | ZIP_INFLATING;

// The deflate stream of the member being followed, fed block by block. It
// belongs to the member whose data starts at `data_start` of the file that
// starts at `start`; a check of another file, or of the same file out of
// step, begins the stream again.
struct zip_inflation {
  z_stream stream;
  bool open;
  u64 start;
  u64 data_start;
  u64 fed;    // file offset of the next byte to feed
  bool ended;
  u64 end;    // file offset just past the stream, once it ended
  u64 size;   // bytes it inflated to
};
static zip_inflation zip_member_stream;

// Starts of the archives of this run whose file check looked for a
// member's descriptor to the end of what was carved and did not find it
// (the ring keeps the last ZIP_UNFOLLOWED_MAX). Such an archive held the
// header search over what followed that member; carved again from its
// start (the pass comes back to a header once it kept a file from the
// bytes the archive took), it holds the search over the data of a member
// whose sizes its descriptor gives no more, so that what follows is looked
// at this time.
constexpr u32 ZIP_UNFOLLOWED_MAX = 8;
static u64 zip_unfollowed_starts[ZIP_UNFOLLOWED_MAX];
static u32 zip_unfollowed_count;
// The walk in progress broke where a member's descriptor was not found.
static bool zip_descriptor_missing;

static bool zip_unfollowed(u64 start) {
  const u32 kept = std::min(zip_unfollowed_count, ZIP_UNFOLLOWED_MAX);
  for (u32 i = 0; i < kept; i++)
    if (zip_unfollowed_starts[i] == start) return true;
  return false;
}

struct zip_mime {
  const char *type;
  const char *extension;
};

static const zip_mime zip_mime_types[] = {
    {"application/vnd.sun.xml.calc", "sxc"},
    {"application/vnd.sun.xml.draw", "sxd"},
    {"application/vnd.sun.xml.impress", "sxi"},
    {"application/vnd.sun.xml.writer", "sxw"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.graphics", "odg"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
};

static const char *zip_mime_extension(const u8 *type, u32 length) {
  for (const zip_mime &mime : zip_mime_types)
    if (strlen(mime.type) == length && memcmp(type, mime.type, length) == 0) return mime.extension;
  return "sxw";
}

static bool name_is(const u8 *name, u32 length, const char *text) {
  return strlen(text) == length && memcmp(name, text, length) == 0;
}

static bool name_starts(const u8 *name, u32 length, const char *text) {
  const u32 text_length = static_cast<u32>(strlen(text));
  return length >= text_length && memcmp(name, text, text_length) == 0;
}

u32 zip_find_end(const u8 *buffer, u32 count, const u8 *text, u32 length) {
  for (u32 i = 0; i < count; i++)
    if (memcmp(buffer + i, text, length) == 0) return i + length;
  return 0;
}

// Whether the text starts within the first `limit` positions of the buffer
// and lies wholly inside it.
static bool zip_buffer_has(const u8 *buffer, u32 buffer_size, u32 limit, const char *text) {
  const u32 length = static_cast<u32>(strlen(text));
  if (buffer_size < length) return false;
  const u32 starts = buffer_size - length + 1;
  return zip_find_end(buffer, limit < starts ? limit : starts, reinterpret_cast<const u8 *>(text), length) != 0;
}

void register_zip(kind_stats *stats) {
  zip_unfollowed_count = 0;
  sig_check_register(0, zip_local_signature, sizeof(zip_local_signature), header_check_zip, stats);
  sig_check_register(0, zip_spanned_signature, sizeof(zip_spanned_signature), header_check_zip, stats);
}

// Whether the window holds, at a place of the new block that lies inside
// the archive, the end of a central directory that ends just there as the
// archive counts its places (its directory's offset and size added): the
// archive's own end. `window_start` is the archive's place of buffer[0]
// (negative places lie before the archive).
static bool zip_own_end_in(const u8 *buffer, u32 buffer_size, s64 window_start) {
  const u32 half = buffer_size / 2;
  constexpr u32 END_SIZE = 4 + ZIP_END_FIXED;
  if (buffer_size < END_SIZE) return false;
  // Ends lying wholly in the previous block were looked at with it.
  u32 from = half > END_SIZE - 1 ? half - (END_SIZE - 1) : 0;
  if (window_start < 0) from = std::max<u32>(from, static_cast<u32>(std::min<s64>(-window_start, buffer_size)));
  const u32 last = buffer_size - END_SIZE;
  for (u32 at = from; at <= last;) {
    const void *hit = memmem(buffer + at, last + 4 - at, zip_end_signature, sizeof(zip_end_signature));
    if (hit == nullptr) return false;
    at = static_cast<u32>(static_cast<const u8 *>(hit) - buffer);
    const u64 place = static_cast<u64>(window_start + at);
    const u64 directory_end = static_cast<u64>(get_le32(buffer + at + 16)) + get_le32(buffer + at + 12);
    if (directory_end == place) return true;
    at++;
  }
  return false;
}

// Whether the 4 bytes start the record that may follow a data descriptor:
// the next member's local header or the central directory.
static bool zip_record_after_descriptor(const u8 *bytes) {
  return bytes[0] == 'P' && bytes[1] == 'K' &&
         ((bytes[2] == 0x03 && bytes[3] == 0x04) || (bytes[2] == 0x01 && bytes[3] == 0x02));
}

enum { ZIP_DESCRIPTOR_UNDECIDED = -1, ZIP_NO_DESCRIPTOR = 0 };

// Length of the data descriptor at `bytes` (12 or 20 bytes without its
// signature, 16 or 24 with it) of a member whose data took `length` bytes
// and inflates to `size` (ZIP_SIZE_UNKNOWN leaves either unchecked): its
// compressed and uncompressed sizes are those, a 32-bit size holding their
// low 32 bits, and the next record follows it. `avail` bytes are readable;
// with `more`, bytes may follow them, and a descriptor that needs them is
// ZIP_DESCRIPTOR_UNDECIDED; otherwise ZIP_NO_DESCRIPTOR.
static int zip_descriptor_length(const u8 *bytes, u32 avail, u64 length, u64 size, bool more) {
  if (avail < 4) return more ? ZIP_DESCRIPTOR_UNDECIDED : ZIP_NO_DESCRIPTOR;
  const bool signed_form = memcmp(bytes, zip_descriptor_signature, sizeof(zip_descriptor_signature)) == 0;
  const u32 sizes_at = signed_form ? 8 : 4;  // after the signature and the CRC-32
  bool undecided = false;
  for (const bool wide : {false, true}) {
    const u32 descriptor = sizes_at + (wide ? 16 : 8);
    if (avail - 4 < descriptor) {
      undecided = undecided || more;
      continue;
    }
    const u64 compressed = wide ? get_le64(bytes + sizes_at) : get_le32(bytes + sizes_at);
    const u64 uncompressed = wide ? get_le64(bytes + sizes_at + 8) : get_le32(bytes + sizes_at + 4);
    const u64 mask = wide ? UINT64_MAX : 0xFFFFFFFFULL;
    if ((length == ZIP_SIZE_UNKNOWN || compressed == (length & mask)) &&
        (size == ZIP_SIZE_UNKNOWN || uncompressed == (size & mask)) && zip_record_after_descriptor(bytes + descriptor))
      return static_cast<int>(descriptor);
  }
  return undecided ? ZIP_DESCRIPTOR_UNDECIDED : ZIP_NO_DESCRIPTOR;
}

enum zip_scan { ZIP_SCAN_NONE, ZIP_SCAN_FOUND, ZIP_SCAN_MORE };

// Looks for the data descriptor of a member whose data starts at index
// `origin` of the buffer (negative: before it): at a "PK" 07 08 signature,
// or 12 or 20 bytes before the next local header or central directory
// entry, the first whose compressed size is the length of the data before
// it (and, for a stored member, whose uncompressed size is too). The
// signatures looked at start at `from` or later; a descriptor starts inside
// the buffer, at `origin` or later. FOUND gives the descriptor's index and
// length; with `more`, MORE gives the index of the signature that needs the
// bytes after the buffer to be judged, where the next look starts.
static zip_scan zip_scan_descriptor(const u8 *buffer, u32 size, u32 from, s64 origin, bool stored, bool more,
                                    u32 *at, u32 *length) {
  const s64 low = std::max<s64>(origin, 0);
  for (u32 q = std::max<u32>(from, static_cast<u32>(std::min<s64>(low, size))); size >= 4 && q <= size - 4; q++) {
    const void *p = memchr(buffer + q, 'P', size - 3 - q);
    if (p == nullptr) break;
    q = static_cast<u32>(static_cast<const u8 *>(p) - buffer);
    if (buffer[q + 1] != 'K') continue;
    s64 candidates[2];
    u32 count = 0;
    if (buffer[q + 2] == 0x07 && buffer[q + 3] == 0x08) {
      candidates[count++] = q;
    } else if (zip_record_after_descriptor(buffer + q)) {
      candidates[count++] = static_cast<s64>(q) - 20;
      candidates[count++] = static_cast<s64>(q) - 12;
    }
    for (u32 i = 0; i < count; i++) {
      const s64 d = candidates[i];
      if (d < low) continue;
      const u64 data = static_cast<u64>(d - origin);
      const u32 index = static_cast<u32>(d);
      const int found = zip_descriptor_length(buffer + index, size - index, data, stored ? data : ZIP_SIZE_UNKNOWN, more);
      if (found > 0) {
        *at = index;
        *length = static_cast<u32>(found);
        return ZIP_SCAN_FOUND;
      }
      if (found == ZIP_DESCRIPTOR_UNDECIDED) {
        *at = q;
        return ZIP_SCAN_MORE;
      }
    }
  }
  return ZIP_SCAN_NONE;
}

// How the data of a member whose descriptor gives its sizes went over the
// window: past its descriptor, still going on, or not followed.
enum zip_member_step { ZIP_MEMBER_PAST, ZIP_MEMBER_GOES_ON, ZIP_MEMBER_LOST };

// Whether the window holds the descriptor of the member whose data starts
// at calculated_file_size; calculated_file_size is then the position after
// it.
static bool zip_descriptor_in_window(const u8 *buffer, u32 buffer_size, file_recovery *rec, bool stored) {
  const u64 half = buffer_size / 2;
  const u64 data_start = rec->calculated_file_size;
  if (data_start >= rec->file_size + half) return false;
  const s64 origin = static_cast<s64>(data_start + half) - static_cast<s64>(rec->file_size);
  u32 at = 0;
  u32 length = 0;
  if (zip_scan_descriptor(buffer, buffer_size, 0, origin, stored, true, &at, &length) != ZIP_SCAN_FOUND) return false;
  rec->calculated_file_size = rec->file_size - half + at + length;
  return true;
}

// Looks for the member's descriptor in the window. A descriptor without
// ZIP64 sizes tells at most 4 GiB of data.
static zip_member_step zip_follow_searched(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  if ((rec->flags & ZIP_WIDE) == 0 && rec->file_size > rec->calculated_file_size + half + 0x100000000ULL)
    return ZIP_MEMBER_LOST;
  return zip_descriptor_in_window(buffer, buffer_size, rec, (rec->flags & ZIP_STORED) != 0) ? ZIP_MEMBER_PAST
                                                                                             : ZIP_MEMBER_GOES_ON;
}

// Starts the deflate stream of the member whose data starts at `data_start`.
static bool zip_inflation_begin(const file_recovery *rec, u64 data_start) {
  zip_inflation &z = zip_member_stream;
  if (z.open && inflateReset(&z.stream) != Z_OK) {
    inflateEnd(&z.stream);
    z.open = false;
  }
  if (!z.open) {
    memset(&z.stream, 0, sizeof(z.stream));
    if (inflateInit2(&z.stream, -15) != Z_OK) return false;
    z.open = true;
  }
  z.start = rec->location.start;
  z.data_start = data_start;
  z.fed = data_start;
  z.ended = false;
  z.end = 0;
  z.size = 0;
  return true;
}

// Inflates the member's data in the window up to its end; its descriptor
// follows the stream's end. A member whose descriptor the window holds
// already is not inflated: only a member longer than what the window holds
// of it is, so that data that is not its own (the archive cut there) ends
// the following where the stream breaks, not where the search gives up.
static zip_member_step zip_follow_deflated(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  if (zip_descriptor_in_window(buffer, buffer_size, rec, false)) return ZIP_MEMBER_PAST;
  const u64 half = buffer_size / 2;
  const u64 window_end = rec->file_size + half;
  const u64 data_start = rec->calculated_file_size;
  zip_inflation &z = zip_member_stream;
  // Where the stream stands: not behind the window, nor past it but where
  // the data has not begun yet.
  const u64 next = z.ended ? z.end : z.fed;
  const bool in_step = z.open && z.start == rec->location.start && z.data_start == data_start &&
                       next + half >= rec->file_size && (next <= window_end || (!z.ended && next == data_start));
  if (!in_step) {
    // The data's first bytes have left the window: nothing can tell where
    // the stream ends.
    if (data_start + half < rec->file_size || !zip_inflation_begin(rec, data_start)) return ZIP_MEMBER_LOST;
  }
  if (!z.ended && z.fed < window_end) {
    static u8 discarded[32768];
    const u32 index = static_cast<u32>(z.fed + half - rec->file_size);
    z.stream.next_in = const_cast<u8 *>(buffer + index);
    z.stream.avail_in = buffer_size - index;
    int result = Z_OK;
    while (result == Z_OK && z.stream.avail_in > 0) {
      z.stream.next_out = discarded;
      z.stream.avail_out = sizeof(discarded);
      result = inflate(&z.stream, Z_NO_FLUSH);
    }
    if (result == Z_STREAM_END) {
      z.ended = true;
      z.end = window_end - z.stream.avail_in;
      z.size = z.stream.total_out;
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      return ZIP_MEMBER_LOST;
    }
    z.fed = window_end;
  }
  if (!z.ended) return ZIP_MEMBER_GOES_ON;
  const u32 index = static_cast<u32>(z.end + half - rec->file_size);
  const int length = zip_descriptor_length(buffer + index, buffer_size - index, z.end - data_start, z.size, true);
  if (length == ZIP_DESCRIPTOR_UNDECIDED) return ZIP_MEMBER_GOES_ON;
  if (length == ZIP_NO_DESCRIPTOR) return ZIP_MEMBER_LOST;
  rec->calculated_file_size = z.end + static_cast<u64>(length);
  return ZIP_MEMBER_PAST;
}

// The record at calculated_file_size reaches past the window, or the data
// of the member being followed goes on: no header is looked for at the next
// block, which lies inside it.
static int zip_hold_over_next_block(file_recovery *rec, u64 window_end) {
  rec->header_search_from = window_end + 1;
  return 1;
}

// Follows the archive's records over the new block of the window, so that
// a member's local header, or a member's own content (a stored archive or
// picture), found at a block of the archive is not taken for a file of its
// own: calculated_file_size is the position of the next record, and the
// header search is held up to it. A member whose sizes follow in a data
// descriptor is followed through its data to its descriptor, the search
// held meanwhile. Where the records cannot be followed (a record of another
// kind, a member's data that does not lead to its descriptor, a skipped
// block) or the end of the central directory is reached, the archive goes
// on as before: until the next header. A member's stated size is checked
// against what follows it: the archive's own directory end met inside the
// member (a damaged size) ends the following too, and so, in the main
// pass, does a next record placed past the end of the partition.
static int data_check_zip(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  const u64 window_end = rec->file_size + half;
  bool follows = true;
  for (;;) {
    if ((rec->flags & ZIP_IN_MEMBER) != 0) {
      const zip_member_step step = (rec->flags & ZIP_INFLATING) != 0 ? zip_follow_deflated(buffer, buffer_size, rec)
                                                                     : zip_follow_searched(buffer, buffer_size, rec);
      if (step == ZIP_MEMBER_GOES_ON) {
        // The archive's own directory end inside the member's data tells
        // that the member was not written whole.
        if (zip_own_end_in(buffer, buffer_size, static_cast<s64>(rec->file_size) - static_cast<s64>(half))) {
          follows = false;
          break;
        }
        // A member's data is held once: an archive whose descriptor did not
        // come is looked through when carved again (a stored deflate block
        // takes any bytes).
        if (zip_unfollowed(rec->location.start)) {
          rec->header_search_from = 0;
          return 1;
        }
        return zip_hold_over_next_block(rec, window_end);
      }
      rec->flags &= ~(ZIP_IN_MEMBER | ZIP_STORED | ZIP_WIDE);
      if (step == ZIP_MEMBER_LOST) {
        follows = false;
        break;
      }
    }
    if (rec->calculated_file_size + half < rec->file_size || rec->calculated_file_size > window_end - 4) break;
    const u64 at = rec->calculated_file_size;
    const u8 *record = buffer + (at + half - rec->file_size);
    const u64 room = window_end - at;
    if ((rec->flags & ZIP_DESCRIPTOR_DUE) != 0) {
      // After a member of stated size with bit 3: its descriptor, where its
      // writer wrote one.
      const int length = zip_descriptor_length(record, static_cast<u32>(room), ZIP_SIZE_UNKNOWN, ZIP_SIZE_UNKNOWN, true);
      if (length == ZIP_DESCRIPTOR_UNDECIDED) return zip_hold_over_next_block(rec, window_end);
      rec->flags &= ~ZIP_DESCRIPTOR_DUE;
      if (length > 0) {
        rec->calculated_file_size = at + static_cast<u64>(length);
        continue;
      }
    }
    if (memcmp(record, zip_local_signature, sizeof(zip_local_signature)) == 0) {
      if (room < 30) return zip_hold_over_next_block(rec, window_end);
      const u32 flags = get_le16(record + 6);
      const u32 method = get_le16(record + 8);
      const u64 compressed = get_le32(record + 18);
      const u64 data_start = at + 30 + get_le16(record + 26) + get_le16(record + 28);
      if ((flags & ZIP_FLAG_DESCRIPTOR) != 0 && (compressed == 0 || compressed == 0xFFFFFFFFULL)) {
        // Sizes left to the descriptor after the data.
        rec->calculated_file_size = data_start;
        rec->flags |= compressed != 0 ? ZIP_WIDE : 0;
        if (method == ZIP_METHOD_DEFLATED && zip_inflation_begin(rec, data_start))
          rec->flags |= ZIP_INFLATING;
        else
          rec->flags |= ZIP_SEEKING | (method == ZIP_METHOD_STORED ? ZIP_STORED : 0);
        continue;
      }
      // Sizes left to a ZIP64 field.
      if (compressed == 0xFFFFFFFFULL) {
        follows = false;
        break;
      }
      rec->calculated_file_size = data_start + compressed;
      if ((flags & ZIP_FLAG_DESCRIPTOR) != 0) rec->flags |= ZIP_DESCRIPTOR_DUE;
      continue;
    }
    if (record[0] == 'P' && record[1] == 'K' && record[2] == 0x01 && record[3] == 0x02) {
      if (room < 46) return zip_hold_over_next_block(rec, window_end);
      rec->calculated_file_size = at + 46 + get_le16(record + 28) + get_le16(record + 30) + get_le16(record + 32);
      continue;
    }
    // The end of the central directory, or no record where one is due.
    follows = false;
    break;
  }
  // Inside a member's data (the next record lies past the window): the
  // archive's own directory end there tells that the member is shorter
  // than its header says.
  if (follows && rec->calculated_file_size > window_end - 4 &&
      zip_own_end_in(buffer, buffer_size, static_cast<s64>(rec->file_size) - static_cast<s64>(half)))
    follows = false;
  // The walk is behind the window only when a block was skipped.
  if (follows && rec->calculated_file_size + half >= rec->file_size) {
    rec->header_search_from = rec->calculated_file_size + 4;
    return 1;
  }
  rec->data_check = nullptr;
  rec->header_search_from = 0;
  return 1;
}

int header_check_zip(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current,
                     file_recovery *found) {
  if (buffer_size >= 30 && memcmp(buffer, zip_local_signature, sizeof(zip_local_signature)) == 0) {
    const u32 name_length = get_le16(buffer + 26);
    const u8 *name = buffer + 30;
    // Names past the buffer compare as no name.
    const u32 length = name_length <= buffer_size - 30 ? name_length : 0;
    // Office documents keep a macro log as a ZIP inside: it is part of them.
    if (current->stats != nullptr && current->stats->kind == &file_kind_doc && current->extension != nullptr &&
        (strcmp(current->extension, "doc") == 0 || strcmp(current->extension, "psmodel") == 0) &&
        name_starts(name, length, "macrolog_1.mac"))
      return 0;
    file_recovery_reset(found);
    found->min_filesize = 21;
    found->file_check = file_check_zip;
    found->data_check = data_check_zip;
    found->calculated_file_size = 0;
    found->header_search_from = UINT64_MAX;
    if (name_is(name, length, "mimetype")) {
      const u32 mime_length = get_le32(buffer + 22);
      found->extension = mime_length <= buffer_size - 38 ? zip_mime_extension(buffer + 38, mime_length) : "sxw";
    } else if (name_is(name, length, "[Content_Types].xml")) {
      if (zip_buffer_has(buffer, buffer_size, buffer_size, "word/"))
        found->extension = "docx";
      else if (zip_buffer_has(buffer, buffer_size, ZIP_OOXML_XL_AREA, "xl/"))
        found->extension = "xlsx";
      else if (zip_buffer_has(buffer, buffer_size, buffer_size, "ppt/"))
        found->extension = "pptx";
      else
        found->extension = "docx";
      found->rename = rename_zip;
    } else if (name_is(name, length, "Song.xml")) {
      found->extension = "xrns";
    } else if (name_is(name, length, "Home")) {
      found->extension = "sh3d";
    } else {
      found->extension = file_kind_zip.extension;
      found->rename = rename_zip;
    }
    return 1;
  }
  if (buffer_size >= sizeof(zip_spanned_signature) &&
      memcmp(buffer, zip_spanned_signature, sizeof(zip_spanned_signature)) == 0) {
    file_recovery_reset(found);
    found->extension = file_kind_zip.extension;
    found->file_check = file_check_zip;
    return 1;
  }
  return 0;
}

static int zip_read(file_recovery *rec, u8 *bytes, u32 length) {
  if (fread(bytes, 1, length, rec->handle) != length) return -1;
  rec->file_size += length;
  return 0;
}

// Skips bytes of the archive; a record that would reach past the end of the
// file is broken.
static int zip_skip(file_recovery *rec, u64 length) {
  if (rec->file_size > zip_file_length || length > zip_file_length - rec->file_size) return -1;
  if (length > 0 && fseeko(rec->handle, static_cast<off_t>(length), SEEK_CUR) != 0) return -1;
  rec->file_size += length;
  return 0;
}

s64 zip_find_signature(FILE *handle, const u8 *bytes, u32 length) {
  constexpr u32 KEEP_MAX = 15;
  if (length == 0 || length > KEEP_MAX + 1) return -1;
  const off_t start = ftello(handle);
  if (start < 0) return -1;
  u8 *piece = static_cast<u8 *>(alloc_or_die(ZIP_SEARCH_PIECE + KEEP_MAX));
  // The last length - 1 bytes of a piece are kept before the next, so that
  // an occurrence across the two is found.
  u32 kept = 0;
  u64 base = 0;  // distance of piece[0] from the start
  s64 distance = -1;
  for (;;) {
    const size_t got = fread(piece + kept, 1, ZIP_SEARCH_PIECE, handle);
    if (got == 0) break;
    const u32 avail = kept + static_cast<u32>(got);
    const void *at = memmem(piece, avail, bytes, length);
    if (at != nullptr) {
      distance = static_cast<s64>(base + static_cast<u64>(static_cast<const u8 *>(at) - piece));
      break;
    }
    kept = avail < length - 1 ? avail : length - 1;
    memmove(piece, piece + avail - kept, kept);
    base += avail - kept;
  }
  free(piece);
  if (distance >= 0 && fseeko(handle, start + static_cast<off_t>(distance), SEEK_SET) != 0) return -1;
  return distance;
}

// Distance from the file's position to the data descriptor of the member
// whose data begins there (the file left positioned at the descriptor),
// with the descriptor's length; -1 when none lies before the file's end.
static s64 zip_find_descriptor(FILE *handle, bool stored, u32 *length) {
  // Kept from one piece to the next: an unsigned descriptor lies up to 20
  // bytes before the signature that follows it, and a descriptor with the
  // signature after it takes up to 28 bytes.
  constexpr u32 KEEP_MAX = 48;
  const off_t start = ftello(handle);
  if (start < 0) return -1;
  u8 *piece = static_cast<u8 *>(alloc_or_die(ZIP_SEARCH_PIECE + KEEP_MAX));
  u32 kept = 0;
  u32 from = 0;
  u64 base = 0;  // distance of piece[0] from the start
  s64 distance = -1;
  for (;;) {
    const size_t got = fread(piece + kept, 1, ZIP_SEARCH_PIECE, handle);
    const u32 avail = kept + static_cast<u32>(got);
    const bool more = got == ZIP_SEARCH_PIECE;
    u32 at = 0;
    const zip_scan found =
        zip_scan_descriptor(piece, avail, from, -static_cast<s64>(base), stored, more, &at, length);
    if (found == ZIP_SCAN_FOUND) {
      distance = static_cast<s64>(base + at);
      break;
    }
    if (!more) break;
    // The next look starts at the first signature not judged yet, with the
    // bytes before it that a descriptor may take.
    const u32 resume = found == ZIP_SCAN_MORE ? at : avail - 3;
    const u32 keep_from = resume > 20 ? resume - 20 : 0;
    kept = avail - keep_from;
    memmove(piece, piece + keep_from, kept);
    base += keep_from;
    from = resume - keep_from;
  }
  free(piece);
  if (distance >= 0 && fseeko(handle, start + static_cast<off_t>(distance), SEEK_SET) != 0) return -1;
  return distance;
}

// Length of the data descriptor at the file's position after a member
// whose data took `length` bytes, 0 when there is none; the file stays
// where it was.
static u32 zip_descriptor_here(FILE *handle, u64 length) {
  u8 bytes[28];
  const off_t start = ftello(handle);
  if (start < 0) return 0;
  const size_t got = fread(bytes, 1, sizeof(bytes), handle);
  const int descriptor = zip_descriptor_length(bytes, static_cast<u32>(got), length, ZIP_SIZE_UNKNOWN, false);
  if (fseeko(handle, start, SEEK_SET) != 0) return 0;
  return descriptor > 0 ? static_cast<u32>(descriptor) : 0;
}

// The compressed size of a ZIP64 extra field, when the local header leaves
// its 32-bit size to it; true when the field is there.
static bool zip_extra_size64(const u8 *extra, u32 length, u32 size32, u32 compressed32, u64 *compressed) {
  for (u32 at = 0; length - at >= 4;) {
    const u32 tag = get_le16(extra + at);
    const u32 size = get_le16(extra + at + 2);
    at += 4;
    if (size > length - at) return false;
    if (tag == ZIP_ZIP64_EXTRA) {
      u32 field = 0;
      if (size32 == 0xFFFFFFFF) field += 8;
      if (compressed32 == 0xFFFFFFFF && field + 8 <= size) *compressed = get_le64(extra + at + field);
      return true;
    }
    at += size;
  }
  return false;
}

int zip_parse_file_header(file_recovery *rec, const char **extension, u32 entry) {
  u8 header[ZIP_LOCAL_FIXED];
  if (zip_read(rec, header, sizeof(header)) != 0) return -1;
  const u32 flags = get_le16(header + 2);
  const u32 method = get_le16(header + 4);
  const u32 compressed32 = get_le32(header + 14);
  const u32 size32 = get_le32(header + 18);
  const u32 name_length = get_le16(header + 22);
  const u32 extra_length = get_le16(header + 24);
  // Only the start of a long name is ever looked at.
  u8 name[ZIP_NAME_MAX + 1];
  const u32 name_kept = name_length < ZIP_NAME_MAX ? name_length : ZIP_NAME_MAX;
  if (name_kept > 0 && zip_read(rec, name, name_kept) != 0) return -1;
  if (zip_skip(rec, name_length - name_kept) != 0) return -1;
  if (name_kept > 0 && zip_first_name[0] == '\0') {
    memcpy(zip_first_name, name, name_kept);
    zip_first_name[name_kept] = '\0';
  }
  if (*extension == nullptr) {
    if (entry == 0) {
      zip_is_ooxml = false;
      zip_is_sh3d = false;
      if (name_is(name, name_kept, "mimetype") && extra_length == 0 && compressed32 == size32 &&
          compressed32 <= ZIP_MIME_MAX) {
        u8 mime[ZIP_MIME_MAX];
        if (fread(mime, 1, compressed32, rec->handle) != compressed32) return -1;
        if (fseeko(rec->handle, -static_cast<off_t>(compressed32), SEEK_CUR) != 0) {
          log_message(LVL_INFO, "fseek failed CGR\n");
          return -1;
        }
        *extension = zip_mime_extension(mime, compressed32);
      } else if (name_is(name, name_kept, "[Content_Types].xml")) {
        zip_is_ooxml = true;
      } else if (name_is(name, name_kept, "Home")) {
        zip_is_sh3d = true;
      }
    } else if (entry == 1 && zip_is_sh3d) {
      if (name_is(name, name_kept, "0")) *extension = "sh3d";
    } else if (entry == 2 && zip_is_ooxml) {
      if (name_starts(name, name_kept, "word/"))
        *extension = "docx";
      else if (name_starts(name, name_kept, "xl/"))
        *extension = "xlsx";
      else if (name_starts(name, name_kept, "ppt/"))
        *extension = "pptx";
    }
    if (*extension == nullptr) {
      if (name_kept == 20 && strncasecmp(reinterpret_cast<const char *>(name), "META-INF/MANIFEST.MF", 20) == 0)
        *extension = "jar";
      else if (name_kept == 15 && strncasecmp(reinterpret_cast<const char *>(name), "chrome.manifest", 15) == 0)
        *extension = "xpi";
    }
  }
  // A ZIP64 entry keeps its sizes in the extra field; its data descriptor,
  // if any, then has 64-bit sizes.
  u64 compressed = compressed32;
  zip_descriptor64 = false;
  if (extra_length > 0) {
    u8 *extra = static_cast<u8 *>(alloc_or_die(extra_length));
    const int read = zip_read(rec, extra, extra_length);
    if (read == 0) zip_descriptor64 = zip_extra_size64(extra, extra_length, size32, compressed32, &compressed);
    free(extra);
    if (read != 0) return -1;
  }
  if (zip_skip(rec, compressed) != 0) return -1;
  zip_expected_size = 0;
  if ((flags & ZIP_FLAG_DESCRIPTOR) == 0) return 0;
  u32 descriptor = 0;
  if (compressed == 0) {
    // The sizes follow in the descriptor: the data runs up to it.
    const s64 distance = zip_find_descriptor(rec->handle, method == ZIP_METHOD_STORED, &descriptor);
    if (distance < 0) {
      zip_descriptor_missing = true;
      return -1;
    }
    rec->file_size += static_cast<u64>(distance);
    zip_expected_size = static_cast<u64>(distance);
  } else {
    zip_expected_size = compressed;
    descriptor = zip_descriptor_here(rec->handle, compressed);
  }
  if (descriptor > 0) zip_descriptor64 = descriptor == 20 || descriptor == 24;
  // A descriptor without its signature is no record the walk could read:
  // it is passed here.
  if (descriptor == 12 || descriptor == 20) return zip_skip(rec, descriptor);
  return 0;
}

int zip_parse_central_entry(file_recovery *rec) {
  u8 entry[ZIP_CENTRAL_FIXED];
  if (zip_read(rec, entry, sizeof(entry)) != 0) return -1;
  return zip_skip(rec, static_cast<u64>(get_le16(entry + 24)) + get_le16(entry + 26) + get_le16(entry + 28));
}

int zip_parse_end(file_recovery *rec) {
  u8 end[ZIP_END_FIXED];
  if (zip_read(rec, end, sizeof(end)) != 0) return -1;
  return zip_skip(rec, get_le16(end + 16));
}

int zip_parse_signature(file_recovery *rec) {
  u8 size[2];
  if (zip_read(rec, size, sizeof(size)) != 0) return -1;
  return zip_skip(rec, get_le16(size));
}

int zip_parse_end64(file_recovery *rec) {
  u8 end[ZIP_END64_FIXED];
  if (zip_read(rec, end, sizeof(end)) != 0) return -1;
  const u64 record_size = get_le64(end);
  return record_size > ZIP_END64_FIELDS ? zip_skip(rec, record_size - ZIP_END64_FIELDS) : 0;
}

int zip_parse_locator(file_recovery *rec) {
  u8 locator[ZIP_LOCATOR_SIZE];
  return zip_read(rec, locator, sizeof(locator));
}

int zip_parse_descriptor(file_recovery *rec) {
  u8 descriptor[ZIP_DESCRIPTOR64_SIZE];
  if (zip_descriptor64) {
    if (zip_read(rec, descriptor, ZIP_DESCRIPTOR64_SIZE) != 0) return -1;
    return get_le64(descriptor + 4) == zip_expected_size ? 0 : -1;
  }
  if (zip_read(rec, descriptor, ZIP_DESCRIPTOR_SIZE) != 0) return -1;
  return get_le32(descriptor + 4) == static_cast<u32>(zip_expected_size) ? 0 : -1;
}

enum zip_walk_end { ZIP_WALK_BROKEN, ZIP_WALK_END, ZIP_WALK_EXTENSION };

// Walks the records of rec->handle from its start. With `extension` set, the
// walk ends at the first local header that names the archive's kind.
static zip_walk_end zip_walk(file_recovery *rec, const char **extension) {
  zip_first_name[0] = '\0';
  zip_descriptor64 = false;
  zip_expected_size = 0;
  zip_descriptor_missing = false;
  off_t length = -1;
  if (fseeko(rec->handle, 0, SEEK_END) == 0) length = ftello(rec->handle);
  if (length < 0 || fseeko(rec->handle, 0, SEEK_SET) != 0) return ZIP_WALK_BROKEN;
  zip_file_length = static_cast<u64>(length);
  for (u32 entry = 0;;) {
    u8 signature[4];
    if (fread(signature, 1, sizeof(signature), rec->handle) != sizeof(signature)) break;
    const u64 record = rec->file_size;
    rec->file_size += sizeof(signature);
    if (signature[0] != 'P' || signature[1] != 'K') break;
    int result = -1;
    const u32 kind = static_cast<u32>(signature[2]) << 8 | signature[3];
    if (kind == 0x0304) {
      const char *chosen = nullptr;
      result = zip_parse_file_header(rec, &chosen, entry++);
      if (result == 0 && extension != nullptr && chosen != nullptr) {
        *extension = chosen;
        return ZIP_WALK_EXTENSION;
      }
    } else if (kind == 0x0102) {
      result = zip_parse_central_entry(rec);
    } else if (kind == 0x0505) {
      result = zip_parse_signature(rec);
    } else if (kind == 0x0506) {
      if (zip_parse_end(rec) == 0) return ZIP_WALK_END;
    } else if (kind == 0x0606) {
      result = zip_parse_end64(rec);
    } else if (kind == 0x0607) {
      result = zip_parse_locator(rec);
    } else if (kind == 0x0708) {
      result = zip_parse_descriptor(rec);
    } else if (kind == ('0' << 8 | '0') && record == 0) {
      // The marker of a spanned archive written as one piece.
      result = 0;
    }
    if (result != 0) break;
    rec->offset_ok = record + sizeof(signature);
  }
  // The pass goes back to the error's block to look for headers there
  // again, but never to the archive's own first block: a walk that broke
  // inside it sends the pass back to the second, as the header search may
  // have been held over what followed (a member's stated size, or its data
  // searched for its descriptor).
  rec->offset_error = std::max<u64>(rec->file_size, rec->blocksize);
  rec->file_size = 0;
  return ZIP_WALK_BROKEN;
}

void file_check_zip(file_recovery *rec) {
  rec->file_size = 0;
  rec->offset_error = 0;
  rec->offset_ok = 0;
  zip_first_name[0] = '\0';
  if (rec->handle == nullptr) return;
  if (zip_walk(rec, nullptr) == ZIP_WALK_BROKEN && zip_descriptor_missing && !zip_unfollowed(rec->location.start))
    zip_unfollowed_starts[zip_unfollowed_count++ % ZIP_UNFOLLOWED_MAX] = rec->location.start;
}

void rename_zip(const char *path) {
  file_recovery *walk = static_cast<file_recovery *>(alloc_or_die(sizeof(file_recovery)));
  file_recovery_reset(walk);
  walk->handle = fopen(path, "rb");
  if (walk->handle == nullptr) {
    free(walk);
    return;
  }
  const char *extension = nullptr;
  const zip_walk_end end = zip_walk(walk, &extension);
  fclose(walk->handle);
  free(walk);
  if (end == ZIP_WALK_EXTENSION) {
    rename_from_content(path, nullptr, 0, 0, extension, 1);
  } else if (end == ZIP_WALK_END) {
    u32 length = 0;
    while (length < ZIP_RENAME_NAME_MAX && zip_first_name[length] != '\0' && zip_first_name[length] != '.' &&
           zip_first_name[length] != '/' && zip_first_name[length] != '\\')
      length++;
    rename_from_content(path, reinterpret_cast<const u8 *>(zip_first_name), static_cast<int>(length), 0, "zip", 0);
  }
}

const file_kind file_kind_zip = {
    "zip", "zip archive including OpenOffice and MSOffice 2007", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1,
    register_zip,
};
