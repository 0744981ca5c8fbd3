// Recognisers of the kinds fs to itu: registrations, header checks and the
// data, file and rename checks some of them add.
#pragma once

#include "carver/carver.h"

// register_fs, register_gam, register_gct, register_gho, register_gif, register_gm6, register_gp5
// and register_gpg each pass an offset, a magic and a header check to sig_check_register along
// with stats. The gif, gm6 and gpg registrations pass several magics to one check, which then
// tells them apart.
void register_fs(kind_stats *stats);
void register_gam(kind_stats *stats);
void register_gct(kind_stats *stats);
void register_gho(kind_stats *stats);
void register_gif(kind_stats *stats);
void register_gm6(kind_stats *stats);
void register_gp5(kind_stats *stats);
void register_gpg(kind_stats *stats);
void register_gz(kind_stats *stats);
void register_hdf(kind_stats *stats);
void register_hds(kind_stats *stats);
void register_hr9(kind_stats *stats);
void register_icc(kind_stats *stats);
void register_ico(kind_stats *stats);
void register_ifo(kind_stats *stats);
void register_imb(kind_stats *stats);
void register_indd(kind_stats *stats);
void register_iso(kind_stats *stats);
void register_it(kind_stats *stats);
void register_itu(kind_stats *stats);

// The fs, gam, gct, gho, gif, gm6, gp5 and gpg header checks return 0 to reject the buffer and 1
// after resetting found and setting its extension. They leave safe_only and current unread.
int header_check_fs(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
int header_check_gam(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gct(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gho(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gif(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gm6(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gp5(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gpg(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_gz(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
int header_check_hdf(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_hds(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_hr9(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_icc(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_ico(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_ifo(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_imb(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_indd(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                      file_recovery *found);
int header_check_iso(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);
int header_check_it(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                    file_recovery *found);
int header_check_itu(const u8 *buffer, u32 buffer_size, u32 safe_only, const file_recovery *current,
                     file_recovery *found);

// data_check_gif and data_check_gif_blocks run the same walk. Which of the two sits in
// rec->data_check records whether calculated_file_size points at a block header or into a chain of
// sub-blocks, and the walk swaps them as it passes each record.
int data_check_gif(const u8 *buffer, u32 buffer_size, file_recovery *rec);
int data_check_gif_blocks(const u8 *buffer, u32 buffer_size, file_recovery *rec);
// Ends a GIF at gif_footer through file_search_footer.
void file_check_gif(file_recovery *rec);
// Ends a Guitar Pro 5 score at gp5_footer, also through file_search_footer.
void file_check_gp5(file_recovery *rec);

// OpenPGP packet headers. The tag of the packet whose first header byte is
// `byte`, 0 when it is no packet.
u32 gpg_packet_tag(u8 byte);
// Body length of the packet whose header starts at `header` (at least 6
// readable bytes); *header_length gets the header's length, 0 when it is no
// packet. A partial body length sets *partial.
u64 gpg_packet_length(const u8 *header, u32 *header_length, int *partial);
// Nonzero for algorithm numbers 1 to 3, 16 to 21 and 100 to 110; zero otherwise.
int gpg_pubkey_algo_ok(u8 algo);
// Nonzero for algorithm numbers 1 to 4 and 7 to 10; zero otherwise.
int gpg_symkey_algo_ok(u8 algo);
// Follows packet headers from calculated_file_size. Returns 1 while the next header is not yet in
// the window, and 2 at the first byte that is no packet header.
int data_check_gpg(const u8 *buffer, u32 buffer_size, file_recovery *rec);

void file_check_gz(file_recovery *rec);
void rename_gz(const char *path);

void file_check_hdf(file_recovery *rec);
void file_check_hr9(file_recovery *rec);
void file_check_indd(file_recovery *rec);
