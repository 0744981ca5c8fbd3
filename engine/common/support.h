// Engine support: allocation, the levelled log, the message screen, size and
// name texts, the circular list, CRC-32 and the number prompt.
#pragma once

#include <cstdio>

#include "engine/common/types.h"

// Zero-filled allocation; ends the process (status 1) when it fails or when
// asked for 0 bytes. Blocks are released with free().
void *alloc_or_die(size_t size);
// A copy of `text` from alloc_or_die, owned by the caller; null for null.
char *dup_text(const char *text);

// Levelled log. Nothing is formatted unless the level passes the mask and a
// log file is open.
extern FILE *log_file;
extern int log_mask;
extern int log_error;
int log_message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_set_mask(int mask);
void log_flush(void);
int log_close(void);
void log_text(const char *text);
// Attach an open stream as the log, or open a named log file for appending in
// the user's folder (USERPROFILE, else HOMEPATH, else HOME); log_open returns
// 0 on success, -1 on failure. Nothing in the application calls them.
void log_attach(FILE *stream);
int log_open(const char *filename);

void dump_hex(const void *buffer, unsigned int length);
void dump_hex_compare(const void *first, const void *second, unsigned int length);

// Size as text, at most 26 characters and a terminator.
void size_to_text(u64 size, char *out);
void copy_text_field(char *dst, const char *src, unsigned int n);
void copy_text_field_trim(char *dst, const char *src, unsigned int n);
void copy_uuid16(u8 *dst, const u8 *src);
u32 next_pow2(u32 n);
unsigned int bit_length(u32 n);
char mode_type_letter(unsigned int mode);
void mode_to_text(unsigned int mode, char *out);

// Circular intrusive lists with a head element.
#define LIST_POISON1 (reinterpret_cast<list_link *>(0x00100100))
#define LIST_POISON2 (reinterpret_cast<list_link *>(0x00200200))
void list_init(list_link *head);
void list_join(list_link *prev, list_link *next);
void list_add_tail(list_link *item, list_link *head);
void list_unlink(list_link *link);
int list_is_empty(const list_link *head);
void list_merge_sort(list_link *head, int (*compare)(list_link *a, list_link *b));

u32 crc32_update(const void *buffer, unsigned int length, u32 crc);

u64 ask_number(char **cursor, u64 def, u64 min, u64 max, const char *prompt_format, ...)
    __attribute__((format(printf, 5, 6)));

// Message screen: 200 lines of 255 characters, copied only into the log.
enum { SCREEN_LINES = 200, SCREEN_LINE_SIZE = 256 };
extern char screen_buffer[SCREEN_LINES][SCREEN_LINE_SIZE];
extern int screen_line_count;
int screen_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void screen_clear(void);
void screen_to_log(void);
void screen_to_stdout(void);

// One line describing a partition; valid until the next call.
const char *part_line(int flags, const disk_handle *disk, const partition_rec *partition);
void screen_part_line(int flags, const disk_handle *disk, const partition_rec *partition);
void log_partition_size(const disk_handle *disk, const partition_rec *partition);
void log_chs(const disk_handle *disk, u32 sector);

int console_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
