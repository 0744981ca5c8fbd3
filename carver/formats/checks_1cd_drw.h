// Recognisers of the kind rows "1cd" to "drw" and of the compound-document
// row "doc": their registration functions and checks, and the small helpers
// they share (a size taken from the header, a byte-string search inside a
// bounded buffer, and the frame of the data checks that follow a chain of
// block headers).
#pragma once

#include <cstring>

#include "carver/carver.h"

// A size rule: the file is carved up to `size` bytes and cut to it, or
// rejected when the carving ends short of it.
inline void set_size_rule(file_recovery *rec, u64 size) {
  // The size lands in calculated_file_size, the same field the chain walks move on. The ARJ check
  // passes the 32-bit value at offset 20, for example, and the AU check passes the data offset
  // plus data size summed in 64 bits.
  rec->calculated_file_size = size;
  // This replaces any data or file check set before. The callers shown call it after
  // file_recovery_reset and after setting the extension.
  rec->data_check = data_check_calc_size;
  rec->file_check = file_check_calc_size;
}

// Position of the first `needle` inside buffer[0, size), or -1. An empty
// needle matches at the start; a buffer shorter than the needle matches
// nowhere.
inline long find_bytes(const u8 *buffer, u64 size, const void *needle, u64 length) {
  // An empty needle returns 0 before the first-byte test below, which would otherwise read
  // needle[0] of a zero-length needle.
  if (length == 0) return 0;
  // This also guards the unsigned size - length in the loop bound, which would wrap to a huge
  // count if the needle were longer than the buffer.
  if (length > size) return -1;
  const u8 *first = static_cast<const u8 *>(needle);
  // i stops at size - length so that the last memcmp ends exactly at buffer[size - 1]. With size 5
  // and a 3-byte needle, i takes 0, 1 and 2, and "ABC" in "xxABC" is found at 2.
  for (u64 i = 0; i <= size - length; i++) {
    // Testing the first byte first skips the memcmp call at most positions without changing the
    // result.
    if (buffer[i] == first[0] && memcmp(buffer + i, first, length) == 0) return static_cast<long>(i);
  }
  // -1 also covers a needle whose only occurrence would be cut off by the buffer end.
  return -1;
}

// One step of a chain walk over the header at `header`: moves
// rec->calculated_file_size on (CHAIN_NEXT), ends the file (CHAIN_STOP), or
// leaves the data check at once with 1 (CHAIN_LEAVE).
enum { CHAIN_NEXT = 0, CHAIN_STOP = 2, CHAIN_LEAVE = 1 };
// A step gets a pointer into the window with at least header_length readable bytes and updates rec
// itself; bac_block, blend_le32 and caf_chunk are of this type.
typedef int (*chain_step_fn)(const u8 *header, file_recovery *rec);

// The frame shared by the chain-walk data checks: while the next block
// header (at file position calculated_file_size, `header_length` bytes)
// lies wholly inside the two blocks of the window, `step` reads it.
inline int chain_walk(const u8 *buffer, u32 buffer_size, file_recovery *rec, u32 header_length, chain_step_fn step) {
  // bs is the size of one block. Because window = 2 * bs, an odd buffer_size drops its last byte
  // from the window. For buffer_size 1024, bs is 512 and the new block starts at index 512.
  const u64 bs = buffer_size / 2;
  const u64 window = 2 * bs;
  // Every step moves the position on by at least 8 bytes, so the walk ends
  // within the window; the bound is a second stop.
  for (u64 guard = 0; guard <= window; guard++) {
    // pos is a file offset, not a buffer index. The branches below turn it into an index, with
    // file offset file_size sitting at index bs.
    const u64 pos = rec->calculated_file_size;
    u64 index;
    // With file_size >= bs, the window spans file offsets file_size - bs up to file_size + bs.
    // With bs 512 and file_size 4096, offsets 3584 to 4607 are inside, and pos 3800 maps to index
    // 216.
    if (rec->file_size >= bs) {
      // A header that starts before the window, such as pos 3500 in that example, cannot be read,
      // so the walk ends with 1.
      if (pos < rec->file_size - bs) break;
      index = pos - (rec->file_size - bs);
    } else {
      // An offset at or past window would map to an index of at least window, so it cannot lie
      // inside.
      if (pos >= window) break;
      index = pos + (bs - rec->file_size);
    }
    // The header must fit whole, written as a subtraction so that it cannot wrap.
    // calculated_file_size is left unchanged, so a later call with a later window starts at the
    // same header.
    if (index >= window || header_length >= window - index) break;
    // On CHAIN_NEXT the step has already moved calculated_file_size on, so the next pass maps the
    // new position afresh.
    const int result = step(buffer + index, rec);
    // CHAIN_STOP comes back as 2 and CHAIN_LEAVE as 1, so a caller cannot tell CHAIN_LEAVE from a
    // walk that ran out of window.
    if (result != CHAIN_NEXT) return result;
  }
  // This is also reached when the guard runs out after window + 1 steps.
  return 1;
}

// Row 1 to 25, and the "mdb" row that shares the Access recogniser.
void register_1cd(kind_stats *stats);
// The header checks share this signature. Those shown in this document read buffer from the
// candidate start, ignore safe_only and current, and return 0 to reject or 1 after resetting found
// and setting its extension.
int header_check_1cd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_7z(kind_stats *stats);
int header_check_7z(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_db(kind_stats *stats);
int header_check_db(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_a(kind_stats *stats);
int header_check_a(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                   file_recovery *found);
void register_abcdp(kind_stats *stats);
int header_check_abcdp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
void register_accdb(kind_stats *stats);
void register_mdb(kind_stats *stats);
int header_check_accdb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
void register_ace(kind_stats *stats);
int header_check_ace(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_ace(file_recovery *rec);
void register_ab(kind_stats *stats);
int header_check_ab(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
int data_check_ab(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void register_ahn(kind_stats *stats);
int header_check_ahn(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_aif(kind_stats *stats);
int header_check_aif(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_all(kind_stats *stats);
int header_check_all(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_als(kind_stats *stats);
int header_check_als(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_als(file_recovery *rec);
void register_amd(kind_stats *stats);
int header_check_amd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_amd_tool(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
void register_amr(kind_stats *stats);
int header_check_amr(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_apa(kind_stats *stats);
int header_check_apa(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ape(kind_stats *stats);
// Accepts "MAC " followed by a little-endian 16-bit version strictly between 3000 and 6000, and
// sets no size.
int header_check_ape(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_apple(kind_stats *stats);
// Accepts on the eight signature bytes alone.
int header_check_apple(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
void register_arj(kind_stats *stats);
// Needs 24 bytes; a secured archive gets the size rule and any other archive gets the footer
// search.
int header_check_arj(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_arj(file_recovery *rec);
void register_asf(kind_stats *stats);
// Accepts on four bytes; the size rule comes only from a File Properties object found within the
// first buffer.
int header_check_asf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_asm(kind_stats *stats);
int header_check_asm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// Shares file_search_footer with file_check_arj and file_check_bkf; only the footer bytes and the
// last argument differ, 1 here against 0 and 1020.
void file_check_asm(file_recovery *rec);
void register_atd(kind_stats *stats);
// Accepts on the sixteen text bytes alone.
int header_check_atd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_au(kind_stats *stats);
// Rejects an encoding above 27 or more than 256 channels; a data size of 0xFFFFFFFF leaves the
// file without a size rule.
int header_check_au(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_bac(kind_stats *stats);
// Accepts four zero bytes and "BB02" at offset 8, then leaves the length to data_check_bac.
int header_check_bac(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// A chain walk over 24-byte block headers, starting at file offset 0.
int data_check_bac(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void register_bim(kind_stats *stats);
// Accepts on the 32 signature bytes alone.
int header_check_bim(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_bkf(kind_stats *stats);
// Needs 40 bytes, with zero runs at bytes 20 to 27 and 36 to 39.
int header_check_bkf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_bkf(file_recovery *rec);

// Rows 26 to 53.
void register_blend(kind_stats *stats);
// Accepts '_' or '-' after "BLENDER" and picks one of the four walks below.
int header_check_blend(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
// There is one walk for each pointer size (20- or 24-byte headers) and each byte order of the
// length at +4; each walk ends after the "ENDB" header.
int data_check_blend_le32(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_le64(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_be32(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_be64(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void register_bmp(kind_stats *stats);
// Takes the declared size at offset 2 when the reserved field is zero, the DIB size is known and
// the pixel offset lies inside the file.
int header_check_bmp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_bz2(kind_stats *stats);
// Needs "BZh", a byte of at least '0' and then "1AY&SY"; no size is set.
int header_check_bz2(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_cab(kind_stats *stats);
// Accepts only version 0x0103, and takes the size from offset 8.
int header_check_cab(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_caf(kind_stats *stats);
// Matches twelve bytes, the desc chunk type included, and starts the chunk walk at offset 8.
int header_check_caf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// Chunk headers are 12 bytes. A size with its top bit set clears both checks on the record and
// leaves the walk with 1.
int data_check_caf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void register_cam(kind_stats *stats);
// Accepts on four bytes; the kind is capped at 10 MiB.
int header_check_cam(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_catdrawing(kind_stats *stats);
// Accepts on the nine signature bytes alone.
int header_check_catdrawing(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                            file_recovery *found);
void register_cdt(kind_stats *stats);
// The extension depends on byte 0: 0xEE gives cdl, 0xEF gives cdd, and anything else gives cdt.
int header_check_cdt(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_chm(kind_stats *stats);
int header_check_chm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_class(kind_stats *stats);
int header_check_class(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
void register_comicdoc(kind_stats *stats);
int header_check_comicdoc(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
void register_cp(kind_stats *stats);
int header_check_cp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_cow(kind_stats *stats);
int header_check_cow(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_crw(kind_stats *stats);
int header_check_crw(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_crw(file_recovery *rec);
void register_ctg(kind_stats *stats);
int header_check_ctg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_cwk(kind_stats *stats);
int header_check_cwk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_cwk(file_recovery *rec);
void register_d2s(kind_stats *stats);
int header_check_d2s(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// Takes a path rather than a record, unlike the checks around it.
void rename_d2s(const char *path);
void register_dar(kind_stats *stats);
int header_check_dar(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dat(kind_stats *stats);
int header_check_dat(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_dat_ie(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
int header_check_dat_nfpk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
void register_dbf(kind_stats *stats);
int header_check_dbf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dbn(kind_stats *stats);
int header_check_dbn(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ddf(kind_stats *stats);
int header_check_ddf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dex(kind_stats *stats);
int header_check_dex(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_diskimage(kind_stats *stats);
int header_check_diskimage(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                           file_recovery *found);
void register_djv(kind_stats *stats);
int header_check_djv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dmp(kind_stats *stats);
int header_check_dmp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_drw(kind_stats *stats);
int header_check_drw(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_drw(file_recovery *rec);

// Row 54: compound documents.
void register_doc(kind_stats *stats);
int header_check_doc(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void file_check_doc(file_recovery *rec);
void rename_doc(const char *path);
// Extension chosen from the stream names in the directory inside a header
// buffer, or null.
const char *doc_guess_from_dir(const u8 *buffer, u32 size);
// Parses a summary-information property set: the creating application's
// extension (null when none), a copy of the title (free() it; null when
// none) and the last-saved time (0 when none).
void doc_parse_summary(const u8 *stream, u32 size, const char **extension, char **title, time_t *time);
