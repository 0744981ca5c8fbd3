// Engine support: zero-filled allocation, the levelled diagnostic log, hex
// dumps, the message screen, partition lines, size and name texts, the
// intrusive circular list with its merge sort, CRC-32 and the number prompt.
#include "engine/common/support.h"

#include <unistd.h>

#include <array>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "engine/common/partition_list.h"

// Null means logging is off; log_message then writes nothing and returns 0.
FILE *log_file = nullptr;
// Only levels whose bits are set here are written; log_set_mask changes it.
int log_mask = 0x3fe;
// A sticky error flag, set by a failed write or close and returned by log_close; nothing here
// clears it.
int log_error = 0;

// screen_printf appends to line screen_line_count. A count of SCREEN_LINES + 1 marks that the full
// screen has already been reported.
char screen_buffer[SCREEN_LINES][SCREEN_LINE_SIZE];
int screen_line_count = 0;

// The shared output of part_line: each call overwrites the text returned by the call before it.
static char part_line_buffer[200];

void *alloc_or_die(size_t size) {
  // A zero-byte request is fatal, just like a failed one. The log is closed so that it gets
  // flushed, then the process exits with 1, so the function never returns null.
  if (size == 0) {
    log_message(LVL_CRITICAL, "Try to allocate 0 byte of memory\n");
    log_close();
    exit(1);
  }
  // calloc zero-fills, and part_node_new and disk_list_insert rely on that for their null links.
  void *block = calloc(1, size);
  if (block == nullptr) {
    log_message(LVL_CRITICAL, "\nCan't allocate %lu bytes of memory.\n", static_cast<unsigned long>(size));
    log_close();
    exit(1);
  }
  return block;
}

char *dup_text(const char *text) {
  if (text == nullptr)
    return nullptr;
  // The size includes the NUL, so one memcpy copies the terminator too.
  const size_t size = strlen(text) + 1;
  char *copy = static_cast<char *>(alloc_or_die(size));
  memcpy(copy, text, size);
  return copy;
}

/* Log */

int log_message(int level, const char *format, ...) {
  // A message is written when any of its level bits is in the mask.
  if ((level & log_mask) == 0 || log_file == nullptr)
    return 0;
  va_list ap;
  va_start(ap, format);
  const int result = vfprintf(log_file, format, ap);
  va_end(ap);
  // A negative vfprintf result marks the log as failed and is returned as it is.
  if (result < 0)
    log_error = 1;
  return result;
}

// Returns the old mask so that a caller can restore it.
int log_set_mask(int mask) {
  const int old = log_mask;
  log_mask = mask;
  return old;
}

void log_flush(void) {
  if (log_file != nullptr)
    fflush(log_file);
}

// Returns log_error, which also reports write failures from earlier log_message calls.
int log_close(void) {
  if (log_file != nullptr) {
    if (fclose(log_file) != 0)
      log_error = 1;
    log_file = nullptr;
  }
  return log_error;
}

void log_text(const char *text) { log_message(LVL_INFO, "%s", text); }

// Any open log is closed first. The new stream is later closed by log_close, so the caller hands
// over ownership of it.
void log_attach(FILE *stream) {
  log_close();
  log_file = stream;
}

// Opens `filename` in the user's folder (USERPROFILE, else HOMEPATH, else HOME)
// for appending and makes it the log. Returns 0 on success, -1 on failure.
int log_open(const char *filename) {
  if (filename == nullptr || filename[0] == '\0')
    return -1;
  const char *folder = getenv("USERPROFILE");
  if (folder == nullptr)
    folder = getenv("HOMEPATH");
  if (folder == nullptr)
    folder = getenv("HOME");
  char path[PATH_MAX];
  int n;
  if (folder != nullptr && folder[0] != '\0')
    n = snprintf(path, sizeof(path), "%s/%s", folder, filename);
  else
    n = snprintf(path, sizeof(path), "%s", filename);
  // snprintf reports the length it needed; a path that did not fit is refused rather than opened
  // in shortened form.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
    return -1;
  // Append mode keeps the logs of earlier runs.
  FILE *stream = fopen(path, "a");
  if (stream == nullptr)
    return -1;
  log_attach(stream);
  return 0;
}

/* Dumps */

// One dump row of `width` bytes from `line`: hex slots with a blank after
// every fourth, two blanks, then character slots; `pad` fills slots past the end.
static void dump_row(const u8 *bytes, unsigned int line, unsigned int length, unsigned int width, const char *pad) {
  for (unsigned int i = 0; i < width; i++) {
    if (i < length - line)
      log_message(LVL_INFO, "%02x", bytes[line + i]);
    else
      log_message(LVL_INFO, "  ");
    // A blank after every fourth hex slot groups the bytes in fours.
    if (i % 4 == 3)
      log_message(LVL_INFO, " ");
  }
  log_message(LVL_INFO, "  ");
  for (unsigned int i = 0; i < width; i++) {
    // Printable ASCII is shown as it is, and any other byte as '.'.
    if (i >= length - line)
      log_message(LVL_INFO, "%s", pad);
    else if (bytes[line + i] >= 0x20 && bytes[line + i] <= 0x7e)
      log_message(LVL_INFO, "%c", bytes[line + i]);
    else
      log_message(LVL_INFO, ".");
  }
}

void dump_hex(const void *buffer, unsigned int length) {
  // Returns early so that no per-byte log calls are made when the log is off or INFO is masked.
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return;
  for (unsigned int line = 0; line < length; line += 16) {
    // Each row starts with its byte offset in at least four hex digits.
    log_message(LVL_INFO, "%04X ", line);
    dump_row(static_cast<const u8 *>(buffer), line, length, 16, "  ");
    log_message(LVL_INFO, "\n");
  }
}

void dump_hex_compare(const void *first, const void *second, unsigned int length) {
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return;
  // Rows of 8 bytes let both buffers, which share one length, sit side by side.
  for (unsigned int line = 0; line < length; line += 8) {
    log_message(LVL_INFO, "%04X ", line);
    dump_row(static_cast<const u8 *>(first), line, length, 8, " ");
    log_message(LVL_INFO, "  ");
    dump_row(static_cast<const u8 *>(second), line, length, 8, " ");
    log_message(LVL_INFO, "\n");
  }
}

/* Sizes and texts */

void size_to_text(u64 size, char *out) {
  // The quotients are printed as 32-bit values, as the texts always were.
  const size_t room = 27;
  // Each unit starts at ten of the binary unit below it, so numbers keep at least two digits.
  // Example: 15000 bytes gives "15 KB / 14 KiB". `out` needs room for 27 bytes.
  if (size < 10ULL * 1024)
    snprintf(out, room, "%u B", static_cast<u32>(size));
  else if (size < 10ULL * 1024 * 1024)
    snprintf(out, room, "%u KB / %u KiB", static_cast<u32>(size / 1000), static_cast<u32>(size / 1024));
  else if (size < 10ULL * 1024 * 1024 * 1024)
    snprintf(out, room, "%u MB / %u MiB", static_cast<u32>(size / 1000000), static_cast<u32>(size / (1024 * 1024)));
  else if (size < 10ULL * 1024 * 1024 * 1024 * 1024)
    snprintf(out, room, "%u GB / %u GiB", static_cast<u32>(size / 1000000000),
             static_cast<u32>(size / (1024ULL * 1024 * 1024)));
  else
    snprintf(out, room, "%u TB / %u TiB", static_cast<u32>(size / 1000000000000ULL),
             static_cast<u32>(size / (1024ULL * 1024 * 1024 * 1024)));
}

void copy_text_field(char *dst, const char *src, unsigned int n) {
  // Copies at most n characters, stopping at a NUL, and always ends dst with a NUL, so dst needs n
  // + 1 bytes.
  unsigned int i = 0;
  for (; i < n && src[i] != '\0'; i++)
    dst[i] = src[i];
  dst[i] = '\0';
}

void copy_text_field_trim(char *dst, const char *src, unsigned int n) {
  copy_text_field(dst, src, n);
  // Only trailing blanks are cut, as found in padded fixed-width name fields.
  size_t len = strlen(dst);
  while (len > 0 && dst[len - 1] == ' ')
    dst[--len] = '\0';
}

void copy_uuid16(u8 *dst, const u8 *src) { memcpy(dst, src, 16); }

u32 next_pow2(u32 n) {
  u32 result = 1;
  // Gives the smallest power of two not below n, capped at 0x80000000. For example, 5 gives 8, 0
  // and 1 give 1, and anything above the cap gives the cap.
  while (result < n && result < 0x80000000U)
    result <<= 1;
  return result;
}

unsigned int bit_length(u32 n) {
  // Gives the position of the highest set bit: 0 gives 0 and 5 gives 3.
  unsigned int bits = 0;
  for (; n != 0; n >>= 1)
    bits++;
  return bits;
}

char mode_type_letter(unsigned int mode) {
  // The top four bits hold the file type in the POSIX st_mode layout; unknown types show as '?'.
  switch (mode & 0xF000) {
    case 0x6000:
      return 'b';
    case 0x2000:
      return 'c';
    case 0x4000:
      return 'd';
    case 0x8000:
      return '-';
    case 0x1000:
      return 'p';
    case 0xA000:
      return 'l';
    case 0xC000:
      return 's';
    default:
      return '?';
  }
}

void mode_to_text(unsigned int mode, char *out) {
  static const char letters[] = "rwxrwxrwx";
  out[0] = mode_type_letter(mode);
  // Bits 0x100 down to 0x001 map to rwxrwxrwx in order, so 0100755 gives "-rwxr-xr-x". `out` needs
  // 11 bytes.
  for (unsigned int i = 0; i < 9; i++)
    out[1 + i] = (mode & (0x100U >> i)) ? letters[i] : '-';
  // The set-user-ID, set-group-ID and sticky bits replace the x slot of owner, group and others. A
  // capital letter shows the bit without the execute bit.
  if (mode & 0x800)
    out[3] = out[3] == 'x' ? 's' : 'S';
  if (mode & 0x400)
    out[6] = out[6] == 'x' ? 's' : 'S';
  if (mode & 0x200)
    out[9] = out[9] == 'x' ? 't' : 'T';
  out[10] = '\0';
}

/* Lists */

void list_init(list_link *head) {
  // An empty list is a head linked to itself.
  head->next = head;
  head->prev = head;
}

void list_join(list_link *prev, list_link *next) {
  next->prev = prev;
  prev->next = next;
}

// Inserts just before the head, which is the end of the circular list.
void list_add_tail(list_link *item, list_link *head) {
  list_link *last = head->prev;
  item->next = head;
  item->prev = last;
  last->next = item;
  head->prev = item;
}

// The item's own links are left on the poison values rather than on live items, so it must be
// added again before any list walk reaches it.
void list_unlink(list_link *link) {
  list_join(link->prev, link->next);
  link->next = LIST_POISON1;
  link->prev = LIST_POISON2;
}

int list_is_empty(const list_link *head) { return head->next == head; }

// Merges two null-terminated chains linked by `next`; `older` wins ties.
static list_link *merge_chains(list_link *older, list_link *newer, int (*compare)(list_link *a, list_link *b)) {
  // `start` is a dummy head on the stack; only its next is used, to return the merged chain.
  list_link start;
  list_link *tail = &start;
  while (older != nullptr && newer != nullptr) {
    // Ties take from `older`, which keeps the sort stable.
    if (compare(older, newer) > 0) {
      tail->next = newer;
      newer = newer->next;
    } else {
      tail->next = older;
      older = older->next;
    }
    tail = tail->next;
  }
  tail->next = older != nullptr ? older : newer;
  return start.next;
}

// Last merge: also rebuilds the `prev` links and closes the circle at `head`.
static void merge_final(list_link *head, list_link *older, list_link *newer,
                        int (*compare)(list_link *a, list_link *b)) {
  // Builds from the real head and sets prev on each node as it is linked.
  list_link *tail = head;
  while (older != nullptr && newer != nullptr) {
    list_link *taken;
    if (compare(older, newer) > 0) {
      taken = newer;
      newer = newer->next;
    } else {
      taken = older;
      older = older->next;
    }
    tail->next = taken;
    taken->prev = tail;
    tail = taken;
  }
  for (list_link *rest = older != nullptr ? older : newer; rest != nullptr; rest = rest->next) {
    tail->next = rest;
    rest->prev = tail;
    tail = rest;
  }
  // Closes the circle in both directions.
  tail->next = head;
  head->prev = tail;
}

void list_merge_sort(list_link *head, int (*compare)(list_link *a, list_link *b)) {
  enum { MAX_BINS = 21 };
  if (list_is_empty(head))
    return;
  // bins[k] holds a sorted chain of 2^k items, later items in lower bins.
  list_link *bins[MAX_BINS] = {};
  int top = 0;
  // Opens the circle so the walk and the merges can stop at a null next; merge_final closes it
  // again.
  head->prev->next = nullptr;
  list_link *item = head->next;
  while (item != nullptr) {
    list_link *chain = item;
    item = item->next;
    chain->next = nullptr;
    int bin = 0;
    // Works like a binary counter: an item carries into higher bins while they are full. With 5
    // items, the walk ends with item 5 in bin 0, items 1-4 in bin 2, and top at 2.
    for (; bins[bin] != nullptr; bin++) {
      chain = merge_chains(bins[bin], chain, compare);
      bins[bin] = nullptr;
    }
    if (bin > top) {
      // The last bin stays free; only lists of millions of items lose balance.
      if (bin == MAX_BINS - 1)
        bin--;
      top = bin;
    }
    bins[bin] = chain;
  }
  list_link *merged = nullptr;
  // Merges the lower bins, which hold later items, each as the newer chain. The result is then
  // merged after bins[top], and the prev links are rebuilt.
  for (int bin = 0; bin < top; bin++) {
    if (bins[bin] != nullptr)
      merged = merged == nullptr ? bins[bin] : merge_chains(bins[bin], merged, compare);
  }
  merge_final(head, bins[top], merged, compare);
}

/* Checksums and names */

// The reflected CRC-32 table, made by the compiler: a table filled on first
// use would race when two threads checksum at once.
static constexpr std::array<u32, 256> make_crc32_table() {
  std::array<u32, 256> table{};
  for (u32 i = 0; i < 256; i++) {
    u32 value = i;
    // Each entry is its byte value put through eight reflected CRC-32 shift steps.
    for (int bit = 0; bit < 8; bit++)
      value = (value & 1) ? (value >> 1) ^ 0xEDB88320U : value >> 1;
    table[i] = value;
  }
  return table;
}

static constexpr std::array<u32, 256> CRC32_TABLE = make_crc32_table();
// Checks two entries of the table at compile time.
static_assert(CRC32_TABLE[1] == 0x77073096U && CRC32_TABLE[255] == 0x2D02EF8DU);

u32 crc32_update(const void *buffer, unsigned int length, u32 crc) {
  const std::array<u32, 256> &table = CRC32_TABLE;
  const u8 *bytes = static_cast<const u8 *>(buffer);
  // Applies no initial value or final inversion of its own. A caller can feed a buffer in pieces
  // by passing each result back as crc.
  for (unsigned int i = 0; i < length; i++)
    crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

/* Number prompt */

u64 ask_number(char **cursor, u64 def, u64 min, u64 max, const char *prompt_format, ...) {
  // A null cursor means there are no scripted answers, so the default is taken without logging.
  if (*cursor == nullptr)
    return def;
  // Answers are comma-separated, and leading commas are skipped, including the one left by the
  // previous call. With "12,40" the first call returns 12 and leaves the cursor at ",40".
  while (**cursor == ',')
    (*cursor)++;
  // Text that is not a number parses as 0 and is then checked like any other value.
  const u64 value = static_cast<u32>(strtoll(*cursor, nullptr, 10));
  while (**cursor != ',' && **cursor != '\0')
    (*cursor)++;
  // min == max turns off the range check.
  if (min == max || (value >= min && value <= max))
    return value;
  // An out-of-range answer logs the formatted prompt, the range and an error, then the default is
  // returned.
  char prompt[200];
  va_list ap;
  va_start(ap, prompt_format);
  vsnprintf(prompt, sizeof(prompt), prompt_format, ap);
  va_end(ap);
  log_message(LVL_ERROR, "%s", prompt);
  if (min != max)
    log_message(LVL_ERROR, "(%llu-%llu) :", static_cast<unsigned long long>(min), static_cast<unsigned long long>(max));
  log_message(LVL_ERROR, "Invalid value\n");
  return def;
}

/* Message screen */

int screen_printf(const char *format, ...) {
  // Formatting into one line-sized buffer limits a single call to SCREEN_LINE_SIZE - 1 characters.
  char scratch[SCREEN_LINE_SIZE] = {};
  va_list ap;
  va_start(ap, format);
  vsnprintf(scratch, sizeof(scratch), format, ap);
  va_end(ap);
  const char *text = scratch;
  while (*text != '\0' && screen_line_count < SCREEN_LINES) {
    char *line = screen_buffer[screen_line_count];
    const size_t used = strlen(line);
    // The room left on the current line, not counting its NUL.
    size_t room = SCREEN_LINE_SIZE - 1 - used;
    const char *newline = strchr(text, '\n');
    // A line end within the room stops the copy there. Text beyond the room, up to the line end,
    // is dropped.
    if (newline != nullptr && static_cast<size_t>(newline - text) < room)
      room = newline - text;
    const size_t take = strnlen(text, room);
    memcpy(line + used, text, take);
    line[used + take] = '\0';
    // Text without a line end stays on the current line, and the next call appends to it.
    if (newline == nullptr)
      break;
    screen_line_count++;
    // The next line is emptied so that appends start from its beginning.
    if (screen_line_count < SCREEN_LINES)
      screen_buffer[screen_line_count][0] = '\0';
    text = newline + 1;
  }
  // Reaching the last line logs the warning once. The count then passes SCREEN_LINES, so the
  // warning is not repeated and no later call writes.
  if (screen_line_count == SCREEN_LINES) {
    log_message(LVL_WARNING, "Buffer can't store more than %d lines.\n", SCREEN_LINES);
    screen_line_count = SCREEN_LINES + 1;
  }
  return 0;
}

void screen_clear(void) {
  screen_line_count = 0;
  // Zeroing every line lets screen_printf append with strlen from an empty line.
  memset(screen_buffer, 0, sizeof(screen_buffer));
}

// Number of lines that hold finished text: the line being filled counts once
// it is not empty.
static int screen_finished_lines(void) {
  if (screen_line_count >= SCREEN_LINES)
    return SCREEN_LINES;
  if (screen_buffer[screen_line_count][0] != '\0')
    return screen_line_count + 1;
  return screen_line_count;
}

void screen_to_log(void) {
  const int lines = screen_finished_lines();
  for (int i = 0; i < lines; i++)
    log_message(LVL_INFO, "%s\n", screen_buffer[i]);
}

void screen_to_stdout(void) {
  const int lines = screen_finished_lines();
  for (int i = 0; i < lines; i++) {
    // Each finished line goes both to standard output and to the log.
    printf("%s\n", screen_buffer[i]);
    log_message(LVL_INFO, "%s\n", screen_buffer[i]);
  }
}

/* Partition line */

// Appends to part_line_buffer as far as its 199 characters allow.
__attribute__((format(printf, 1, 2))) static void part_line_append(const char *format, ...) {
  const size_t used = strlen(part_line_buffer);
  // Once the buffer is full, further pieces are dropped.
  if (used >= sizeof(part_line_buffer) - 1)
    return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(part_line_buffer + used, sizeof(part_line_buffer) - used, format, ap);
  va_end(ap);
}

static char status_letter(u32 status) {
  switch (status) {
    case STATUS_DELETED:
      return 'D';
    case STATUS_PRIM:
      return 'P';
    case STATUS_PRIM_BOOT:
      return '*';
    case STATUS_LOG:
      return 'L';
    case STATUS_EXT:
      return 'E';
    case STATUS_EXT_IN_EXT:
      return 'X';
    default:
      // An unknown status shows as a blank.
      return ' ';
  }
}

const char *part_line(int flags, const disk_handle *disk, const partition_rec *partition) {
  part_line_buffer[0] = '\0';
  const scheme_desc *scheme = partition->scheme;
  // A record without a scheme yields an empty line.
  if (scheme == nullptr) {
    log_message(LVL_ERROR, "BUG: No arch for a partition\n");
    return part_line_buffer;
  }
  // Flag bit 1 adds the order column; an order of 255 or a STATUS_EXT_IN_EXT record shows blanks
  // there.
  if (flags & 1) {
    if (partition->status == STATUS_EXT_IN_EXT || partition->order == 255)
      part_line_append("   ");
    else
      part_line_append("%2u ", partition->order);
  }
  char letter = ' ';
  if (flags & 2) {
    letter = status_letter(partition->status);
    // With both flags set, a deleted partition without an order gets no letter.
    if ((flags & 1) && partition->order == 255 && partition->status == STATUS_DELETED)
      letter = ' ';
  }
  part_line_append("%c", letter);
  // The type comes from the scheme's name function, else from its numeric type in hex, else
  // "Unknown". Each form is padded to the same width so the columns line up.
  const char *type_text = scheme->type_name != nullptr ? scheme->type_name(partition) : nullptr;
  if (type_text != nullptr)
    part_line_append(" %-20s ", type_text);
  else if (scheme->get_type != nullptr)
    part_line_append(" Sys=%02X               ", scheme->get_type(partition));
  else
    part_line_append(" Unknown              ");
  // The offset of the partition's last byte, so the end addresses name the last sector used.
  const u64 last = partition->part_offset + partition->part_size - 1;
  // Sector units show the first and last sector indexes; otherwise both ends are shown as
  // cylinder/head/sector.
  if (disk->unit == UNIT_SECTOR) {
    part_line_append(" %10llu %10llu ", static_cast<unsigned long long>(partition->part_offset / disk->sector_size),
                     static_cast<unsigned long long>(last / disk->sector_size));
  } else {
    chs_position start;
    chs_position end;
    offset_to_chs(disk, partition->part_offset, &start);
    offset_to_chs(disk, last, &end);
    part_line_append("%5u %3u %2u %5u %3u %2u ", start.cylinder, start.head, start.sector, end.cylinder, end.head,
                     end.sector);
  }
  // The size column is given in sectors.
  part_line_append("%10llu", static_cast<unsigned long long>(partition->part_size / disk->sector_size));
  if (partition->partition_name[0] != '\0')
    part_line_append(" [%s]", partition->partition_name);
  if (partition->volume_name[0] != '\0')
    part_line_append(" [%s]", partition->volume_name);
  return part_line_buffer;
}

void screen_part_line(int flags, const disk_handle *disk, const partition_rec *partition) {
  screen_printf("%s\n", part_line(flags, disk, partition));
}

void log_partition_size(const disk_handle *disk, const partition_rec *partition) {
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return;
  // Flags 3 show both the order column and the status letter.
  log_message(LVL_INFO, "%s", part_line(3, disk, partition));
  // The info text, together with the size as text, goes on an indented second line.
  if (partition->info_text[0] != '\0') {
    char size_text[32];
    size_to_text(partition->part_size, size_text);
    log_message(LVL_INFO, "\n     %s, %s", partition->info_text, size_text);
  }
  log_message(LVL_INFO, "\n");
}

void log_chs(const disk_handle *disk, u32 sector) {
  if (log_file == nullptr || (log_mask & LVL_INFO) == 0)
    return;
  const u32 sectors = disk->geom.sectors_per_head;
  const u32 heads = disk->geom.heads_per_cylinder;
  // The inverse of chs_to_sector, shown as cylinder/head/sector. With 255 heads and 63 sectors,
  // sector 16065 shows as 1/0/1.
  log_message(LVL_INFO, "%lu/%lu/%lu", static_cast<unsigned long>(sector / sectors / heads),
              static_cast<unsigned long>((sector / sectors) % heads), static_cast<unsigned long>(sector % sectors + 1));
}

/* Formatted output */

int console_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // A plain pass-through to vprintf that returns its count or its negative result.
  const int result = vprintf(format, ap);
  va_end(ap);
  return result;
}

