// RIFF containers (wav, avi, cdr, mid, ani, ...): named by their form type
// and sized by their RIFF header; an AVI is followed over its OpenDML
// "AVIX" chunks, or over the frame chunks some recorders write after an
// empty movie list, and its nested lists are checked when it is closed.
#include "carver/formats/riff.h"

#include <cstring>

#include "engine/common/byte_order.h"

static const u8 riff_sig[4] = {'R', 'I', 'F', 'F'};
// "LIST", size 4, "movi": a movie list with nothing in it.
static const u8 riff_empty_movie_list[12] = {'L', 'I', 'S', 'T', 0x04, 0x00, 0x00, 0x00, 'm', 'o', 'v', 'i'};

enum { RIFF_MAX_LIST_DEPTH = 5 };

void register_riff(kind_stats *stats) { sig_check_register(0, riff_sig, sizeof(riff_sig), header_check_riff, stats); }

struct riff_form_name {
  const char *form;
  u32 length;
  const char *extension;
};

static const riff_form_name riff_form_names[] = {
    {"CDDA", 4, "cda"}, {"CDR", 3, "cdr"},      {"cdr6", 4, "cdr"}, {"RMP3", 4, "wav"},
    {"WAVE", 4, "wav"}, {"RMID", 4, "mid"},     {"IDF LIST", 8, "idf"}, {"ACON", 4, "ani"},
};

static const char *riff_extension_of_form(const u8 *buffer, u32 buffer_size) {
  for (const riff_form_name &f : riff_form_names)
    if (f.length <= buffer_size - 8 && memcmp(buffer + 8, f.form, f.length) == 0) return f.extension;
  return "avi";
}

int header_check_riff(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (buffer_size < 16 || memcmp(buffer, riff_sig, sizeof(riff_sig)) != 0) return 0;
  const u64 declared = static_cast<u64>(get_le32(buffer + 4)) + 8;
  file_recovery_reset(found);
  found->file_check = file_check_calc_size;
  found->data_check = data_check_calc_size;
  found->calculated_file_size = declared;
  if (memcmp(buffer + 8, "NUND", 4) == 0) {
    found->extension = "cpr";
    found->calculated_file_size = static_cast<u64>(get_be32(buffer + 4)) + 12;
  } else if (memcmp(buffer + 8, "AVI ", 4) == 0) {
    found->extension = "avi";
    // A chunk shorter than the 12 bytes of the movie list cannot end with it.
    if (declared >= sizeof(riff_empty_movie_list) && declared + 4 < buffer_size &&
        memcmp(buffer + declared - sizeof(riff_empty_movie_list), riff_empty_movie_list,
               sizeof(riff_empty_movie_list)) == 0 &&
        buffer[declared + 2] == 'd' && buffer[declared + 3] == 'b') {
      found->data_check = data_check_avi_stream;
    } else {
      found->data_check = data_check_riff_avix;
      found->file_check = file_check_riff;
    }
  } else {
    found->extension = riff_extension_of_form(buffer, buffer_size);
  }
  return 1;
}

int data_check_riff_avix(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 12 < rec->file_size + half) {
    const u8 *chunk = buffer + (rec->calculated_file_size + half - rec->file_size);
    if (memcmp(chunk, riff_sig, 4) != 0 || memcmp(chunk + 8, "AVIX", 4) != 0) return 2;
    rec->calculated_file_size += static_cast<u64>(get_le32(chunk + 4)) + 8;
  }
  return 1;
}

int data_check_avi_stream(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u64 half = buffer_size / 2;
  while (rec->calculated_file_size + half >= rec->file_size && rec->calculated_file_size + 8 < rec->file_size + half) {
    const u8 *chunk = buffer + (rec->calculated_file_size + half - rec->file_size);
    if (chunk[2] != 'd' || chunk[3] != 'b') return 2;
    rec->calculated_file_size += static_cast<u64>(get_le32(chunk + 4)) + 8;
  }
  return 1;
}

static bool riff_read_chunk_header(FILE *handle, u64 at, u8 header[12]) {
  return fseeko(handle, static_cast<off_t>(at), SEEK_SET) == 0 && fread(header, 1, 12, handle) == 12;
}

void riff_check_list(file_recovery *rec, u32 depth, u64 start, u64 end) {
  if (depth > RIFF_MAX_LIST_DEPTH) return;
  // Every step moves at least 8 bytes on, and a read past the file fails.
  for (u64 q = start; q < end;) {
    u8 header[12];
    if (!riff_read_chunk_header(rec->handle, q, header)) {
      rec->offset_error = q;
      return;
    }
    const u64 size = get_le32(header + 4);
    if (memcmp(header, "LIST", 4) == 0) {
      riff_check_list(rec, depth + 1, q + 12, q + size + 7);
      if (rec->offset_error != 0) return;
    }
    q += size + 8;
    if ((q & 1) != 0) q++;
  }
}

void file_check_riff(file_recovery *rec) {
  const u64 carved = rec->file_size;
  rec->file_size = 0;
  rec->offset_error = 0;
  rec->offset_ok = 0;
  if (rec->handle == nullptr) return;
  for (u64 p = 0;;) {
    // The last chunk may end exactly where the carved data ends.
    if (p > 0 && p == carved) {
      rec->file_size = p;
      return;
    }
    u8 header[12];
    if (fseeko(rec->handle, static_cast<off_t>(p), SEEK_SET) != 0) return;
    const size_t got = fread(header, 1, sizeof(header), rec->handle);
    if (p < carved && (got < 4 || memcmp(header, riff_sig, 4) != 0)) {
      rec->offset_error = p;
      rec->file_size = p;
      return;
    }
    if (got != sizeof(header)) return;
    const u64 size = get_le32(header + 4);
    riff_check_list(rec, 1, p + 12, p + size + 7);
    if (rec->offset_error != 0) return;
    p += size + 8;
  }
}

const file_kind file_kind_riff = {
    "riff", "RIFF audio/video: wav, cdr, avi", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_riff,
};
