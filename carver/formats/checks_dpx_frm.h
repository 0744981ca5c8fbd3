// Recognisers of the kind rows "dpx" to "frm" (executables, metafiles,
// event logs, file-system images and others): their registrations and
// checks, and the small pieces they share (bounded signature comparison,
// acceptance, size rules, the kind of the file in progress, and the window
// that record-walking data checks see).
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "carver/carver.h"

// True when the `length` bytes at `offset` of the block lie inside
// `buffer_size` and equal `magic`.
inline bool sig_at(const u8 *buffer, u32 buffer_size, u32 offset, const u8 *magic, u32 length) {
  return length <= buffer_size && offset <= buffer_size - length && memcmp(buffer + offset, magic, length) == 0;
}

// The accepting end of a header check: a fresh record with `extension`.
inline int sig_accept(file_recovery *found, const char *extension) {
  file_recovery_reset(found);
  found->extension = extension;
  return 1;
}

// True when a file of `kind` is in progress.
inline bool carving_kind(const file_recovery *current, const file_kind *kind) {
  return current != nullptr && current->stats != nullptr && current->stats->kind == kind;
}

// Sets the size rule: the file is cut at `size`, and a shorter carve is
// rejected.
inline void sig_set_size(file_recovery *found, u64 size) {
  found->calculated_file_size = size;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
}

// A data check sees the previous and the new block, the new one starting at
// file offset file_size and at index buffer_size / 2. True when the record
// at file offset `at` has not fallen behind that window and its first
// `need` bytes lie inside it; `index` is then where it starts in the buffer.
inline bool walk_window_holds(const file_recovery *rec, u32 buffer_size, u64 at, u32 need, u32 *index) {
  const u64 half = buffer_size / 2;
  if (at > UINT64_MAX - half - need || at + half < rec->file_size || at + need >= rec->file_size + half)
    return false;
  *index = static_cast<u32>(at + half - rec->file_size);
  return true;
}

// The file check of a size that the carved file may pass by at most
// `slack` bytes: shorter is rejected, longer is cut there.
inline void file_check_size_slack(file_recovery *rec, u64 slack) {
  if (rec->file_size < rec->calculated_file_size) {
    rec->file_size = 0;
    return;
  }
  if (rec->calculated_file_size <= UINT64_MAX - slack && rec->file_size > rec->calculated_file_size + slack)
    rec->file_size = rec->calculated_file_size + slack;
}

// The header check of dss and ds2 recordings: `magic` (4 bytes) at 0, a
// minimum size and the recording date.
int dss_header_accept(const u8 *buffer, u32 buffer_size, const u8 *magic, const file_kind *kind, u64 min_size,
                      file_recovery *found);

// The recording date of a dss or ds2 header: twelve digits at offset 38
// (yymmddhhmmss, years below 80 in the 2000s) as local time; 0 when the
// buffer is too short or a digit is missing.
time_t dss_header_time(const u8 *buffer, u32 buffer_size);

void register_dpx(kind_stats *stats);
int header_check_dpx(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ds2(kind_stats *stats);
int header_check_ds2(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dsc(kind_stats *stats);
int header_check_dsc(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dss(kind_stats *stats);
int header_check_dss(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dta(kind_stats *stats);
int header_check_dta(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dump(kind_stats *stats);
int header_check_dump(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_dv(kind_stats *stats);
int header_check_dv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
void register_dwg(kind_stats *stats);
int header_check_dwg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_dxf(kind_stats *stats);
int header_check_dxf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_e01(kind_stats *stats);
int header_check_e01(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ecryptfs(kind_stats *stats);
int header_check_ecryptfs(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
void register_edb(kind_stats *stats);
int header_check_edb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_elf(kind_stats *stats);
int header_check_elf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_emf(kind_stats *stats);
int header_check_emf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_evt(kind_stats *stats);
int header_check_evt(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_exe(kind_stats *stats);
int header_check_exe(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_exs(kind_stats *stats);
int header_check_exs(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_ext2sb(kind_stats *stats);
int header_check_ext2sb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
void register_ext(kind_stats *stats);
int header_check_ext(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fat(kind_stats *stats);
int header_check_fat(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fbk(kind_stats *stats);
int header_check_fbk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fcp(kind_stats *stats);
int header_check_fcp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fcs(kind_stats *stats);
int header_check_fcs(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fdb(kind_stats *stats);
int header_check_fdb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fh10(kind_stats *stats);
int header_check_fh10(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_fh5(kind_stats *stats);
int header_check_fh5(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_sparseimage(kind_stats *stats);
int header_check_sparseimage(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                             file_recovery *found);
void register_fits(kind_stats *stats);
int header_check_fits(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_flac(kind_stats *stats);
int header_check_flac(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
void register_flp(kind_stats *stats);
int header_check_flp(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_flv(kind_stats *stats);
int header_check_flv(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fob(kind_stats *stats);
int header_check_fob(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fp5(kind_stats *stats);
int header_check_fp5(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_fp7(kind_stats *stats);
int header_check_fp7(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
void register_freeway(kind_stats *stats);
int header_check_freeway(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                         file_recovery *found);
void register_frm(kind_stats *stats);
int header_check_frm(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);

int data_check_dv(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_dxf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_emf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_evt(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_exe(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_dxf(file_recovery *rec);
void file_check_e01(file_recovery *rec);
void file_check_ecryptfs(file_recovery *rec);
void file_check_fh5(file_recovery *rec);
void file_check_frm(file_recovery *rec);
void rename_exe(const char *path);
void rename_exs(const char *path);

// Value readers of the FCS and FITS text headers.
u64 fcs_read_field(const u8 *field);
u64 fcs_read_keyword_value(const u8 *text, u32 length, u8 delimiter);
u64 fits_card_value(const u8 *card);
