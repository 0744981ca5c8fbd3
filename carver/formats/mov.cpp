// QuickTime movies and the ISO media files built of the same atoms (mp4,
// m4a/m4b, 3gp, 3g2, JPEG 2000): named by the brands of their "ftyp" atom
// and followed atom by atom to their end.
#include "carver/formats/mov.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/support.h"

enum { MOV_ATOM_TYPE_COUNT = 16 };

// Atom types that may start a file (registered at offset 4).
static const u8 mov_start_types[MOV_ATOM_TYPE_COUNT][4] = {
    {'c', 'm', 'o', 'v'}, {'c', 'm', 'v', 'd'}, {'d', 'c', 'o', 'm'}, {'f', 'r', 'e', 'e'},
    {'f', 't', 'y', 'p'}, {'j', 'p', '2', 'h'}, {'m', 'd', 'a', 't'}, {'m', 'd', 'i', 'a'},
    {'m', 'o', 'o', 'v'}, {'P', 'I', 'C', 'T'}, {'p', 'n', 'o', 't'}, {'s', 'k', 'i', 'p'},
    {'s', 't', 'b', 'l'}, {'t', 'r', 'a', 'k'}, {'w', 'i', 'd', 'e'}, {'j', 'P', ' ', ' '},
};

// Atom types that continue a file.
static const u8 mov_next_types[MOV_ATOM_TYPE_COUNT][4] = {
    {'c', 'm', 'o', 'v'}, {'c', 'm', 'v', 'd'}, {'d', 'c', 'o', 'm'}, {'f', 'r', 'e', 'e'},
    {'f', 't', 'y', 'p'}, {'j', 'p', '2', 'h'}, {'m', 'd', 'a', 't'}, {'m', 'd', 'i', 'a'},
    {'m', 'o', 'o', 'v'}, {'P', 'I', 'C', 'T'}, {'p', 'n', 'o', 't'}, {'s', 'k', 'i', 'p'},
    {'s', 't', 'b', 'l'}, {'t', 'r', 'a', 'k'}, {'u', 'u', 'i', 'd'}, {'w', 'i', 'd', 'e'},
};

struct mov_brand {
  const char *brand;
  const char *extension;
};

// Tested in this order over the whole ftyp payload.
static const mov_brand mov_brands[] = {
    {"isom", "mp4"}, {"mp41", "mp4"}, {"mp42", "mp4"}, {"mmp4", "mp4"}, {"M4B", "mp4"}, {"M4P", "mp4"},
    {"M4A", "acc"},  {"3gp", "3gp"},  {"3g2", "3g2"},  {"jp2", "jp2"},  {"qt", "mov"},
};

static const u64 MOV_SMALL_ATOM_MAX = 256;
static const u64 MOV_MOOV_MAX = 16777216;
static const u64 MOV_POSITION_LIMIT = 1ULL << 32;

void register_mov(kind_stats *stats) {
  for (const u8 *type : mov_start_types) sig_check_register(4, type, 4, header_check_mov, stats);
}

long mov_find_bytes(const u8 *area, u64 area_length, const u8 *pattern, u64 pattern_length) {
  if (pattern_length == 0) return 0;
  if (area_length < pattern_length) return -1;
  for (u64 i = 0; i <= area_length - pattern_length; i++)
    if (area[i] == pattern[0] && memcmp(area + i, pattern, pattern_length) == 0) return static_cast<long>(i);
  return -1;
}

static bool mov_type_is(const u8 *type, const char *text) { return memcmp(type, text, 4) == 0; }

// Size of the atom at `atom`, of which `available` bytes are readable; 0 when
// invalid or when its extended size is not readable.
static u64 mov_atom_size(const u8 *atom, u64 available) {
  const u32 size = get_be32(atom);
  if (size == 1) {
    if (available < 16) return 0;
    const u64 large = get_be64(atom + 8);
    return large < 16 ? 0 : large;
  }
  return size <= 7 ? 0 : size;
}

int header_check_mov(const u8 *buffer, u32 buffer_size, u32, const file_recovery *current, file_recovery *found) {
  if (buffer_size <= 8) return 0;
  // Inside a movie, the next atom of that movie is no new file unless it
  // starts a new one with its file type.
  if (current->stats != nullptr && current->stats->kind == &file_kind_mov &&
      current->calculated_file_size == current->file_size && !mov_type_is(buffer + 4, "ftyp"))
    return 0;
  const char *extension = nullptr;
  bool rename = false;
  u64 next = 0;
  for (u64 pos = 0; extension == nullptr; pos = next) {
    if (pos >= MOV_POSITION_LIMIT || pos >= buffer_size - 8) return 0;
    const u64 size = mov_atom_size(buffer + pos, buffer_size - pos);
    if (size == 0 || size > UINT64_MAX - pos) return 0;
    next = pos + size;
    const u8 *type = buffer + pos + 4;
    if (mov_type_is(type, "pnot") || mov_type_is(type, "wide")) {
      if (size > MOV_SMALL_ATOM_MAX) return 0;
      extension = "mov";
    } else if (mov_type_is(type, "moov")) {
      if (size > MOV_MOOV_MAX) return 0;
      extension = "mov";
      rename = true;
    } else if (mov_type_is(type, "ftyp")) {
      const u64 in_buffer = buffer_size - pos;
      const u64 area_length = (size < in_buffer ? size : in_buffer) - 8;
      for (const mov_brand &b : mov_brands) {
        if (mov_find_bytes(buffer + pos + 8, area_length, reinterpret_cast<const u8 *>(b.brand), strlen(b.brand)) >=
            0) {
          extension = b.extension;
          rename = strcmp(b.brand, "qt") == 0;
          break;
        }
      }
    } else if (mov_type_is(type, "mdat")) {
      extension = "mov";
    }
  }
  file_recovery_reset(found);
  found->extension = extension;
  found->calculated_file_size = next;
  found->data_check = data_check_mov;
  found->file_check = file_check_calc_size;
  if (rename) found->rename = rename_mov;
  return 1;
}

static bool mov_is_next_type(const u8 *type) {
  for (const u8 *known : mov_next_types)
    if (memcmp(type, known, 4) == 0) return true;
  return false;
}

int data_check_mov(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 8 < rec->file_size + half) {
    const u64 j = rec->calculated_file_size + half - rec->file_size;
    const u8 *atom = buffer + j;
    // An extended size not yet wholly in the window is read in the next call.
    if (get_be32(atom) == 1 && buffer_size - j < 16) return 1;
    const u64 size = mov_atom_size(atom, buffer_size - j);
    if (size == 0) return 2;
    if (!mov_is_next_type(atom + 4)) {
      if (atom[4] != 0 || atom[5] != 0 || atom[6] != 0 || atom[7] != 0)
        log_message(LVL_WARNING, "file_mov: unknown atom 0x%02x%02x%02x%02x at %llu\n", atom[4], atom[5], atom[6],
                    atom[7], static_cast<unsigned long long>(rec->calculated_file_size));
      return 2;
    }
    if (size > UINT64_MAX - rec->calculated_file_size) return 2;
    rec->calculated_file_size += size;
  }
  return 1;
}

void rename_mov(const char *path) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return;
  u8 text[512];
  const size_t got = fread(text, 1, sizeof(text), file);
  fclose(file);
  if (got != sizeof(text)) return;
  text[8] = '\0';
  rename_from_content(path, text, sizeof(text), 4, nullptr, 1);
}

const file_kind file_kind_mov = {
    "mov", "mov/mp4/3gp/3g2/jp2", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_mov,
};
