// The carve report: "report.xml" in DFXML form in the first output folder of
// a carving run, with the program and its libraries, the disk and partition
// carved, and one fileobject with its byte runs per kept file. Every text
// and attribute value written is escaped.
#pragma once

#include <cstdio>

#include "carver/carver.h"
#include "carver/search_space.h"

// The open report (null: every report call does nothing), its element depth,
// the folder prefix cut from file names and the report's path.
extern FILE *report_file;
extern int report_indent;
extern char report_dir_prefix[2048];
extern char report_path[2048];

// Opens "<base>.<n>/report.xml" for writing; null when it cannot be made.
FILE *report_open(const char *output_base, u32 n);
void report_write_head(const disk_handle *disk, const partition_rec *partition);
// A fileobject from the file's data runs (after location).
void report_file_object(const file_recovery *rec);
// A fileobject from the search space: the data ranges from rec->start_range
// on, up to file_size bytes.
void report_file_object_from_space(search_range *head, const file_recovery *rec);
// Closes the dfxml element and the report.
void report_finish(void);
void report_close_file(void);

// Version texts of the libraries this build is linked with.
const char *jpeg_lib_version(void);
const char *ext2_lib_version_text(void);
const char *ntfs_lib_version_text(void);
const char *carver_version(void);

// Writers; each does nothing while no report is open.
void report_indent_out(void);
void report_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text with &, <, >, quotes and control bytes escaped, and bytes that are
// not UTF-8 replaced, so that the document stays well-formed.
void report_escaped(const char *text);
void report_start_tag(const char *name, const char *attributes);
void report_end_tag(const char *name);
void report_enter(const char *name, const char *attributes);
void report_leave(const char *name);
void report_text_element(const char *name, const char *text);
void report_u64_element(const char *name, u64 value);
// rec->name without the report's folder prefix, when it begins with it.
const char *report_relative_name(const char *name);
