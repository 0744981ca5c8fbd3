// The DFXML carve report: its head (creator, build and execution
// environment, source disk and volume), one fileobject per kept file, and
// the escaping that keeps the document well-formed whatever names and disk
// texts it carries.
#include "carver/report.h"

#include <sys/utsname.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include <jpeglib.h>

#include "engine/common/charset.h"
#include "engine/disk/disk.h"
#include "engine/fs/ntfs_dir.h"

// The writers check this first, so after report_close_file or a failed report_open all report
// output is dropped instead of reaching a closed stream.
FILE *report_file = nullptr;
// report_enter raises it and report_leave lowers it, and report_indent_out writes two spaces per
// level, so each enter needs a leave of the same name or later lines drift and tags stay open.
int report_indent = 0;
// Holds "<base>.<n>/" with its slash, so report_relative_name cuts the folder and separator
// together: with base "out" and n 3, "out.3/f0001234.jpg" becomes "f0001234.jpg".
char report_dir_prefix[2048];
char report_path[2048];

namespace {

const char DFXML_NAMESPACE[] = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
const char XSI_NAMESPACE[] = "http://www.w3.org/2001/XMLSchema-instance";
const char DC_NAMESPACE[] = "http://purl.org/dc/elements/1.1/";

// Length of the UTF-8 sequence at `p` that XML allows, or 0: the
// noncharacters U+FFFE and U+FFFF are no XML characters. The text ends in a
// zero byte, which continues no sequence, so the look never passes its end.
size_t xml_utf8_sequence(const unsigned char *p) {
  const size_t length = utf8_sequence(p, 4);
  if (length == 0)
    return 0;
  // A sequence is decoded only to screen out U+FFFE and U+FFFF. For them, 0 is returned, and
  // report_escaped then replaces the first byte and judges the next one afresh.
  const u32 code = utf8_code_point(p, length);
  return code == 0xfffe || code == 0xffff ? 0 : length;
}

// offset is the position inside the carved file and img_offset the position on the image. Both are
// cast so that %llu matches whatever type u64 is.
void write_byte_run(u64 offset, u64 img_offset, u64 length) {
  report_printf("<byte_run offset='%llu' img_offset='%llu' len='%llu'/>\n", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(img_offset), static_cast<unsigned long long>(length));
}

// Only the version goes through report_escaped, because the names passed here are literals. It
// calls fprintf directly, so it depends on report_write_head having checked report_file.
void write_library(const char *name, const char *version) {
  report_indent_out();
  fprintf(report_file, "<library name='%s' version='", name);
  report_escaped(version);
  fputs("'/>\n", report_file);
}

// When localtime_r fails or the text does not fit the buffer, strftime returns 0 and the
// start_time element is left out rather than written empty.
void write_start_time(void) {
  const time_t now = time(nullptr);
  struct tm local;
  char text[200];
  if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
    return;
  report_text_element("start_time", text);
}

}  // namespace

// Returns a static buffer that is rewritten on each call. The turbo number packs major, minor and
// patch in groups of three digits: 3000001 gives 3.0.1.
const char *jpeg_lib_version(void) {
  static char text[64];
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  snprintf(text, sizeof(text), "%d (libjpeg-turbo %d.%d.%d)", JPEG_LIB_VERSION, LIBJPEG_TURBO_VERSION_NUMBER / 1000000,
           LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000, LIBJPEG_TURBO_VERSION_NUMBER % 1000);
#else
  snprintf(text, sizeof(text), "%d", JPEG_LIB_VERSION);
#endif
  return text;
}

// The build has no ext2 library.
const char *ext2_lib_version_text(void) { return "none"; }

const char *ntfs_lib_version_text(void) { return ntfs_lib_version(); }

const char *carver_version(void) { return "0.9.0"; }

void report_indent_out(void) {
  if (report_file == nullptr)
    return;
  for (int i = 0; i < report_indent; i++)
    fputs("  ", report_file);
}

// Arguments are not escaped, so this is used for numbers and fixed names, while free text goes
// through report_escaped.
void report_printf(const char *format, ...) {
  if (report_file == nullptr)
    return;
  report_indent_out();
  va_list ap;
  va_start(ap, format);
  vfprintf(report_file, format, ap);
  va_end(ap);
}

void report_escaped(const char *text) {
  if (report_file == nullptr || text == nullptr)
    return;
  // Bytes that go out as they are wait in one run for one write: a write
  // per character was a large part of what a deep scan spends per file.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *run = p;
  // Tab, newline and CR become character references so that an XML parser's attribute
  // normalisation keeps them. A valid UTF-8 sequence is skipped whole and stays in the pending
  // run.
  while (*p != '\0') {
    const char *entity = nullptr;
    switch (*p) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      case '\t':
        entity = "&#9;";
        break;
      case '\n':
        entity = "&#10;";
        break;
      case '\r':
        entity = "&#13;";
        break;
      default: {
        const size_t length = *p < 0x20 ? 0 : xml_utf8_sequence(p);
        if (length > 0) {
          p += length;
          continue;
        }
        // XML has no form for other control bytes, and the document is
        // UTF-8: both become the replacement character.
        entity = "\xef\xbf\xbd";
      }
    }
    // The pending run is flushed before the entity so the output keeps the input's order. For
    // "a&b", "a" is written, then "&amp;", and the run restarts at "b".
    if (p > run)
      fwrite(run, 1, static_cast<size_t>(p - run), report_file);
    fputs(entity, report_file);
    // This moves one byte even after a rejected multi-byte lead, so the following bytes are judged
    // on their own.
    p++;
    run = p;
  }
  // This writes the run left after the terminating zero is reached.
  if (p > run)
    fwrite(run, 1, static_cast<size_t>(p - run), report_file);
}

// Attributes go in verbatim, so they must already be valid XML. No indent or newline is written;
// report_enter and report_text_element add those.
void report_start_tag(const char *name, const char *attributes) {
  if (report_file == nullptr)
    return;
  if (attributes != nullptr)
    fprintf(report_file, "<%s %s>", name, attributes);
  else
    fprintf(report_file, "<%s>", name);
}

void report_end_tag(const char *name) {
  if (report_file != nullptr)
    fprintf(report_file, "</%s>", name);
}

void report_enter(const char *name, const char *attributes) {
  if (report_file == nullptr)
    return;
  report_indent_out();
  report_start_tag(name, attributes);
  fputc('\n', report_file);
  report_indent++;
}

void report_leave(const char *name) {
  if (report_file == nullptr)
    return;
  // The depth is lowered before indenting so that the closing tag lines up with its opening tag.
  report_indent--;
  report_indent_out();
  report_end_tag(name);
  fputc('\n', report_file);
}

// Start tag, escaped text and end tag stay on one line. A null text gives an empty element, since
// report_escaped ignores null.
void report_text_element(const char *name, const char *text) {
  if (report_file == nullptr)
    return;
  report_indent_out();
  report_start_tag(name, nullptr);
  report_escaped(text);
  report_end_tag(name);
  fputc('\n', report_file);
}

void report_u64_element(const char *name, u64 value) {
  report_printf("<%s>%llu</%s>\n", name, static_cast<unsigned long long>(value), name);
}

const char *report_relative_name(const char *name) {
  // A null name gives an empty filename element. With an empty prefix, as before any report_open,
  // nothing is cut.
  if (name == nullptr)
    return "";
  const size_t prefix = strlen(report_dir_prefix);
  if (prefix > 0 && strncmp(name, report_dir_prefix, prefix) == 0)
    return name + prefix;
  return name;
}

FILE *report_open(const char *output_base, u32 n) {
  // Any earlier report is closed and the depth reset, so a new run starts at column zero. When
  // fopen fails, null is returned and the writers stay inert.
  report_close_file();
  snprintf(report_dir_prefix, sizeof(report_dir_prefix), "%s.%u/", output_base, n);
  snprintf(report_path, sizeof(report_path), "%s.%u/report.xml", output_base, n);
  report_indent = 0;
  report_file = fopen(report_path, "w");
  return report_file;
}

void report_write_head(const disk_handle *disk, const partition_rec *partition) {
  if (report_file == nullptr)
    return;
  fputs("<?xml version='1.0' encoding='UTF-8'?>\n", report_file);
  report_enter("dfxml", "xmloutputversion='1.0'");
  // These declarations become the metadata element's attribute text, passed unescaped through
  // report_start_tag.
  char namespaces[512];
  snprintf(namespaces, sizeof(namespaces), "\n  xmlns='%s' \n  xmlns:xsi='%s' \n  xmlns:dc='%s'", DFXML_NAMESPACE,
           XSI_NAMESPACE, DC_NAMESPACE);
  report_enter("metadata", namespaces);
  report_text_element("dc:type", "Carve Report");
  report_leave("metadata");

  report_enter("creator", nullptr);
  report_text_element("package", "Quarnelo");
  report_text_element("version", carver_version());
  report_enter("build_environment", nullptr);
  report_text_element("compiler", get_compiler_name());
  report_text_element("compilation_date", get_build_date());
  write_library("libext2fs", ext2_lib_version_text());
  write_library("libewf", ewf_library_version());
  write_library("libjpeg", jpeg_lib_version());
  write_library("libntfs", ntfs_lib_version_text());
  report_leave("build_environment");
  report_enter("execution_environment", nullptr);
  struct utsname uts;
  // uname supplies the system name, and "Linux" is written when uname fails.
  report_text_element("os_sysname", uname(&uts) == 0 ? uts.sysname : "Linux");
  report_text_element("os_release", get_os_name());
  report_text_element("os_version", get_os_name());
  write_start_time();
  report_leave("execution_environment");
  report_leave("creator");

  report_enter("source", nullptr);
  // A null device path is written as an empty image_filename.
  report_text_element("image_filename", disk->device_path != nullptr ? disk->device_path : "");
  report_u64_element("sectorsize", disk->sector_size);
  if (disk->model != nullptr)
    report_text_element("device_model", disk->model);
  report_u64_element("image_size", disk->real_size);
  report_enter("volume", nullptr);
  report_enter("byte_runs", nullptr);
  // The volume is one run: offset 0 within the partition, at part_offset on the image, part_size
  // bytes long.
  write_byte_run(0, partition->part_offset, partition->part_size);
  report_leave("byte_runs");
  if (partition->blocksize > 0)
    report_u64_element("block_size", partition->blocksize);
  report_leave("volume");
  report_leave("source");
  report_enter("configuration", nullptr);
  report_leave("configuration");
}

namespace {

void enter_file_object(const file_recovery *rec) {
  report_enter("fileobject", nullptr);
  report_text_element("filename", report_relative_name(rec->name));
  report_u64_element("filesize", rec->file_size);
  // byte_runs is left open for the caller's runs, and leave_file_object closes it and then
  // fileobject, in reverse order.
  report_enter("byte_runs", nullptr);
}

void leave_file_object(void) {
  report_leave("byte_runs");
  report_leave("fileobject");
}

}  // namespace

void report_file_object(const file_recovery *rec) {
  if (report_file == nullptr)
    return;
  enter_file_object(rec);
  // Data runs are laid end to end and non-data runs skipped. Runs are inclusive, so start 100 and
  // end 149 is 50 bytes, and two such runs get file offsets 0 and 50.
  u64 file_offset = 0;
  const list_link *head = &rec->location.list;
  for (const list_link *link = head->next; link != head; link = link->next) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    if (!run->data)
      continue;
    const u64 length = run->end - run->start + 1;
    write_byte_run(file_offset, run->start, length);
    file_offset += length;
  }
  leave_file_object();
}

void report_file_object_from_space(search_range *head, const file_recovery *rec) {
  if (report_file == nullptr)
    return;
  enter_file_object(rec);
  u64 file_offset = 0;
  // With no start_range, the loop begins at head and writes no runs. The last run is clipped to
  // file_size: with file_size 300 over data ranges of 200 and 500 bytes, the runs are 200 and 100.
  search_range *range = rec->start_range != nullptr ? rec->start_range : head;
  for (; range != head && file_offset < rec->file_size; range = search_range_next(range)) {
    if (!range->data)
      continue;
    u64 length = range->end - range->start + 1;
    if (length > rec->file_size - file_offset)
      length = rec->file_size - file_offset;
    write_byte_run(file_offset, range->start, length);
    file_offset += length;
  }
  leave_file_object();
}

void report_finish(void) {
  if (report_file == nullptr)
    return;
  // Only the root is closed here, so every inner element must already have been left.
  report_leave("dfxml");
  report_close_file();
}

void report_close_file(void) {
  if (report_file != nullptr)
    fclose(report_file);
  // Nulling the pointer makes later writers do nothing and keeps a second close from reaching
  // fclose.
  report_file = nullptr;
}
