// Declarations of the recognisers of carver/formats: register_<key> and
// header_check_<key> for every row of the kind table (carver/kind_list.h),
// then the further data, file and rename checks and helpers that modules
// export for each other, the tests and the fuzz targets, by kind.
#pragma once

#include <ctime>

#include "carver/carver.h"
#include "carver/formats/check_helpers.h"

#define KIND_BUILT(key)                                                                                  \
  void register_##key(kind_stats *stats);                                                                \
  int header_check_##key(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current, \
                         file_recovery *found);
#define KIND_SHARED(key, check) void register_##key(kind_stats *stats);
#define KIND_TODO(key, ...)
#include "carver/kind_list.h"
#undef KIND_BUILT
#undef KIND_SHARED
#undef KIND_TODO

// Further header checks of kinds with several signatures.
int header_check_amd_tool(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
int header_check_dat_ie(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                        file_recovery *found);
int header_check_dat_nfpk(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                          file_recovery *found);
int header_check_wks_wk4(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                         file_recovery *found);

// Data, file and rename checks, by kind.
int data_check_ab(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_ace(file_recovery *rec);
void file_check_als(file_recovery *rec);
void file_check_arj(file_recovery *rec);
void file_check_asm(file_recovery *rec);
int data_check_bac(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_bkf(file_recovery *rec);
int data_check_blend_le32(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_le64(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_be32(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_blend_be64(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_caf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_crw(file_recovery *rec);
void file_check_cwk(file_recovery *rec);
void rename_d2s(const char *path);
void file_check_doc(file_recovery *rec);
void rename_doc(const char *path);
void file_check_drw(file_recovery *rec);
int data_check_dv(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_dxf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_dxf(file_recovery *rec);
void file_check_e01(file_recovery *rec);
void file_check_ecryptfs(file_recovery *rec);
int data_check_emf(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_evt(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_exe(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void rename_exe(const char *path);
void rename_exs(const char *path);
void file_check_fh5(file_recovery *rec);
void file_check_frm(file_recovery *rec);
int data_check_gif(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_gif_blocks(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_gif(file_recovery *rec);
void file_check_gp5(file_recovery *rec);
int data_check_gpg(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_gz(file_recovery *rec);
void rename_gz(const char *path);
void file_check_hdf(file_recovery *rec);
void file_check_hr9(file_recovery *rec);
void file_check_indd(file_recovery *rec);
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
void file_check_spf(file_recovery *rec);
int data_check_tib(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_tib(file_recovery *rec);
void file_check_tivo(file_recovery *rec);
void file_check_tph(file_recovery *rec);
int data_check_vault(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_vfb(file_recovery *rec);
void file_check_vmg(file_recovery *rec);
int data_check_win(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_wv(const u8 *buffer, u32 buffer_size, file_recovery *rec);
void file_check_xm(file_recovery *rec);

// --- Helpers of single formats ----------------------------------------------

// OpenPGP packet headers. The tag of the packet whose first header byte is
// `byte`, 0 when it is no packet.
u32 gpg_packet_tag(u8 byte);
// Body length of the packet whose header starts at `header` (at least 6
// readable bytes); *header_length gets the header's length, 0 when it is no
// packet. A partial body length sets *partial.
u64 gpg_packet_length(const u8 *header, u32 *header_length, int *partial);
int gpg_pubkey_algo_ok(u8 algo);
int gpg_symkey_algo_ok(u8 algo);

// Compound documents: the extension chosen from the stream names in the
// directory inside a header buffer, or null.
const char *doc_guess_from_dir(const u8 *buffer, u32 size);
// Parses a summary-information property set: the creating application's
// extension (null when none), a copy of the title (free() it; null when
// none) and the last-saved time (0 when none).
void doc_parse_summary(const u8 *stream, u32 size, const char **extension, char **title, time_t *time);

// The header check of dss and ds2 recordings: `magic` (4 bytes) at 0, a
// minimum size and the recording date.
int dss_header_accept(const u8 *buffer, u32 buffer_size, const u8 *magic, const file_kind *kind, u64 min_size,
                      file_recovery *found);
// The recording date of a dss or ds2 header: twelve digits at offset 38
// (yymmddhhmmss, years below 80 in the 2000s) as local time; 0 when the
// buffer is too short or a digit is missing.
time_t dss_header_time(const u8 *buffer, u32 buffer_size);

// SQL Server data and log files: the first page's header, whose page type
// at 22 tells the two apart.
inline bool sql_page_header(const u8 *buffer, u32 buffer_size, u8 page_type) {
  static const u8 magic[4] = {0x01, 0x0F, 0x00, 0x00};
  return buffer_size >= 28 && memcmp(buffer, magic, sizeof(magic)) == 0 && zeros_at(buffer, buffer_size, 8, 22) &&
         buffer[22] == page_type && buffer[23] == 0 && buffer[24] == 0x63 && zeros_at(buffer, buffer_size, 25, 28);
}
// The header check of a SQL Server file of the page type of `kind`.
inline int sql_file_header(const u8 *buffer, u32 buffer_size, u8 page_type, const file_kind &kind,
                           file_recovery *found) {
  if (!sql_page_header(buffer, buffer_size, page_type))
    return 0;
  file_recovery_reset(found);
  found->extension = kind.extension;
  return 1;
}

// Value readers of the FCS and FITS text headers.
u64 fcs_read_field(const u8 *field);
u64 fcs_read_keyword_value(const u8 *text, u32 length, u8 delimiter);
u64 fits_card_value(const u8 *card);

// Matroska: the EBML variable-length number at `bytes` (its length 1 to 8
// in *length), or false when it does not fit in `available` bytes.
bool mkv_read_number(const u8 *bytes, u64 available, u64 *value, u32 *length);
