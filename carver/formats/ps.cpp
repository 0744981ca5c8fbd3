// PostScript documents: a PostScript file ends after its "%%EOF" comment
// and the line end behind it; an Encapsulated PostScript file (marked on its
// first line) has no end search, since it is often embedded in other files.
#include "carver/formats/recognisers.h"

static const u8 ps_magic[11] = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-'};
static const u8 ps_eof[5] = {'%', '%', 'E', 'O', 'F'};

enum : u32 {
  PS_EPSF_FIRST = 11,
  PS_EPSF_LAST = 19,
  PS_EOF_AFTER = 2,     // bytes after "%%EOF" that must be in the window: a line end
  PS_EOF_LOOKBACK = 6,  // a match deferred by the previous call starts this far before the new block
};

void register_ps(kind_stats *stats) {
  sig_check_register(0, ps_magic, sizeof(ps_magic), header_check_ps, stats);
}

// True when "EPSF-" starts at one of the bytes 11 to 19 of the first line.
static bool ps_is_eps(const u8 *buffer, u32 buffer_size) {
  for (u32 i = PS_EPSF_FIRST; i <= PS_EPSF_LAST && i < buffer_size; i++) {
    if (buffer[i] == '\n' || buffer[i] == '\r') return false;
    if (magic_at(buffer, buffer_size, i, "EPSF-", 5)) return true;
  }
  return false;
}

int header_check_ps(const u8 *buffer, u32 buffer_size, u32, const file_recovery *, file_recovery *found) {
  if (!magic_at(buffer, buffer_size, 0, ps_magic, sizeof(ps_magic))) return 0;
  const bool eps = ps_is_eps(buffer, buffer_size);
  file_recovery_reset(found);
  if (eps) {
    found->extension = "eps";
    return 1;
  }
  found->extension = file_kind_ps.extension;
  found->data_check = data_check_ps;
  found->file_check = file_check_ps;
  return 1;
}

// The comment is looked for wholly inside the window with the two bytes
// after it, so that the line end that closes the file is in the output
// too; one found too near the window's end is met again, two bytes into the
// previous block, by the next call.
int data_check_ps(const u8 *buffer, u32 buffer_size, file_recovery *rec) {
  const u32 half = buffer_size / 2;
  if (half >= PS_EOF_LOOKBACK) {
    for (u32 i = half - PS_EOF_LOOKBACK; i + sizeof(ps_eof) + PS_EOF_AFTER <= buffer_size; i++) {
      // A match wholly inside the previous block of the first call lies
      // before the file.
      if (buffer[i] == '%' && memcmp(buffer + i, ps_eof, sizeof(ps_eof)) == 0 && rec->file_size + i + 5 > half) {
        rec->calculated_file_size = rec->file_size + i + 5 - half;
        return 2;
      }
    }
  }
  rec->calculated_file_size = rec->file_size + half;
  return 1;
}

// The document ends with its "%%EOF" line, line end included.
void file_check_ps(file_recovery *rec) {
  file_check_calc_size(rec);
  if (rec->file_size != 0) footer_skip_newline(rec, 7);
}

const file_kind file_kind_ps = {
    "ps", "PostScript or Encapsulated PostScript document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1, register_ps,
};
