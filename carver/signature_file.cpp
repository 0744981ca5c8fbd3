// The custom signature file: user-made file kinds, one signature a line (an
// extension, an offset and the bytes expected there), registered under row 0
// with one shared header check at the start of every carving run.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carver/carver.h"
#include "engine/common/support.h"

// Head of the signatures read from the signature file, newest first, because custom_sig_add puts
// each new one at the front; custom_sig_free empties it.
custom_sig *custom_sig_list = nullptr;

enum : u32 {
  // 104857600 bytes is 100 MiB; register_custom does not read a larger signature file at all.
  CUSTOM_SIG_MAX_FILE_SIZE = 104857600,
  // Extensions end up in file names: letters and digits only, and short.
  CUSTOM_SIG_MAX_EXTENSION = 16,
};

// Frees every node with its extension and bytes and leaves the list null, so register_custom can
// call it before each parse without keeping the previous run's signatures.
void custom_sig_free(void) {
  while (custom_sig_list != nullptr) {
    custom_sig *sig = custom_sig_list;
    custom_sig_list = sig->next;
    free(sig->extension);
    free(sig->bytes);
    free(sig);
  }
}

// The node takes over both heap buffers, which custom_sig_free frees; it goes to the front, so a
// signature from a later line is checked before earlier ones.
void custom_sig_add(char *extension, u32 offset, u8 *bytes, u32 length) {
  custom_sig *sig = static_cast<custom_sig *>(alloc_or_die(sizeof(custom_sig)));
  sig->extension = extension;
  sig->bytes = bytes;
  sig->length = length;
  sig->offset = offset;
  sig->next = custom_sig_list;
  custom_sig_list = sig;
}

// One check serves every signature: it returns 1 with the extension of the first listed signature
// whose bytes match at its offset, else 0 with found untouched.
int header_check_custom(const u8 *buffer, u32 buffer_size, u32, const file_recovery *,
                        file_recovery *found) {
  for (const custom_sig *sig = custom_sig_list; sig != nullptr; sig = sig->next) {
    // The offset is tested first so buffer_size - offset cannot wrap: with a 512-byte buffer,
    // offset 510 and length 4 are skipped since 4 exceeds the 2 bytes left.
    if (sig->offset > buffer_size || sig->length > buffer_size - sig->offset) continue;
    if (memcmp(buffer + sig->offset, sig->bytes, sig->length) != 0) continue;
    file_recovery_reset(found);
    found->extension = sig->extension;
    return 1;
  }
  return 0;
}

static FILE *open_logged(const std::string &path) {
  FILE *file = fopen(path.c_str(), "rb");
  if (file != nullptr) log_message(LVL_INFO, "Open signature file %s\n", path.c_str());
  return file;
}

FILE *custom_sig_open_file(void) {
  // HOMEPATH is asked only when USERPROFILE is unset; the first file that opens wins, and the
  // working directory's copy is tried last.
  const char *profile = getenv("USERPROFILE");
  if (profile == nullptr) profile = getenv("HOMEPATH");
  if (profile != nullptr) {
    if (FILE *file = open_logged(std::string(profile) + "/quarnelo.sig")) return file;
  }
  if (const char *home = getenv("HOME")) {
    if (FILE *file = open_logged(std::string(home) + "/.quarnelo.sig")) return file;
  }
  return open_logged("quarnelo.sig");
}

// The same six characters as isspace in the C locale, with no locale lookup.
static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads hex after a 0x or 0X prefix, else decimal digits, and returns the first unread character;
// with no digits the value is 0 and, for decimal, the pointer does not move, so "0x1F'" gives 31
// and stops at the quote.
const char *custom_sig_parse_number(const char *text, u32 *value) {
  u32 result = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    for (int digit; (digit = hex_value(*text)) >= 0; text++) result = result * 16 + static_cast<u32>(digit);
  } else {
    for (; *text >= '0' && *text <= '9'; text++) result = result * 10 + static_cast<u32>(*text - '0');
  }
  *value = result;
  return text;
}

// Only b, n, t, r and 0 map to control bytes; any other character stands for itself, so \\, \' and
// \" give a backslash and the quotes.
static u8 escaped(char c) {
  switch (c) {
    case 'b': return 8;
    case 'n': return 10;
    case 't': return 9;
    case 'r': return 13;
    case '0': return 0;
    default: return static_cast<u8>(c);
  }
}

struct byte_buffer {
  u8 *data;
  u32 size;
  u32 used;
};

// Doubles the capacity when full (512, 1024, ...), so size must start above 0.
static void push_byte(byte_buffer *buf, u8 byte) {
  if (buf->used == buf->size) {
    u8 *bigger = static_cast<u8 *>(alloc_or_die(static_cast<size_t>(buf->size) * 2));
    memcpy(bigger, buf->data, buf->used);
    free(buf->data);
    buf->data = bigger;
    buf->size *= 2;
  }
  buf->data[buf->used++] = byte;
}

// Reads one character of a quoted item, escapes included, and returns the
// position after it; null at the end of the text.
static const char *read_quoted_char(const char *p, byte_buffer *buf) {
  const bool escape = *p == '\\';
  if (escape) p++;
  // A backslash just before the terminator also counts as the end of the text.
  if (*p == '\0') return nullptr;
  push_byte(buf, escape ? escaped(*p) : static_cast<u8>(*p));
  return p + 1;
}

// Reads the byte items of one line up to its LF or the end of the text;
// returns where it stopped, or null with *failed_at set on a syntax error.
static const char *parse_bytes(const char *p, byte_buffer *buf, const char **failed_at) {
  while (*p != '\0' && *p != '\n') {
    if (is_space(*p) || *p == ',') {
      p++;
    } else if (*p == '\'') {
      const char *item = p;
      const char *next = read_quoted_char(p + 1, buf);
      if (next == nullptr) return *failed_at = p + strlen(p), nullptr;
      // A single-quoted item holds exactly one character: 'ab' fails at its opening quote.
      if (*next != '\'') return *failed_at = item, nullptr;
      p = next + 1;
    } else if (*p == '"') {
      p++;
      // Only a quote or the terminator ends a string, so a line break inside one is taken as a
      // byte.
      while (*p != '"') {
        const char *next = read_quoted_char(p, buf);
        if (next == nullptr) return *failed_at = p + strlen(p), nullptr;
        p = next;
      }
      p++;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      p += 2;
      // Digits are taken in pairs: 0x123 gives 0x12, then the lone 3 is a syntax error.
      while (hex_value(p[0]) >= 0 && hex_value(p[1]) >= 0) {
        push_byte(buf, static_cast<u8>(hex_value(p[0]) * 16 + hex_value(p[1])));
        p += 2;
      }
    } else {
      return *failed_at = p, nullptr;
    }
  }
  return p;
}

// Accepts 1 to 16 ASCII letters or digits: "jpg" passes, "tar.gz" fails on the dot.
static bool extension_is_safe(const char *start, const char *end) {
  if (end == start || end - start > CUSTOM_SIG_MAX_EXTENSION) return false;
  for (const char *c = start; c < end; c++) {
    const bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
    if (!letter && !(*c >= '0' && *c <= '9')) return false;
  }
  return true;
}

// Returns where parsing stopped: the terminator once every line is read, else the text it could
// not read; signatures from earlier lines stay registered either way.
const char *custom_sig_parse(kind_stats *stats, const char *text) {
  const char *p = text;
  byte_buffer buf = {static_cast<u8 *>(alloc_or_die(512)), 512, 0};
  const char *stop = nullptr;
  while (stop == nullptr) {
    if (*p == '\0') {
      stop = p;
      break;
    }
    if (*p == '#') {
      while (*p != '\0' && *p != '\n') p++;
      if (*p == '\n') p++;
      continue;
    }
    // A blank line separates nothing: skip it rather than read the next
    // line's extension as this line's offset.
    const char *q = p;
    while (*q == ' ' || *q == '\t' || *q == '\r') q++;
    if (*q == '\n') {
      p = q + 1;
      continue;
    }
    if (*q == '\0') {
      stop = q;
      break;
    }
    q = p;
    while (*q != '\0' && !is_space(*q)) q++;
    if (*q == '\0') {
      stop = q;
      break;
    }
    if (!extension_is_safe(p, q)) {
      stop = p;
      break;
    }
    const char *ext_start = p;
    const size_t ext_len = static_cast<size_t>(q - p);
    p = q;
    while (is_space(*p)) p++;
    u32 offset = 0;
    // Without a number the offset is 0 and the byte items follow at once; a line "zip 0x504B"
    // takes 0x504B as its offset and, having no bytes, registers nothing.
    p = custom_sig_parse_number(p, &offset);
    buf.used = 0;
    const char *failed_at = nullptr;
    p = parse_bytes(p, &buf, &failed_at);
    if (p == nullptr) {
      stop = failed_at;
      break;
    }
    if (*p == '\n') p++;
    // A line with no bytes is passed over without ending the parse.
    if (buf.used == 0) continue;
    char *extension = static_cast<char *>(alloc_or_die(ext_len + 1));
    memcpy(extension, ext_start, ext_len);
    u8 *bytes = static_cast<u8 *>(alloc_or_die(buf.used));
    memcpy(bytes, buf.data, buf.used);
    log_message(LVL_INFO, "register a signature for %s\n", extension);
    // The check is registered once per signature, at its offset with its bytes, and the list node
    // lets header_check_custom give the matched extension.
    sig_check_register(offset, bytes, buf.used, header_check_custom, stats);
    custom_sig_add(extension, offset, bytes, buf.used);
  }
  free(buf.data);
  return stop;
}

void register_custom(kind_stats *stats) {
  custom_sig_free();
  FILE *file = custom_sig_open_file();
  if (file == nullptr) return;
  struct stat st;
  // A negative size is refused before the cast to size_t.
  if (fstat(fileno(file), &st) != 0 || st.st_size < 0 || st.st_size > CUSTOM_SIG_MAX_FILE_SIZE) {
    fclose(file);
    return;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char *text = static_cast<char *>(alloc_or_die(size + 1));
  const size_t got = fread(text, 1, size, file);
  fclose(file);
  // After a short read nothing is parsed and no signature is registered.
  if (got == size) {
    text[size] = '\0';
    const char *stop = custom_sig_parse(stats, text);
    // The warning shows the rest of the text from where parsing stopped.
    if (*stop != '\0') log_message(LVL_WARNING, "Can't parse signature: %s\n", stop);
  }
  free(text);
}

const file_kind file_kind_custom = {
    "", "Own custom signatures", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_custom,
};
