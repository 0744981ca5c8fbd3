// Recognisers of the kinds "rm" to "tph" and "ttf" to "xv": their
// registrations, header checks and the data and file checks some of them
// add, with the small helpers they share.
#pragma once

#include <cstring>

#include "carver/carver.h"

// 1 when `magic` lies wholly inside buffer[0, buffer_size) at `offset`.
inline int magic_at(const u8 *buffer, u32 buffer_size, u32 offset, const void *magic, u32 length) {
  // Returns nonzero only when every byte of `magic` fits, and the tests are ordered so the u32
  // arithmetic never wraps: offset is checked against buffer_size first, so buffer_size - offset
  // cannot go below zero, and length is then compared with that remainder instead of forming
  // offset + length. With buffer_size 512, offset 510 and length 4, the remainder is 2, the test 4
  // <= 2 fails and memcmp is never reached. A zero length matches at any offset up to and
  // including buffer_size.
  return offset <= buffer_size && length <= buffer_size - offset && memcmp(buffer + offset, magic, length) == 0;
}

// The declared-size rule: carved up to `size` bytes and cut to it, or
// rejected when the carving ends short of it.
inline void declare_size(file_recovery *rec, u64 size) {
  // All three fields are plain overwrites, so whatever size, data check or file check the record
  // held before this call is replaced.
  rec->calculated_file_size = size;
  rec->data_check = data_check_calc_size;
  // A header check that wants its own data or file check on top of the size rule has to assign it
  // after calling declare_size; assigning it earlier would be undone here.
  rec->file_check = file_check_calc_size;
}


// Each kind comes as a pair: register_<kind> takes the kind_stats entry, and header_check_<kind>
// takes the scanned block with its size, the safe_only flag, the read-only record of the file in
// progress and the writable record `found`. magic_at works on the first two of these, and
// declare_size can be given `found`.
void register_rm(kind_stats *stats);
// The int result is the header check's verdict; sig_accept in the dpx-to-frm header shows the
// accepting side of this shape, resetting `found`, setting its extension and returning 1.
int header_check_rm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_rns(kind_stats *stats);
int header_check_rns(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_rpm(kind_stats *stats);
int header_check_rpm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_rw2(kind_stats *stats);
int header_check_rw2(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_save(kind_stats *stats);
int header_check_save(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_ses(kind_stats *stats);
int header_check_ses(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sib(kind_stats *stats);
int header_check_sib(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_mikron(kind_stats *stats);
int header_check_mikron(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
void register_skd(kind_stats *stats);
int header_check_skd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_skp(kind_stats *stats);
int header_check_skp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sp3(kind_stats *stats);
int header_check_sp3(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_spe(kind_stats *stats);
int header_check_spe(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_spf(kind_stats *stats);
int header_check_spf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sav(kind_stats *stats);
int header_check_sav(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sqlite(kind_stats *stats);
int header_check_sqlite(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
void register_sqm(kind_stats *stats);
int header_check_sqm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_stl(kind_stats *stats);
int header_check_stl(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sit(kind_stats *stats);
int header_check_sit(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_swf(kind_stats *stats);
int header_check_swf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_tax(kind_stats *stats);
int header_check_tax(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_tib(kind_stats *stats);
int header_check_tib(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_tivo(kind_stats *stats);
int header_check_tivo(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_torrent(kind_stats *stats);
int header_check_torrent(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                         file_recovery *found);
void register_tph(kind_stats *stats);
int header_check_tph(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ttf(kind_stats *stats);
int header_check_ttf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_tz(kind_stats *stats);
int header_check_tz(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_vault(kind_stats *stats);
int header_check_vault(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                       file_recovery *found);
void register_vfb(kind_stats *stats);
int header_check_vfb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_vdi(kind_stats *stats);
int header_check_vdi(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_veg(kind_stats *stats);
int header_check_veg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_vmdk(kind_stats *stats);
int header_check_vmdk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_vmg(kind_stats *stats);
int header_check_vmg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wdp(kind_stats *stats);
int header_check_wdp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_win(kind_stats *stats);
int header_check_win(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wks(kind_stats *stats);
int header_check_wks(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
// This header check has the same shape as the others but no register_ function of its own, unlike
// every other header check declared here, so it runs only where some registration names it
// directly.
int header_check_wks_wk4(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                         file_recovery *found);
void register_wmf(kind_stats *stats);
int header_check_wmf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wnk(kind_stats *stats);
int header_check_wnk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wpb(kind_stats *stats);
int header_check_wpb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wpd(kind_stats *stats);
int header_check_wpd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wtv(kind_stats *stats);
int header_check_wtv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_wv(kind_stats *stats);
int header_check_wv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_x3f(kind_stats *stats);
int header_check_x3f(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_xcf(kind_stats *stats);
int header_check_xcf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_xfi(kind_stats *stats);
int header_check_xfi(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_xm(kind_stats *stats);
int header_check_xm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_xsv(kind_stats *stats);
int header_check_xsv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_xpt(kind_stats *stats);
int header_check_xpt(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_xv(kind_stats *stats);
int header_check_xv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);

// Only four kinds in the range declare a data check: tib, vault, win and wv. Each takes the record
// non-const, so it can change the record while carving goes on, and returns int.
int data_check_tib(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_vault(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_win(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_wv(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// The file checks return nothing, so any verdict has to be written into rec itself; the shared
// size helper file_check_size_slack in the dpx-to-frm header does this by setting file_size to 0
// to reject a carve, or by lowering file_size to cut it.
void file_check_spf(file_recovery *rec);
// tib is the only kind here that declares both a data check and a file check; the other data-check
// kinds (vault, win, wv) have no file check of their own in this list.
void file_check_tib(file_recovery *rec);
void file_check_tivo(file_recovery *rec);
void file_check_tph(file_recovery *rec);
void file_check_vfb(file_recovery *rec);
void file_check_vmg(file_recovery *rec);
void file_check_xm(file_recovery *rec);
