// JPEG decode checks: the carved picture (or its Exif thumbnail) is decoded
// row by row with the JPEG library through a source that reads the carved
// file, to find where the picture really ends or where its data goes bad.
// When a decode fails, the rows decoded so far are searched for the band
// where the picture's content breaks, and growing prefixes of the data are
// decoded to narrow the damage down to a 512-byte step.
//
// The library reports fatal errors through a longjmp back to the check that
// started the decode. Every function that calls setjmp here keeps its state
// in the static decoder contexts and holds no object with a destructor, and
// no C++ frame with one lies between it and the library.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "carver/formats/jpg.h"
#include "engine/common/support.h"

namespace {

const u8 jpg_footer[2] = {0xFF, 0xD9};

enum : u32 {
  JPG_MAX_ANALYSED_ROWS = 81920,
  JPG_DEFAULT_READ_UNIT = 512,
  // Room for the end-of-image marker put after the data.
  JPG_SOURCE_SPARE = 2,
};

// Row memory kept between decodes at most.
const u64 JPG_ROW_STORE_KEPT = 64ULL * 1024 * 1024;

// Memory the library may use for one picture: a progressive picture keeps
// all its coefficients, and its header alone decides how many.
const long JPG_DECODER_MEMORY = 512L * 1024 * 1024;

struct jpg_error_manager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct jpg_source {
  jpeg_source_mgr pub;
  FILE *handle;
  JOCTET *buffer;
  int start_of_file;
  u32 base;
  u64 bytes_read;
  u64 limit;      // 0 = none; else at most this many bytes, then an end marker
  u64 row_start;  // position noted at the start of the current row
  u32 read_unit;
};

// A decoder's row buffer is kept between decodes (up to a bound), so that
// the damage analysis, which decodes the same picture again and again, does
// not allocate and fault in its rows every time. The library object is made
// anew for every decode: a kept one would keep the last picture's tables.
struct jpg_decoder {
  jpeg_decompress_struct cinfo;
  jpeg_decompress_struct saved;
  int created;
  u8 *row_store;
  u64 row_store_size;
  u8 *rows;  // row_store while a decode holds rows, else null
  u64 rows_held;  // rows the row buffer holds
  u32 stride;
  u32 components;
  u32 width;
  u32 height;
  u64 start;
  FILE *handle;
  int keep_rows;
  u32 read_unit;
  jpg_error_manager error;
  u32 *row_offsets;  // null for the damage-locating decoder
};

// The whole-file decoder, the thumbnail decoder and the decoder of
// jpg_locate_damage, which runs while one of the other two is being
// analysed.
jpg_decoder file_decoder;
jpg_decoder thumb_decoder;
jpg_decoder locate_decoder;
u32 file_row_offsets[JPG_TABLE_BANDS];
u32 thumb_row_offsets[JPG_TABLE_BANDS];

// --- Error handlers ---------------------------------------------------------

void jpg_output_message(j_common_ptr) {}

void jpg_error_exit(j_common_ptr cinfo) {
  jpg_error_manager *error = reinterpret_cast<jpg_error_manager *>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  longjmp(error->jump, 1);
}

// Every warning ends the decode: a warning is where the data stops making
// sense.
void jpg_emit_message(j_common_ptr cinfo, int level) {
  jpg_error_manager *error = reinterpret_cast<jpg_error_manager *>(cinfo->err);
  if (level < 0) {
    error->pub.num_warnings++;
    longjmp(error->jump, 1);
  }
  if (error->pub.trace_level >= level) (*cinfo->err->output_message)(cinfo);
}

// --- Source -----------------------------------------------------------------

jpg_source *jpg_source_of(j_decompress_ptr cinfo) { return reinterpret_cast<jpg_source *>(cinfo->src); }

void jpg_source_init(j_decompress_ptr cinfo) {
  jpg_source *src = jpg_source_of(cinfo);
  src->start_of_file = 1;
  src->base = 0;
  src->bytes_read = 0;
  src->limit = 0;
}

boolean jpg_source_fill(j_decompress_ptr cinfo) {
  jpg_source *src = jpg_source_of(cinfo);
  // Reads end on read-unit boundaries counted from the start of the data.
  const u32 want = src->read_unit - static_cast<u32>((src->base + src->bytes_read) % src->read_unit);
  size_t count = fread(src->buffer, 1, want, src->handle);
  bool end_marker = false;
  if (src->limit != 0 && src->bytes_read + count > src->limit) {
    count = src->bytes_read >= src->limit ? 0 : static_cast<size_t>(src->limit - src->bytes_read);
    end_marker = true;
  } else if (count == 0) {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    end_marker = true;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = count;
  if (end_marker) {
    src->buffer[count] = 0xFF;
    src->buffer[count + 1] = JPEG_EOI;
    src->pub.bytes_in_buffer += 2;
  }
  src->start_of_file = 0;
  src->bytes_read += count;
  return TRUE;
}

// Bytes of the data the decoder has taken so far. The end marker put after
// the data is not counted in bytes_read.
u64 jpg_source_position(const jpg_source *src) {
  const u64 in_buffer = src->pub.bytes_in_buffer;
  return src->bytes_read > in_buffer ? src->bytes_read - in_buffer : 0;
}

void jpg_source_skip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  jpg_source *src = jpg_source_of(cinfo);
  src->row_start = jpg_source_position(src);
  while (static_cast<unsigned long>(n) > src->pub.bytes_in_buffer) {
    n -= static_cast<long>(src->pub.bytes_in_buffer);
    jpg_source_fill(cinfo);
  }
  src->pub.next_input_byte += n;
  src->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

void jpg_source_term(j_decompress_ptr) {}

void jpg_source_set(j_decompress_ptr cinfo, FILE *handle, u32 read_unit) {
  jpg_source *src = static_cast<jpg_source *>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpg_source)));
  memset(src, 0, sizeof(*src));
  src->buffer = static_cast<JOCTET *>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                 JPOOL_PERMANENT, read_unit + JPG_SOURCE_SPARE));
  src->pub.init_source = jpg_source_init;
  src->pub.fill_input_buffer = jpg_source_fill;
  src->pub.skip_input_data = jpg_source_skip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = jpg_source_term;
  src->handle = handle;
  src->read_unit = read_unit;
  cinfo->src = &src->pub;
}

// --- Decoder ----------------------------------------------------------------

void jpg_decoder_clear(jpg_decoder *d) {
  d->rows = nullptr;
  d->rows_held = 0;
  d->stride = 0;
  d->components = 0;
  d->width = 0;
  d->height = 0;
  d->start = 0;
  d->handle = nullptr;
}

// Idempotent: a decode that ended in an error is released here too.
void jpg_decoder_release(jpg_decoder *d) {
  if (d->created) {
    jpeg_destroy_decompress(&d->cinfo);
    d->created = 0;
  }
  d->rows = nullptr;
  d->rows_held = 0;
  // Rows of a large picture are not kept between decodes.
  if (d->row_store_size > JPG_ROW_STORE_KEPT) {
    free(d->row_store);
    d->row_store = nullptr;
    d->row_store_size = 0;
  }
}

// Row memory of `size` bytes for this decode, its first `keep` bytes kept.
u8 *jpg_rows_memory(jpg_decoder *d, u64 size, u64 keep) {
  if (size > d->row_store_size) {
    u8 *bigger = static_cast<u8 *>(alloc_or_die(size));
    if (keep > 0) memcpy(bigger, d->row_store, keep);
    free(d->row_store);
    d->row_store = bigger;
    d->row_store_size = size;
  }
  d->rows = d->row_store;
  return d->rows;
}

void jpg_decoder_save(jpg_decoder *d) {
  jpg_save_state_hook();
  memcpy(&d->saved, &d->cinfo, sizeof(d->saved));
}

// Creates the decompressor over the carved file from the start offset and
// starts the decompression. Errors jump back to the caller's setjmp.
void jpg_decoder_open(jpg_decoder *d, int stop_on_warning) {
  d->cinfo.err = jpeg_std_error(&d->error.pub);
  d->error.pub.error_exit = jpg_error_exit;
  d->error.pub.output_message = jpg_output_message;
  if (stop_on_warning) d->error.pub.emit_message = jpg_emit_message;
  jpeg_create_decompress(&d->cinfo);
  d->created = 1;
  d->cinfo.mem->max_memory_to_use = JPG_DECODER_MEMORY;
  jpg_source_set(&d->cinfo, d->handle, d->read_unit);
  if (d->handle == nullptr || fseeko(d->handle, static_cast<off_t>(d->start), SEEK_SET) != 0)
    ERREXIT(&d->cinfo, JERR_FILE_READ);
  jpeg_read_header(&d->cinfo, TRUE);
  d->cinfo.dct_method = JDCT_IFAST;
  d->cinfo.do_fancy_upsampling = FALSE;
  d->cinfo.do_block_smoothing = FALSE;
  d->cinfo.dither_mode = JDITHER_NONE;
  d->cinfo.two_pass_quantize = FALSE;
  jpeg_start_decompress(&d->cinfo);
  d->width = d->cinfo.output_width;
  d->height = d->cinfo.output_height;
  d->components = static_cast<u32>(d->cinfo.output_components);
  d->stride = d->width * d->components;
}

// Makes the row buffer hold at least `rows` rows (never more than the
// picture's height + 1). The buffer grows with the rows really decoded, so
// a header's dimensions alone allocate nothing; new rows hold the value 128.
void jpg_rows_reserve(jpg_decoder *d, u64 rows) {
  const u64 most = static_cast<u64>(d->height) + 1;
  if (rows > most) rows = most;
  if (rows <= d->rows_held || d->stride == 0) return;
  u64 grown = d->rows_held * 2 > rows ? d->rows_held * 2 : rows;
  if (grown < 64) grown = 64;
  if (grown > most) grown = most;
  u8 *memory = jpg_rows_memory(d, grown * d->stride, d->rows != nullptr ? d->rows_held * d->stride : 0);
  memset(memory + d->rows_held * d->stride, 128, (grown - d->rows_held) * d->stride);
  d->rows_held = grown;
}

// Decodes every row, noting in the row-offset table where each band of 8
// rows began in the data.
void jpg_decode_rows(jpg_decoder *d) {
  if (d->keep_rows && static_cast<u64>(d->height) * d->stride > JPG_MAX_KEPT_ROW_BYTES) d->keep_rows = 0;
  if (!d->keep_rows) {
    memset(jpg_rows_memory(d, d->stride > 0 ? d->stride : 1, 0), 128, d->stride);
    d->rows_held = 1;
  }
  jpg_source *src = jpg_source_of(&d->cinfo);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    const u32 row = d->cinfo.output_scanline;
    src->row_start = jpg_source_position(src);
    if (d->row_offsets != nullptr && row < JPG_MAX_ANALYSED_ROWS && d->row_offsets[row / 8] == 0)
      d->row_offsets[row / 8] = static_cast<u32>(src->row_start);
    JSAMPROW line = d->rows;
    if (d->keep_rows) {
      // The row after the last decoded one stays at 128 for the analysis.
      jpg_rows_reserve(d, static_cast<u64>(row) + 2);
      line = d->rows + static_cast<u64>(row) * d->stride;
    }
    jpeg_read_scanlines(&d->cinfo, &line, 1);
  }
}

// Position where a failed decode stopped: the end marker of the source is
// not data.
u64 jpg_failed_position(const jpg_decoder *d) {
  if (!d->created || d->cinfo.src == nullptr) return 0;
  const jpg_source *src = reinterpret_cast<const jpg_source *>(d->cinfo.src);
  if (src->pub.bytes_in_buffer > 3) return jpg_source_position(src);
  return src->bytes_read;
}

u64 jpg_failed_row_start(const jpg_decoder *d) {
  if (!d->created || d->cinfo.src == nullptr) return 0;
  return reinterpret_cast<const jpg_source *>(d->cinfo.src)->row_start;
}

u64 jpg_decoded_rows(const jpg_decoder *d) { return d->created ? d->cinfo.output_scanline : 0; }

bool jpg_row_has_content(const u8 *row, u64 from, u64 end) {
  for (u64 i = from; i < end; i++)
    if (row[i] != 128) return true;
  return false;
}

// One trial of jpg_locate_damage: true when the first `limit` bytes of the
// data already give row y content right of column x.
bool jpg_locate_trial(FILE *handle, u32 x, u32 y, u64 start, u32 step, u64 limit) {
  jpg_decoder *d = &locate_decoder;
  jpg_decoder_release(d);
  jpg_decoder_clear(d);
  d->handle = handle;
  d->start = start;
  d->read_unit = step;
  d->keep_rows = 0;
  d->row_offsets = nullptr;
  if (setjmp(d->error.jump) != 0) {
    const bool content = jpg_decoded_rows(d) >= y && d->rows != nullptr &&
                         jpg_row_has_content(d->rows, static_cast<u64>(x) * d->components, d->stride);
    jpg_decoder_release(d);
    return content;
  }
  jpg_decoder_open(d, 0);
  // Fresh memory held zeros.
  memset(jpg_rows_memory(d, d->stride > 0 ? d->stride : 1, 0), 0, d->stride > 0 ? d->stride : 1);
  d->rows_held = 1;
  jpg_source *src = jpg_source_of(&d->cinfo);
  src->limit = limit;
  JSAMPROW line = d->rows;
  while (d->cinfo.output_scanline < y && d->cinfo.output_scanline < d->cinfo.output_height)
    jpeg_read_scanlines(&d->cinfo, &line, 1);
  if (src->bytes_read < src->limit) jpg_decoder_save(d);
  bool content = false;
  if (y < d->cinfo.output_height) {
    memset(d->rows, 128, d->stride);
    jpeg_read_scanlines(&d->cinfo, &line, 1);
    content = jpg_row_has_content(d->rows, (static_cast<u64>(x) + 1) * d->components, d->stride);
  }
  jpg_decoder_release(d);
  return content;
}

}  // namespace

// --- Damage analysis ----------------------------------------------------------

u32 jpg_seam_column(u32 height, u32 width, u32 components, const u8 *rows, u32 y) {
  const u64 n = static_cast<u64>(width) * components;
  const u64 total = static_cast<u64>(height) * n;
  u64 best = 0;
  u32 best_x = 0;
  bool any = false;
  for (u32 x = 7; x < width; x += 8) {
    u64 energy = 0;
    for (u64 r = y; r < static_cast<u64>(y) + 8 && r < height; r++) {
      for (u32 c = 0; c < components; c++) {
        const u64 at = r * n + static_cast<u64>(x) * components + c;
        const int p = rows[at];
        const int left = rows[at - components];
        const int right = at + components < total ? rows[at + components] : left;
        energy += static_cast<u64>(abs(2 * p - left - right));
      }
    }
    if (!any || energy >= best) {
      best = energy;
      best_x = x;
      any = true;
    }
  }
  return any ? width - 1 - best_x : 0;
}

u32 jpg_shift_change_row(u32 height, u32 width, u32 components, const u8 *rows) {
  if (width % 8 != 0) return height;
  u32 previous = 0;
  for (s64 y = static_cast<s64>(height) - 8; y > 7; y -= 8) {
    const u32 shift = jpg_seam_column(height, width, components, rows, static_cast<u32>(y));
    if (shift == 0) return static_cast<u32>(y + 8);
    if (previous != 0 && shift != previous) return static_cast<u32>(y);
    previous = shift;
  }
  return height;
}

// Vertical second difference of byte k of row r.
static u64 jpg_vertical_energy(const u8 *rows, u64 n, u64 r, u64 k) {
  const int here = rows[r * n + k];
  return static_cast<u64>(abs(2 * here - rows[(r - 1) * n + k] - rows[(r + 1) * n + k]));
}

u64 jpg_find_damage(FILE *handle, u32 height, u32 width, u32 components, const u8 *rows, const u32 *row_offsets,
                    u64 start) {
  if (height >= JPG_MAX_ANALYSED_ROWS || height <= 16) return 0;
  const u64 n = static_cast<u64>(width) * components;
  if (n == 0) return 0;
  const u32 change_row = jpg_shift_change_row(height, width, components, rows);
  u64 energy = 0;
  for (u64 k = 0; k < n; k++) energy += jpg_vertical_energy(rows, n, 8, k);
  u64 best = energy;
  u32 column = 0;
  u32 band = 8;
  const u64 edge = 8ULL * components;
  for (u32 j = 8; j + 8 < height; j += 8) {
    // The seam of band j is the same at every column edge: worked out once.
    bool seam_known = false;
    u32 seam = 0;
    for (u64 k = 0; k < n; k++) {
      if (k % edge == 0) {
        bool jump;
        if (best < energy) {
          jump = 2 * best < energy;
          best = energy;
          column = static_cast<u32>(k / components);
          band = j;
        } else {
          jump = (2 * energy < best && best > 12 * n) || j > change_row;
        }
        if (jump) {
          if (!seam_known) {
            seam = jpg_seam_column(height, width, components, rows, j);
            seam_known = true;
          }
          if (seam != 0) {
            const u64 low = row_offsets[band / 8];
            const u64 high = row_offsets[band / 8 + 1];
            return low < high ? jpg_locate_damage(handle, column, band, low, high, start, JPG_LOCATE_STEP)
                              : start + high;
          }
        }
      }
      energy = energy - jpg_vertical_energy(rows, n, j, k) + jpg_vertical_energy(rows, n, j + 8, k);
    }
  }
  return 0;
}

u64 jpg_locate_damage(FILE *handle, u32 x, u32 y, u64 low, u64 high, u64 start, u32 step) {
  if (step == 0) return start + high;
  u64 t = static_cast<u64>(step) * ((low + step - 1 - start % step) / step);
  for (; t < high; t += step)
    if (jpg_locate_trial(handle, x, y, start, step, t)) return start + t;
  jpg_decoder_release(&locate_decoder);
  return start + high;
}

// --- Decode checks ------------------------------------------------------------

static void jpg_decode_failed(file_recovery *rec) {
  jpg_decoder *d = &file_decoder;
  const u64 position = jpg_failed_position(d);
  if (position != 0) rec->offset_error = position;
  const u64 row_start = jpg_failed_row_start(d);
  if (row_start > rec->offset_ok) rec->offset_ok = row_start;
  if (d->keep_rows && d->rows != nullptr) {
    const u64 damage = jpg_find_damage(rec->handle, static_cast<u32>(jpg_decoded_rows(d)), d->width, d->components,
                                       d->rows, file_row_offsets, 0);
    if (damage != 0 && damage < rec->offset_error) rec->offset_error = damage;
  }
  jpg_decoder_release(d);
}

void jpg_check_decode(file_recovery *rec) {
  jpg_decoder *d = &file_decoder;
  jpg_decoder_release(d);
  jpg_decoder_clear(d);
  d->keep_rows = rec->flags != 0;
  d->read_unit = rec->blocksize > 0 ? rec->blocksize : JPG_DEFAULT_READ_UNIT;
  d->handle = rec->handle;
  d->row_offsets = file_row_offsets;
  memset(file_row_offsets, 0, sizeof(file_row_offsets));
  if (setjmp(d->error.jump) != 0) {
    jpg_decode_failed(rec);
    return;
  }
  jpg_decoder_open(d, 1);
  jpg_decode_rows(d);
  jpeg_finish_decompress(&d->cinfo);
  // Taken after the finish, which reads up to the end-of-image marker.
  const u64 position = jpg_source_position(jpg_source_of(&d->cinfo));
  jpg_decoder_release(d);
  if (position == 0) return;
  if (rec->calculated_file_size != 0) {
    rec->file_size = rec->calculated_file_size;
    return;
  }
  rec->file_size = position;
  file_search_footer(rec, jpg_footer, sizeof(jpg_footer), 0);
}

static u64 jpg_thumbnail_failed(FILE *handle, u64 offset, u32 keep) {
  jpg_decoder *d = &thumb_decoder;
  u64 position = 0;
  if (d->created && d->cinfo.src != nullptr) position = offset + jpg_source_position(jpg_source_of(&d->cinfo));
  if (keep != 0 && d->keep_rows && d->rows != nullptr) {
    const u64 damage = jpg_find_damage(handle, static_cast<u32>(jpg_decoded_rows(d)), d->width, d->components,
                                       d->rows, thumb_row_offsets, offset);
    if (damage != 0 && damage < position) position = damage;
  }
  jpg_decoder_release(d);
  return position;
}

u64 jpg_check_thumbnail_decode(FILE *handle, u64 offset, u32 read_unit, u32 keep) {
  jpg_decoder *d = &thumb_decoder;
  jpg_decoder_release(d);
  jpg_decoder_clear(d);
  d->keep_rows = 1;
  d->read_unit = read_unit > 0 ? read_unit : JPG_DEFAULT_READ_UNIT;
  d->handle = handle;
  d->start = offset;
  d->row_offsets = thumb_row_offsets;
  memset(thumb_row_offsets, 0, sizeof(thumb_row_offsets));
  if (setjmp(d->error.jump) != 0) return jpg_thumbnail_failed(handle, offset, keep);
  jpg_decoder_open(d, 1);
  jpg_decode_rows(d);
  jpeg_finish_decompress(&d->cinfo);
  jpg_decoder_release(d);
  return 0;
}
