// Routines shared by the recognisers: the size checks, the backward footer
// search in a carved output file, the line-end step after a footer, and the
// renaming of a kept file from text found in it.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "carver/carver.h"
#include "engine/common/support.h"

int data_check_calc_size(const u8 *, u32, file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size) return 1;
  rec->file_size = rec->calculated_file_size;
  return 2;
}

void file_check_calc_size(file_recovery *rec) {
  if (rec->file_size < rec->calculated_file_size)
    rec->file_size = 0;
  else
    rec->file_size = rec->calculated_file_size;
}

void file_check_cap_size(file_recovery *rec) {
  if (rec->file_size > rec->calculated_file_size) rec->file_size = rec->calculated_file_size;
}

enum { RSEARCH_PIECE = 4096 };

static bool bytes_equal(const u8 *data, const u8 *needle, u32 length, bool nocase) {
  if (!nocase) return memcmp(data, needle, length) == 0;
  for (u32 i = 0; i < length; i++)
    if (tolower(data[i]) != needle[i]) return false;
  return true;
}

static u64 rsearch(FILE *handle, u64 end, const u8 *needle, u32 length, bool nocase) {
  if (handle == nullptr || length == 0 || length >= RSEARCH_PIECE) return 0;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(RSEARCH_PIECE + length - 1));
  // Bytes kept behind the piece: the start of the piece read before, so that
  // an occurrence crossing into it is found. None behind the first piece,
  // since an occurrence must end before `end`.
  u32 tail = 0;
  u64 found = 0;
  while (end > 0) {
    u32 n = static_cast<u32>(end % RSEARCH_PIECE);
    if (n == 0) n = RSEARCH_PIECE;
    end -= n;
    if (fseeko(handle, static_cast<off_t>(end), SEEK_SET) != 0) break;
    if (fread(buffer, 1, n, handle) != n) break;
    const u32 avail = n + tail;
    // Compared exactly, only the places of the needle's first byte are
    // tried, found by the library's own search from the back.
    for (u32 i = n; i > 0;) {
      if (nocase) {
        i--;
      } else {
        const void *first = memrchr(buffer, needle[0], i);
        if (first == nullptr) break;
        i = static_cast<u32>(static_cast<const u8 *>(first) - buffer);
      }
      if (length <= avail - i && bytes_equal(buffer + i, needle, length, nocase)) {
        found = end + i;
        break;
      }
    }
    if (found != 0) break;
    tail = avail < length - 1 ? avail : length - 1;
    memmove(buffer + RSEARCH_PIECE, buffer, tail);
  }
  free(buffer);
  return found;
}

u64 file_rsearch(FILE *handle, u64 end, const u8 *needle, u32 length) {
  return rsearch(handle, end, needle, length, false);
}

u64 file_rsearch_nocase(FILE *handle, u64 end, const u8 *needle, u32 length) {
  return rsearch(handle, end, needle, length, true);
}

static void search_footer(file_recovery *rec, const u8 *footer, u32 length, u32 extra, bool nocase) {
  if (length == 0 || rec->file_size <= extra) return;
  rec->file_size = rsearch(rec->handle, rec->file_size - extra, footer, length, nocase);
  if (rec->file_size != 0) rec->file_size += length + extra;
}

void file_search_footer(file_recovery *rec, const u8 *footer, u32 length, u32 extra) {
  search_footer(rec, footer, length, extra, false);
}

void file_search_footer_nocase(file_recovery *rec, const u8 *footer, u32 length, u32 extra) {
  search_footer(rec, footer, length, extra, true);
}

void footer_skip_newline(file_recovery *rec, u32 allowed) {
  u8 bytes[2];
  if (rec->handle == nullptr || fseeko(rec->handle, static_cast<off_t>(rec->file_size), SEEK_SET) != 0)
    return;
  const size_t got = fread(bytes, 1, 2, rec->handle);
  if ((allowed & 1) != 0 && got >= 1 && bytes[0] == '\n')
    rec->file_size += 1;
  else if ((allowed & 2) != 0 && got >= 2 && bytes[0] == '\r' && bytes[1] == '\n')
    rec->file_size += 2;
  else if ((allowed & 4) != 0 && got >= 1 && bytes[0] == '\r')
    rec->file_size += 1;
}

// Renames without replacing a file that is already there: a kept file must
// never silently take the place of another.
static bool rename_new(const char *from, const char *to) {
  struct stat st;
  if (lstat(to, &st) == 0) return false;
  return rename(from, to) == 0;
}

static void rename_with_text(const char *path, const u8 *text, int text_end, int start, int step,
                             const char *new_ext, int keep_ext) {
  if (text_end < 0) return;
  const size_t path_len = strlen(path);
  const char *slash = strrchr(path, '/');
  const size_t name_at = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
  // The present extension is the one of the file name, never a dot of a folder.
  const char *dot = strrchr(path + name_at, '.');
  const char *base_dot = strchr(path + name_at, '.');
  const size_t insert_at = base_dot != nullptr ? static_cast<size_t>(base_dot - path) : path_len;
  const bool with_text = text != nullptr && start >= 0 && start < text_end;
  const size_t text_room = with_text ? static_cast<size_t>(text_end - start) + 1 : 0;
  const size_t ext_room = new_ext != nullptr ? strlen(new_ext) + 1 : (dot != nullptr ? strlen(dot) : 0);
  char *name = static_cast<char *>(alloc_or_die(insert_at + text_room + ext_room + 1));
  memcpy(name, path, insert_at);
  for (int attempt = 0; attempt < 2; attempt++) {
    size_t len = insert_at;
    if (attempt == 0 && with_text) {
      name[len++] = '_';
      unsigned good = 0, bad = 0;
      for (int i = start; i < text_end && text[i] != 0; i += step) {
        const u8 c = text[i];
        if (c == '/' || c == '*' || c == ':' || c == '\\' || c <= ' ' || c >= 0x7f) {
          name[len++] = '_';
          bad++;
        } else {
          name[len++] = static_cast<char>(c);
          good++;
        }
      }
      if (good <= bad)
        len = insert_at;
      else
        while (len > insert_at && name[len - 1] == '_') len--;
    }
    name[len] = '\0';
    if (new_ext != nullptr) {
      name[len++] = '.';
      strcpy(name + len, new_ext);
    } else if (keep_ext > 0 && dot != nullptr) {
      strcpy(name + len, dot);
    }
    if (rename_new(path, name) || !with_text) break;
  }
  free(name);
}

void rename_from_content(const char *path, const u8 *text, int text_end, int start,
                         const char *new_ext, int keep_ext) {
  rename_with_text(path, text, text_end, start, 1, new_ext, keep_ext);
}

void rename_from_content_utf16(const char *path, const u8 *text, int text_end, int start,
                               const char *new_ext, int keep_ext) {
  rename_with_text(path, text, text_end, start, 2, new_ext, keep_ext);
}
