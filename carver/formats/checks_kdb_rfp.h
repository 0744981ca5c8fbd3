// Recognisers of the kind rows "kdb" to "rfp" (the rows of that range with
// no module of their own elsewhere): their registration functions and
// checks, and the small helpers they share (a bounded signature test, the
// declared-size rule, and the step of a record walk over the two-block
// window).
#pragma once

#include <cstring>

#include "carver/carver.h"

// True when `length` bytes at `offset` lie inside the buffer and equal `bytes`.
static inline bool magic_at(const u8 *buffer, u32 buffer_size, u32 offset, const void *bytes, u32 length) {
  return offset <= buffer_size && length <= buffer_size - offset && memcmp(buffer + offset, bytes, length) == 0;
}

// True when buffer[from, to) lies inside the buffer and holds only zeros.
static inline bool zeros_at(const u8 *buffer, u32 buffer_size, u32 from, u32 to) {
  if (to > buffer_size || from > to) return false;
  for (u32 i = from; i < to; i++)
    if (buffer[i] != 0) return false;
  return true;
}

// The declared-size rule: carved up to `size` bytes and cut there; a file
// closed short of it is rejected.
static inline void declared_size(file_recovery *found, u64 size) {
  found->calculated_file_size = size;
  found->data_check = data_check_calc_size;
  found->file_check = file_check_calc_size;
}

// A record walk never takes its next-record offset beyond this: far past
// any disk, and low enough that offset + window never wraps.
#define RECORD_WALK_LIMIT (1ULL << 62)

// Index in the window of the record at calculated_file_size when its
// `header` bytes lie wholly inside the window; false when the record starts
// before the window or reaches past it (it is judged with the next block).
static inline bool record_in_window(const file_recovery *rec, u32 window_size, u32 header, u32 *index) {
  const u64 half = window_size / 2;
  if (rec->calculated_file_size + half < rec->file_size) return false;
  if (rec->calculated_file_size + header >= rec->file_size + half) return false;
  *index = static_cast<u32>(rec->calculated_file_size + half - rec->file_size);
  return true;
}

// Moves the walk past a record of `length` bytes; false when that would
// leave every possible file behind (the record is not valid).
static inline bool record_advance(file_recovery *rec, u64 length) {
  if (length > RECORD_WALK_LIMIT - rec->calculated_file_size) return false;
  rec->calculated_file_size += length;
  return true;
}

// SQL Server data and log files: the first page's header, whose page type
// at 22 tells the two apart.
static inline bool sql_page_header(const u8 *buffer, u32 buffer_size, u8 page_type) {
  static const u8 magic[4] = {0x01, 0x0F, 0x00, 0x00};
  return buffer_size >= 28 && memcmp(buffer, magic, sizeof(magic)) == 0 && zeros_at(buffer, buffer_size, 8, 22) &&
         buffer[22] == page_type && buffer[23] == 0 && buffer[24] == 0x63 && zeros_at(buffer, buffer_size, 25, 28);
}

#define ROW_HEADER_CHECK(key)                                                                       \
  void register_##key(kind_stats *stats);                                                            \
  int header_check_##key(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current, \
                         file_recovery *found);

ROW_HEADER_CHECK(kdb)
ROW_HEADER_CHECK(ldf)
ROW_HEADER_CHECK(logic)
ROW_HEADER_CHECK(lnk)
ROW_HEADER_CHECK(lso)
ROW_HEADER_CHECK(lxo)
ROW_HEADER_CHECK(lzo)
ROW_HEADER_CHECK(mat)
ROW_HEADER_CHECK(max)
ROW_HEADER_CHECK(mb)
ROW_HEADER_CHECK(mcd)
ROW_HEADER_CHECK(mdf)
ROW_HEADER_CHECK(mfa)
ROW_HEADER_CHECK(mfg)
ROW_HEADER_CHECK(mid)
ROW_HEADER_CHECK(mk5)
ROW_HEADER_CHECK(mkv)
ROW_HEADER_CHECK(mrw)
ROW_HEADER_CHECK(mus)
ROW_HEADER_CHECK(myo)
ROW_HEADER_CHECK(myi)
ROW_HEADER_CHECK(mxf)
ROW_HEADER_CHECK(nds)
ROW_HEADER_CHECK(njx)
ROW_HEADER_CHECK(nk2)
ROW_HEADER_CHECK(nsf)
ROW_HEADER_CHECK(oci)
ROW_HEADER_CHECK(ogg)
ROW_HEADER_CHECK(one)
ROW_HEADER_CHECK(orf)
ROW_HEADER_CHECK(paf)
ROW_HEADER_CHECK(pap)
ROW_HEADER_CHECK(par2)
ROW_HEADER_CHECK(pcap)
ROW_HEADER_CHECK(pct)
ROW_HEADER_CHECK(pcx)
ROW_HEADER_CHECK(pds)
ROW_HEADER_CHECK(pfx)
ROW_HEADER_CHECK(pnm)
ROW_HEADER_CHECK(prc)
ROW_HEADER_CHECK(prt)
ROW_HEADER_CHECK(ps)
ROW_HEADER_CHECK(psf)
ROW_HEADER_CHECK(psp)
ROW_HEADER_CHECK(pst)
ROW_HEADER_CHECK(ptb)
ROW_HEADER_CHECK(ptf)
ROW_HEADER_CHECK(pyc)
ROW_HEADER_CHECK(pzf)
ROW_HEADER_CHECK(pzh)
ROW_HEADER_CHECK(qbb)
ROW_HEADER_CHECK(qdf)
ROW_HEADER_CHECK(qkt)
ROW_HEADER_CHECK(qxd)
ROW_HEADER_CHECK(r3d)
ROW_HEADER_CHECK(ra)
ROW_HEADER_CHECK(raf)
ROW_HEADER_CHECK(rar)
ROW_HEADER_CHECK(raw)
ROW_HEADER_CHECK(rdc)
ROW_HEADER_CHECK(reg)
ROW_HEADER_CHECK(res)
ROW_HEADER_CHECK(rfp)

#undef ROW_HEADER_CHECK

// Data, file and rename checks.
void file_check_lso(file_recovery *rec);
void file_check_mfa(file_recovery *rec);
void file_check_mfg(file_recovery *rec);
void file_check_mid(file_recovery *rec);
void file_check_mus(file_recovery *rec);
void file_check_njx(file_recovery *rec);
void file_check_nk2(file_recovery *rec);
int data_check_oci(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_ogg(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_par2(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void rename_par2(const char *path);
void file_check_pct(file_recovery *rec);
void file_check_prt(file_recovery *rec);
int data_check_ps(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_ps(file_recovery *rec);
int data_check_psp(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_pzf(file_recovery *rec);
void rename_pzh(const char *path);
int data_check_qbb(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_qbb(file_recovery *rec);
void rename_r3d(const char *path);
void file_check_rar(file_recovery *rec);

// Matroska: the EBML variable-length number at `bytes` (its length 1 to 8
// in *length), or false when it does not fit in `available` bytes.
bool mkv_read_number(const u8 *bytes, u64 available, u64 *value, u32 *length);
