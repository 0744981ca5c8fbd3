// Compound documents (structured storage: Word, Excel, PowerPoint, Visio,
// 3ds Max and many others). The header check names the file from the stream
// names in its directory, or from text markers; the final check sizes it
// from its sector allocation table; the rename adds the title and the
// last-saved date found in the summary-information stream.

#include <cstdio>
#include <cstdlib>

#include "carver/formats/recognisers.h"
#include "engine/common/byte_order.h"
#include "engine/common/support.h"
#include "output/copy_out.h"

// Compared at offset 0 by header_check_doc; every other test reads header fields within the first
// DOC_HEADER_SIZE bytes.
static const u8 doc_magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum : u32 {
  DOC_HEADER_SIZE = 512,
  // 109 sector numbers starting at 0x4C fill the header exactly: 0x4C + 109 x 4 = 512.
  DOC_HEADER_DIFAT = 109,
  DOC_DIR_ENTRY = 128,
  DOC_MINI_SECTOR = 64,
  // doc_header_plausible accepts at most this many extra table-index sectors, which bounds the
  // buffers doc_load_fat allocates.
  DOC_MAX_DIFAT_SECTORS = 50,
  // Table values that end a chain walk; both stop the loops that follow sector chains.
  DOC_END_OF_CHAIN = 0xFFFFFFFE,
  DOC_FREE = 0xFFFFFFFF,
  // A summary stream is used only between 48 bytes and 1 MiB; 48 covers the section offset read at
  // 44.
  DOC_SUMMARY_MIN = 48,
  DOC_SUMMARY_MAX = 1048576,
};

// Seconds from 1601-01-01 to 1970-01-01.
static const u64 DOC_FILETIME_EPOCH = 11644473600ULL;

// The header fields the recogniser reads.
struct doc_header {
  // The raw shift is kept even when ss is 0, because rename_doc tests it for 12.
  u32 shift;
  u32 ss;  // sector size
  // The header check requires 6, the shift that matches DOC_MINI_SECTOR.
  u32 mini_shift;
  u32 dir_sectors;
  // The number of sectors the allocation table occupies; each holds ss / 4 entries.
  u32 num_fat;
  u32 first_dir;
  // Streams shorter than this are read from the mini stream in 64-byte pieces, and longer ones
  // from regular sectors.
  u32 mini_cutoff;
  u32 first_minifat;
  u32 num_minifat;
  u32 first_difat;
  u32 num_difat;
  // The first 109 table sector numbers; doc_load_fat appends those found in the extra index
  // sectors.
  u32 difat[DOC_HEADER_DIFAT];
};

// Every field is filled without validation; ss is 0 for any shift other than 9 or 12, and callers
// must reject that before dividing or multiplying by it.
static void doc_read_header(const u8 *b, doc_header *h) {
  h->shift = get_le16(b + 0x1E);
  h->ss = h->shift == 9 || h->shift == 12 ? 1U << h->shift : 0;
  h->mini_shift = get_le16(b + 0x20);
  h->dir_sectors = get_le32(b + 0x28);
  h->num_fat = get_le32(b + 0x2C);
  h->first_dir = get_le32(b + 0x30);
  h->mini_cutoff = get_le32(b + 0x38);
  h->first_minifat = get_le32(b + 0x3C);
  h->num_minifat = get_le32(b + 0x40);
  h->first_difat = get_le32(b + 0x44);
  h->num_difat = get_le32(b + 0x48);
  for (u32 i = 0; i < DOC_HEADER_DIFAT; i++) h->difat[i] = get_le32(b + 0x4C + 4 * i);
}

// Sector sizes other than 512 and 4096 are not plausible either: every size
// below is derived from the sector size.
static bool doc_header_plausible(const doc_header *h) {
  // The table may not need more sectors than the 109 header slots plus what the extra index
  // sectors add. With 512-byte sectors and no extra sectors, num_fat must be 1 to 109, and
  // num_difat x (ss - 1) cannot overflow since it is at most 50 x 4095.
  return h->ss != 0 && h->num_fat != 0 && h->num_difat <= DOC_MAX_DIFAT_SECTORS &&
         h->num_fat <= h->num_difat * (h->ss - 1) + DOC_HEADER_DIFAT;
}

// Entries of the allocation table: one per sector the table can describe.
static u64 doc_fat_entries(const doc_header *h) { return static_cast<u64>(h->num_fat) * h->ss / 4; }

// --- Stream names ----------------------------------------------------------

enum { DOC_ANY_ENTRY = 0, DOC_SECOND_ENTRY = 1 };

// Rows are tried in table order and the first match wins, so a row listed earlier takes
// precedence.
struct doc_name_row {
  const char *name;
  const char *extension;  // null: the summary-information stream
  int position;           // DOC_ANY_ENTRY or DOC_SECOND_ENTRY
  bool header;            // used by the header check
  bool rename;            // used by the rename
};

// Names are matched as prefixes, so "PowerPoint" also matches a longer name that begins with it.
// Rows with header false are used only by the rename.
static const doc_name_row doc_names[] = {
    {"Scene", "max", DOC_ANY_ENTRY, true, true},
    {"Workbook", "xls", DOC_ANY_ENTRY, true, true},
    {"StarDraw", "sda", DOC_ANY_ENTRY, true, true},
    {"StarCalc", "sdc", DOC_ANY_ENTRY, true, true},
    {"WksSSWorkBook", "xlr", DOC_ANY_ENTRY, true, true},
    {"ImagesStore", "albm", DOC_ANY_ENTRY, true, true},
    {"JNBVersion", "jnb", DOC_ANY_ENTRY, true, true},
    {"PowerPoint", "ppt", DOC_ANY_ENTRY, true, true},
    {"CONTENTS", "wps", DOC_ANY_ENTRY, true, true},
    {"__nameid_version1.0", "msg", DOC_ANY_ENTRY, true, true},
    {"Licom", "amb", DOC_ANY_ENTRY, true, true},
    {"SfxDocument", "sdw", DOC_ANY_ENTRY, true, true},
    {"VisioDocument", "vsd", DOC_ANY_ENTRY, true, true},
    {"swXmlContents", "sldprt", DOC_ANY_ENTRY, true, true},
    {"NativeContent_MAIN", "qpw", DOC_ANY_ENTRY, true, true},
    {"PageMaker", "p65", DOC_ANY_ENTRY, true, true},
    {"Dgn", "dgn", DOC_SECOND_ENTRY, true, true},
    {"doc.det", "psmodel", DOC_SECOND_ENTRY, false, true},
    {"\x05WilcomDesignInformationDDD", "emb", DOC_ANY_ENTRY, false, true},
    {"\x05SummaryInformation", nullptr, DOC_ANY_ENTRY, false, true},
};

// Whether the UTF-16LE text (a directory entry's name, a property string)
// starts with `name`; with `whole`, the text must also end there.
static bool doc_name_is(const u8 *entry, const char *name, bool whole) {
  // Each ASCII character must equal the low byte of a two-byte unit whose high byte is zero. The
  // longest name here, 27 characters, reads 54 bytes, well inside a 128-byte entry.
  const size_t length = strlen(name);
  for (size_t i = 0; i < length; i++) {
    if (entry[2 * i] != static_cast<u8>(name[i]) || entry[2 * i + 1] != 0) return false;
  }
  // With whole set, the next unit must be zero: "1" matches 31 00 00 00 but not 31 00 30 00.
  return !whole || (entry[2 * length] == 0 && entry[2 * length + 1] == 0);
}

// The first row of the table that names the entry at `index` of its sector,
// among the rows of the header check or of the rename.
static const doc_name_row *doc_name_lookup(const u8 *entry, u32 index, bool for_header) {
  for (const doc_name_row &row : doc_names) {
    // A DOC_SECOND_ENTRY row matches only at index 1, the second entry of its directory sector.
    if ((for_header ? row.header : row.rename) && (row.position == DOC_ANY_ENTRY || index == 1) &&
        doc_name_is(entry, row.name, false))
      return &row;
  }
  return nullptr;
}

// A zero byte at 0x42 marks the entry unused; the header scan and file_check_doc stop there, while
// doc_scan_dir skips it.
static bool doc_entry_used(const u8 *entry) { return entry[0x42] != 0; }

// Only the carve buffer is used: the directory chain is followed through the first table sector
// alone, as far as the buffer holds it.
const char *doc_guess_from_dir(const u8 *buffer, u32 size) {
  if (size < DOC_HEADER_SIZE) return nullptr;
  doc_header h;
  doc_read_header(buffer, &h);
  if (h.ss == 0) return nullptr;
  const u64 entries = doc_fat_entries(&h);
  // Sector n starts at (n + 1) x ss because the header fills the first sector-sized slot; with ss
  // 512 and difat[0] 3, the table is at 2048.
  const u64 fat_at = (static_cast<u64>(h.difat[0]) + 1) * h.ss;
  u64 usable = 0;
  // usable counts the table entries that are both inside the buffer and inside the table. With an
  // 8192-byte buffer and the table at 2048, there are 1536, unless the table is smaller. usable
  // stays 0 when the table starts past the buffer, and the loop then does not run.
  if (fat_at <= size) usable = entries <= (size - fat_at) / 4 ? entries : (size - fat_at) / 4;
  u32 sector = h.first_dir;
  // Bounding the steps by usable stops a chain that loops back on itself.
  for (u64 step = 0; step < usable && sector < usable && sector != DOC_END_OF_CHAIN; step++) {
    const u64 at = (static_cast<u64>(sector) + 1) * h.ss;
    // Only 512 bytes of a directory sector are needed, because just its first four 128-byte
    // entries are examined, even with 4096-byte sectors.
    if (at > size || DOC_HEADER_SIZE > size - at) break;
    bool workbook = false;
    int numbered = 0;
    for (u32 i = 0; i < 4; i++) {
      const u8 *entry = buffer + at + i * DOC_DIR_ENTRY;
      if (!doc_entry_used(entry)) break;
      // Entries named exactly "1" at index 1 and "2" at index 2 are counted rather than looked up.
      if ((i == 1 && doc_name_is(entry, "1", true)) || (i == 2 && doc_name_is(entry, "2", true))) {
        numbered++;
        continue;
      }
      const doc_name_row *row = doc_name_lookup(entry, i, true);
      if (row == nullptr) continue;
      // A workbook stream decides only when no other name of the sector does.
      if (strcmp(row->name, "Workbook") == 0)
        workbook = true;
      else
        return row->extension;
    }
    // The workbook result is used only after the whole sector was scanned without another match,
    // so a later name in the same sector wins over it.
    if (workbook) return "xls";
    // Both numbered entries must lie in the same directory sector.
    if (numbered == 2) return "db";
    // The table entry of the current sector gives the next directory sector; the read stays in the
    // buffer because sector < usable.
    sector = get_le32(buffer + fat_at + 4 * static_cast<u64>(sector));
  }
  return nullptr;
}

// --- Header check ------------------------------------------------------------

struct doc_marker {
  const char *text;
  const char *extension;
};

// These markers are searched as single-byte text anywhere in the buffer, in table order, and only
// when the directory gave no name; the first one found decides.
static const doc_marker doc_markers[] = {
    {"WordDocument", "doc"},
    {"StarDraw", "sda"},
    {"StarCalc", "sdc"},
    {"StarImpress", "sdd"},
    {"Worksheet", "xls"},
    {"Book", "xls"},
    {"Workbook", "xls"},
    {"Calc", "xls"},
    {"Power", "ppt"},
    {"AccessObjSiteData", "mdb"},
    {"Visio", "vsd"},
    {"SfxDocument", "sdw"},
    {"CPicPage", "fla"},
    {"Microsoft Publisher", "pub"},
    {"Microsoft Works Database", "wdb"},
    {"MSWorksDBDoc", "wdb"},
    {"MetaStock", "mws"},
};

static bool doc_has_text(const u8 *buffer, u32 size, const char *text) {
  return find_bytes(buffer, size, text, strlen(text)) >= 0;
}

void register_doc(kind_stats *stats) { sig_check_register(0, doc_magic, sizeof(doc_magic), header_check_doc, stats); }

int header_check_doc(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  // The whole 512-byte header must be in the buffer before any field is read.
  if (buffer_size < DOC_HEADER_SIZE || memcmp(buffer, doc_magic, sizeof(doc_magic)) != 0) return 0;
  doc_header h;
  doc_read_header(buffer, &h);
  // The two-byte field at 0x22 and the four-byte field at 0x24 must both be zero.
  if (get_le16(buffer + 0x22) != 0 || get_le32(buffer + 0x24) != 0) return 0;
  // The directory sector count must be 0, 1 or 4, and the mini-sector shift must be 6.
  if ((h.dir_sectors != 0 && h.dir_sectors != 1 && h.dir_sectors != 4) || h.mini_shift != 6 ||
      !doc_header_plausible(&h))
    return 0;
  file_recovery_reset(found);
  // The final check and the rename are set before the extension is chosen, so every accepted
  // header gets both.
  found->file_check = file_check_doc;
  found->rename = rename_doc;
  const char *ext = doc_guess_from_dir(buffer, buffer_size);
  if (ext != nullptr) {
    // An "sdw" result is refined by text: StarImpress is tried first, then StarDraw, then
    // StarCalc; if none is found, sdw is kept.
    if (strcmp(ext, "sdw") == 0) {
      if (doc_has_text(buffer, buffer_size, "StarImpress"))
        ext = "sdd";
      else if (doc_has_text(buffer, buffer_size, "StarDraw"))
        ext = "sda";
      else if (doc_has_text(buffer, buffer_size, "StarCalc"))
        ext = "sdc";
    }
    // A "wps" result becomes "pub" when the Publisher text appears anywhere in the buffer.
    if (strcmp(ext, "wps") == 0 && doc_has_text(buffer, buffer_size, "Microsoft Publisher")) ext = "pub";
    found->extension = ext;
    return 1;
  }
  // "doc" from file_kind_doc stays when no marker is found.
  found->extension = file_kind_doc.extension;
  for (const doc_marker &marker : doc_markers) {
    if (doc_has_text(buffer, buffer_size, marker.text)) {
      found->extension = marker.extension;
      break;
    }
  }
  return 1;
}

// --- Reading the carved file -------------------------------------------------

static bool doc_read_at(FILE *file, u64 offset, void *out, u32 length) {
  // A seek failure or a short read both give false, so callers never use a partly filled buffer.
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && fread(out, 1, length, file) == length;
}

static bool doc_read_sector(FILE *file, const doc_header *h, u32 sector, void *out) {
  // Like doc_guess_from_dir, sector n is read at (n + 1) x ss: with 4096-byte sectors, sector 0
  // starts at 4096.
  return doc_read_at(file, (static_cast<u64>(sector) + 1) * h->ss, out, h->ss);
}

// The allocation table, E = numFAT x ss / 4 entries, or null. `file_size`
// bounds it: a table larger than the file cannot be real.
static u32 *doc_load_fat(FILE *file, const doc_header *h, u64 file_size) {
  // 128 entries for a 512-byte sector, 1024 for a 4096-byte one.
  const u32 per_sector = h->ss / 4;
  // A table whose sectors alone would take more bytes than the file holds is refused before
  // anything is allocated.
  if (static_cast<u64>(h->num_fat) * h->ss > file_size) return nullptr;
  // Each extra index sector gives all but its last entry, which links to the next one: with
  // 512-byte sectors and num_difat 2, capacity is 109 + 2 x 127 = 363.
  const u64 capacity = DOC_HEADER_DIFAT + static_cast<u64>(h->num_difat) * (per_sector - 1);
  if (h->num_fat > capacity) return nullptr;
  u32 *difat = static_cast<u32 *>(alloc_or_die(capacity * 4));
  // The header's 109 entries come first, and the extra sectors' entries follow from index 109.
  memcpy(difat, h->difat, sizeof(h->difat));
  u8 *sector = static_cast<u8 *>(alloc_or_die(h->ss));
  bool ok = true;
  u32 next = h->first_difat;
  // The walk stops after num_difat sectors or at a free or end-of-chain marker.
  for (u32 i = 0; i < h->num_difat && next != DOC_FREE && next != DOC_END_OF_CHAIN; i++) {
    if (!doc_read_sector(file, h, next, sector)) {
      ok = false;
      break;
    }
    for (u32 j = 0; j < per_sector - 1; j++)
      difat[DOC_HEADER_DIFAT + static_cast<u64>(i) * (per_sector - 1) + j] = get_le32(sector + 4 * j);
    // The last four bytes of an index sector name the next index sector.
    next = get_le32(sector + 4 * (per_sector - 1));
  }
  u32 *fat = nullptr;
  if (ok) {
    // The table holds num_fat x ss / 4 entries, the count doc_fat_entries gives.
    fat = static_cast<u32 *>(alloc_or_die(static_cast<u64>(h->num_fat) * h->ss));
    for (u32 i = 0; i < h->num_fat; i++) {
      // If any table sector cannot be read, the whole table is discarded.
      if (!doc_read_sector(file, h, difat[i], sector)) {
        free(fat);
        fat = nullptr;
        break;
      }
      for (u32 j = 0; j < per_sector; j++) fat[static_cast<u64>(i) * per_sector + j] = get_le32(sector + 4 * j);
    }
  }
  // The scratch buffers are freed on every path; the caller owns the returned table and must free
  // it.
  free(sector);
  free(difat);
  return fat;
}

// The sectors of a chain from `first`, `size` bytes rounded up to whole
// sectors, or null.
static u8 *doc_read_chain(FILE *file, const doc_header *h, const u32 *fat, u64 entries, u32 first, u64 size) {
  // The size is rounded up to whole sectors: 1000 bytes with 512-byte sectors reads 2 sectors
  // (1024 bytes). A size of 0 gives null.
  const u64 sectors = (size + h->ss - 1) / h->ss;
  if (sectors == 0) return nullptr;
  u8 *out = static_cast<u8 *>(alloc_or_die(sectors * h->ss));
  u32 sector = first;
  for (u64 i = 0; i < sectors; i++) {
    // Each sector must be a valid table index and readable; otherwise the partial result is freed.
    if (sector >= entries || !doc_read_sector(file, h, sector, out + i * h->ss)) {
      free(out);
      return nullptr;
    }
    // No end-of-chain test is made here; the read count comes from size, and an end marker fails
    // the bounds check on the next step.
    sector = fat[sector];
  }
  return out;
}

// The length of the output; the stream's position is kept.
static u64 doc_file_length(FILE *file) {
  // The position is saved and restored, so later reads are not disturbed by the seek to the end.
  const off_t position = ftello(file);
  if (position < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t length = ftello(file);
  if (fseeko(file, position, SEEK_SET) != 0 || length < 0) return 0;
  return static_cast<u64>(length);
}

// The size is derived from the allocation table: the highest used sector of the last table sector,
// plus the header slot.
void file_check_doc(file_recovery *rec) {
  const u64 carved = rec->file_size;
  // The size is cleared first, so every early return leaves it at 0.
  rec->file_size = 0;
  u8 head[DOC_HEADER_SIZE];
  if (!doc_read_at(rec->handle, 0, head, sizeof(head))) return;
  doc_header h;
  doc_read_header(head, &h);
  if (!doc_header_plausible(&h)) return;
  // The carved length bounds the table, so a table larger than what was carved is refused.
  u32 *fat = doc_load_fat(rec->handle, &h, carved);
  if (fat == nullptr) return;
  const u64 entries = doc_fat_entries(&h);
  // lowest lies just past the first entry of the last table sector, so free entries are counted
  // only inside that sector: with num_fat 2 and ss 512, it is 129 of 256 entries.
  const u64 lowest = static_cast<u64>(h.num_fat - 1) * (h.ss / 4) + 1;
  u64 free_tail = 0;
  // Free entries are counted backwards from the last entry down to lowest, stopping at the first
  // used one.
  for (u64 i = entries; i-- > lowest && fat[i] == DOC_FREE;) free_tail++;
  // The +1 adds the header slot. With num_fat 1, ss 512 and entries 10 to 127 free, free_tail is
  // 118 and size is (128 - 118 + 1) x 512 = 5632.
  const u64 size = (entries - free_tail + 1) * h.ss;
  // The carved data must hold at least the derived size.
  bool ok = carved >= size;
  u8 *sector_bytes = static_cast<u8 *>(alloc_or_die(h.ss));
  u32 sector = h.first_dir;
  // The directory walk is bounded by entries steps, so a looping chain ends.
  for (u64 step = 0; ok && step < entries && sector != DOC_END_OF_CHAIN; step++) {
    if (sector >= entries || !doc_read_sector(rec->handle, &h, sector, sector_bytes)) {
      ok = false;
      break;
    }
    for (u32 i = 0; i < h.ss / DOC_DIR_ENTRY; i++) {
      const u8 *entry = sector_bytes + i * DOC_DIR_ENTRY;
      if (!doc_entry_used(entry)) break;
      const u32 first = get_le32(entry + 0x74);
      const u32 length = get_le32(entry + 0x78);
      // A used entry whose start sector is beyond the table or whose length exceeds the derived
      // size fails the file; entries with a zero start or zero length are not tested.
      if (first != 0 && length != 0 && (first > entries || length > size)) {
        ok = false;
        break;
      }
    }
    // Indexing is in range because sector < entries was checked above.
    sector = fat[sector];
  }
  free(sector_bytes);
  free(fat);
  // Only a fully checked file gets the derived size; otherwise it stays 0.
  if (ok) rec->file_size = size;
}

// --- Summary information -------------------------------------------------------

static const char *doc_ext_from_app_name(u32 length, const u8 *text) {
  // Names are compared as single-byte prefixes, and each min_length equals its name's length, so
  // memcmp reads no further than the string length checked.
  struct app {
    const char *name;
    u32 min_length;
    const char *extension;
  };
  // Table order matters: "Microsoft Word" is tried before "Microsoft Office Word", and both give
  // doc.
  static const app apps[] = {
      {"MicroStation", 12, "dgn"},         {"Microsoft Word", 14, "doc"},        {"Microsoft Excel", 15, "xls"},
      {"Microsoft PowerPoint", 20, "ppt"}, {"Microsoft Office Word", 21, "doc"},
  };
  for (const app &a : apps) {
    if (length >= a.min_length && memcmp(text, a.name, strlen(a.name)) == 0) return a.extension;
  }
  return nullptr;
}

static const char *doc_ext_from_app_name_utf16(u32 length, const u8 *text) {
  static const char name[] = "Delcam PowerSHAPE";
  // The name is compared as UTF-16. length counts characters and must be at least 18, the size of
  // the name including its terminator.
  return length >= sizeof(name) && doc_name_is(text, name, false) ? "psmodel" : nullptr;
}

void doc_parse_summary(const u8 *stream, u32 size, const char **extension, char **title, time_t *time) {
  const u64 n = size;
  // The stream must start with the bytes FE FF; the section offset is then read at 44.
  if (n < DOC_SUMMARY_MIN || stream[0] != 0xFE || stream[1] != 0xFF) return;
  const u64 section = get_le32(stream + 44);
  // The section must leave room for its size and count fields, 8 bytes.
  if (section > n || 8 > n - section) return;
  const u64 count = get_le32(stream + section + 4);
  // The count is capped so that every id and offset pair lies in the stream: with n 512 and
  // section 48, at most 57 pairs.
  if (count > (n - section - 8) / 8) return;
  for (u64 i = 0; i < count; i++) {
    const u8 *pair = stream + section + 8 + 8 * i;
    const u32 id = get_le32(pair);
    // Value offsets are relative to the section's start.
    const u64 value = section + get_le32(pair + 4);
    // A value must leave more than its four-byte type inside the stream, or parsing stops.
    if (value + 4 >= n) return;
    const u32 type = get_le32(stream + value);
    // Id 13 with type 64 is a count of 100 ns units since 1601, divided down to seconds.
    // 116444736010000000 gives 11644473601 seconds, and so a time of 1; a time at or before 1970
    // leaves *time unchanged.
    if (type == 64 && id == 13) {
      if (12 > n - value) return;
      const u64 seconds = get_le64(stream + value + 4) / 10000000;
      if (seconds > DOC_FILETIME_EPOCH) *time = static_cast<time_t>(seconds - DOC_FILETIME_EPOCH);
      continue;
    }
    // Id 18 as a byte string (30) or a UTF-16 string (31) decides the extension; id 2 as a byte
    // string gives the title, but only the first one found.
    const bool app_name = id == 18 && (type == 30 || type == 31);
    const bool first_title = id == 2 && type == 30 && *title == nullptr;
    if (!app_name && !first_title) continue;
    if (8 > n - value) return;
    const u64 length = get_le32(stream + value + 4);
    // For type 31 the length counts two-byte characters, so the byte count doubles.
    const u64 bytes = type == 31 ? 2 * length : length;
    if (bytes > n - value - 8) return;
    const u8 *text = stream + value + 8;
    if (id == 18) {
      *extension = type == 30 ? doc_ext_from_app_name(static_cast<u32>(length), text)
                              : doc_ext_from_app_name_utf16(static_cast<u32>(length), text);
    } else {
      *title = static_cast<char *>(alloc_or_die(length + 1));
      memcpy(*title, text, length);
      (*title)[length] = '\0';
    }
  }
}

// Where the mini stream lies: the root entry's first sector and size.
struct doc_mini_stream {
  // The root entry's first sector, in regular sectors.
  u32 first;
  // The mini stream's byte length, from the root entry's size field.
  u64 size;
};

// The summary-information stream of `length` bytes from `first`, parsed into
// the rename's extension, title and time. A stream that cannot be read
// leaves them as they are.
static void doc_read_summary(FILE *file, const doc_header *h, const u32 *fat, u64 entries, u64 file_sectors,
                             const doc_mini_stream *mini, u32 first, u64 length, const char **extension, char **title,
                             time_t *time) {
  // Streams outside 48 bytes to 1 MiB are ignored.
  if (length < DOC_SUMMARY_MIN || length > DOC_SUMMARY_MAX) return;
  u8 *stream = nullptr;
  // Streams at or above the cutoff lie in regular sectors; shorter ones lie in 64-byte pieces of
  // the mini stream.
  if (length >= h->mini_cutoff) {
    stream = doc_read_chain(file, h, fat, entries, first, length);
  } else {
    // A mini table and a mini stream under 1 MiB are both required.
    if (h->num_minifat == 0 || mini->size == 0 || mini->size >= DOC_SUMMARY_MAX) return;
    // The mini table needs no more sectors than a mini stream below the
    // summary limit can use, nor more than the file holds.
    const u64 needed = (DOC_SUMMARY_MAX / DOC_MINI_SECTOR * 4 + h->ss - 1) / h->ss;
    // limit is the smallest of the declared mini table length, the file's sector count and the
    // count needed.
    u64 limit = h->num_minifat < file_sectors ? h->num_minifat : file_sectors;
    if (limit > needed) limit = needed;
    if (limit == 0) return;
    u8 *minifat = static_cast<u8 *>(alloc_or_die(limit * h->ss));
    u64 got = 0;
    // The mini table is gathered through the allocation table, stopping at limit or at a sector
    // outside the table; got counts the sectors read.
    for (u32 sector = h->first_minifat; got < limit && sector < entries; got++) {
      if (!doc_read_sector(file, h, sector, minifat + got * h->ss)) {
        free(minifat);
        return;
      }
      sector = fat[sector];
    }
    // Only entries from the sectors actually read are usable as piece indexes.
    const u64 minifat_entries = got * h->ss / 4;
    u8 *ministream = doc_read_chain(file, h, fat, entries, mini->first, mini->size);
    if (ministream != nullptr) {
      // The count is rounded up: a 100-byte stream takes 2 pieces.
      const u64 pieces = (length + DOC_MINI_SECTOR - 1) / DOC_MINI_SECTOR;
      stream = static_cast<u8 *>(alloc_or_die(pieces * DOC_MINI_SECTOR));
      u32 piece = first;
      for (u64 i = 0; i < pieces; i++) {
        // A piece index past the mini table read so far abandons the stream.
        if (piece >= minifat_entries) {
          free(stream);
          stream = nullptr;
          break;
        }
        const u64 at = static_cast<u64>(piece) * DOC_MINI_SECTOR;
        // A piece is copied only if all 64 bytes lie within the mini stream's recorded size.
        if (at <= mini->size && DOC_MINI_SECTOR <= mini->size - at)
          memcpy(stream + i * DOC_MINI_SECTOR, ministream + at, DOC_MINI_SECTOR);
        // The mini table gives the next piece of the stream.
        piece = get_le32(minifat + 4 * static_cast<u64>(piece));
      }
      free(ministream);
    }
    free(minifat);
  }
  if (stream == nullptr) return;
  // The stream is parsed with its declared length, not the rounded buffer size.
  doc_parse_summary(stream, static_cast<u32>(length), extension, title, time);
  free(stream);
}

// --- Rename ------------------------------------------------------------------------

// Walks the directory: the extension of the last stream name that tells one,
// and the summary information.
static bool doc_scan_dir(FILE *file, const doc_header *h, const u32 *fat, u64 file_size, const char **extension,
                         char **title, time_t *time) {
  // The walk works on the written file, not the carve buffer, and collects the extension, title
  // and time.
  const u64 entries = doc_fat_entries(h);
  // file_sectors caps how much mini table doc_read_summary reads.
  const u64 file_sectors = file_size / h->ss;
  u8 *sector_bytes = static_cast<u8 *>(alloc_or_die(h->ss));
  // The mini stream's location comes from the first entry of the first directory sector, the root
  // entry.
  doc_mini_stream mini = {0, 0};
  bool ok = true;
  u32 sector = h->first_dir;
  // At most entries sectors are visited, so a looping chain ends.
  for (u64 done = 0; sector < entries && sector != DOC_END_OF_CHAIN && done < entries; done++) {
    if (!doc_read_sector(file, h, sector, sector_bytes)) {
      ok = false;
      break;
    }
    for (u32 i = 0; i < h->ss / DOC_DIR_ENTRY; i++) {
      const u8 *entry = sector_bytes + i * DOC_DIR_ENTRY;
      // The root entry is read before the used test, so the mini stream is known before any
      // summary entry needs it.
      if (done == 0 && i == 0) {
        mini.first = get_le32(entry + 0x74);
        mini.size = get_le32(entry + 0x78);
      }
      // Unused entries are skipped without ending the scan of the sector.
      if (!doc_entry_used(entry)) continue;
      const doc_name_row *row = doc_name_lookup(entry, i, false);
      if (row == nullptr) continue;
      // Each match overwrites the extension, so the last one found wins, and a summary read later
      // can overwrite it again.
      if (row->extension != nullptr) {
        *extension = row->extension;
        continue;
      }
      // The summary entry's own first sector and length locate its stream.
      doc_read_summary(file, h, fat, entries, file_sectors, &mini, get_le32(entry + 0x74), get_le32(entry + 0x78),
                       extension, title, time);
    }
    // sector < entries holds here by the loop condition.
    sector = fat[sector];
  }
  free(sector_bytes);
  // ok turns false only when a directory sector cannot be read.
  return ok;
}

// The rename reads back the written file and passes an extension and a title to
// rename_from_content.
void rename_doc(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 head[DOC_HEADER_SIZE];
  doc_header h;
  if (!doc_read_at(file, 0, head, sizeof(head))) {
    fclose(file);
    return;
  }
  doc_read_header(head, &h);
  if (!doc_header_plausible(&h)) {
    fclose(file);
    return;
  }
  const char *extension = nullptr;
  char *title = nullptr;
  time_t time = 0;
  // With 4096-byte sectors no directory is read: one directory sector gives max, any other count
  // gives qbb.
  if (h.shift == 12) {
    fclose(file);
    extension = h.dir_sectors == 1 ? "max" : "qbb";
  } else {
    // The written file's length bounds the table, as the carved length does in file_check_doc.
    const u64 file_size = doc_file_length(file);
    u32 *fat = doc_load_fat(file, &h, file_size);
    const bool ok = fat != nullptr && doc_scan_dir(file, &h, fat, file_size, &extension, &title, &time);
    free(fat);
    fclose(file);
    // On failure nothing is renamed or dated, and any title found is freed.
    if (!ok) {
      free(title);
      return;
    }
  }
  // The date is applied only when the summary gave a time other than 0 or -1, and the same value
  // is passed for both times.
  if (time != 0 && time != static_cast<time_t>(-1)) set_file_date(path, time, time);
  // The title becomes the name content from offset 0; the extension may be null.
  if (title != nullptr)
    rename_from_content(path, reinterpret_cast<const u8 *>(title), static_cast<int>(strlen(title)), 0, extension, 1);
  else
    rename_from_content(path, nullptr, 0, 0, extension, 1);
  free(title);
}

const file_kind file_kind_doc = {
    "doc",
    "Microsoft Office Document (doc/xls/ppt/vsd/...), 3ds Max, MetaStock, Wilcom ES",
    0,
    FILE_KIND_DEFAULT_MAX_SIZE,
    1,
    1,
    register_doc,
};
