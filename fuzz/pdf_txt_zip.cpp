// Fuzz target for the PDF, text and ZIP recognisers: the input, cut to a
// buffer of input-chosen size, goes through every header check of the three
// modules (with and without safe_only, under a file in progress of an
// input-chosen kind), through the data checks as a two-block window (the
// ZIP one over the whole input, block by block, as the main pass gives it
// an archive that its header check took), and, written to a temporary
// output file, through every file check, the date scan and the renames.
// Covers: carver/formats/pdf.cpp carver/formats/txt.cpp carver/formats/zip.cpp
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/pdf.h"
#include "carver/formats/txt.h"
#include "carver/formats/zip.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_scratch.h"

namespace {

struct in_progress {
  const file_kind *kind;
  const char *extension;
  const char *name;
};

const in_progress currents[] = {
    {nullptr, nullptr, ""},
    {&file_kind_pdf, "pdf", "/t/f1.pdf"},
    {&file_kind_txthdr, "mbox", "/t/f1.mbox"},
    {&file_kind_txthdr, "html", "/t/f1.html"},
    {&file_kind_txt, "txt", "/t/f1.txt"},
    {&file_kind_jpg, "jpg", "/t/f1.jpg"},
    {&file_kind_doc, "doc", "/t/f1.doc"},
    {&file_kind_zip, "zip", "/t/f1.zip"},
    {&file_kind_zip, "sh3d", "/t/f1.sh3d"},
    {&file_kind_tif, "tif", "/t/f1.tif"},
};

const header_check_fn header_checks[] = {header_check_pdf, header_check_txthdr, header_check_txt, header_check_zip};

const file_check_fn file_checks[] = {file_check_pdf, file_check_pdf_linearized, file_check_zip,  file_check_xml,
                                     file_check_svg, file_check_smil,           file_check_ers,  file_check_emlx,
                                     pdf_date};

// The scratch folder of this process, with one output file kept open.
struct scratch {
  fuzz_scratch folder{"fuzz-pdf-txt-zip"};
  FILE *output = nullptr;
  scratch() {
    output = fopen((folder.dir + "/output").c_str(), "w+b");
    if (output == nullptr) abort();
  }
  ~scratch() { fclose(output); }
};

scratch &work() {
  static scratch s;
  return s;
}

void run_header_checks(const u8 *data, size_t size, u32 control) {
  const u32 buffer_size = static_cast<u32>(size == 0 ? 0 : 1 + control % size);
  // Exactly buffer_size readable bytes, so that any read past them is caught.
  u8 *buffer = static_cast<u8 *>(malloc(buffer_size == 0 ? 1 : buffer_size));
  if (buffer_size > 0) memcpy(buffer, data, buffer_size);
  const in_progress &which = currents[(control >> 16) % (sizeof(currents) / sizeof(currents[0]))];
  kind_stats stats = {0, 0, which.kind};
  file_recovery *current = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  file_recovery *found = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  file_recovery_reset(current);
  if (which.kind != nullptr) current->stats = &stats;
  current->extension = which.extension;
  snprintf(current->name, sizeof(current->name), "%s", which.name);
  current->file_size = control & 0xFFF;
  current->min_filesize = (control >> 4) & 0xFFF;
  for (header_check_fn check : header_checks) {
    for (u32 safe_only = 0; safe_only < 2; safe_only++) {
      file_recovery_reset(found);
      found->extension = "untouched";
      if (check(buffer, buffer_size, safe_only, current, found) != 0) {
        FUZZ_CHECK(found->extension != nullptr);
        FUZZ_CHECK(strcmp(found->extension, "untouched") != 0);
      } else {
        FUZZ_CHECK(found->extension != nullptr && strcmp(found->extension, "untouched") == 0);
      }
    }
  }
  free(found);
  free(current);
  free(buffer);
}

void run_data_checks(const u8 *data, size_t size, u32 control) {
  const u32 half = static_cast<u32>(size / 2 == 0 ? 1 : 1 + control % (size / 2));
  u8 *window = static_cast<u8 *>(malloc(2 * half));
  memset(window, 0, 2 * half);
  memcpy(window, data, size < 2 * half ? size : 2 * half);
  file_recovery *rec = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  for (data_check_fn check : {data_check_txt, data_check_ttd}) {
    file_recovery_reset(rec);
    snprintf(rec->name, sizeof(rec->name), "%s", (control & 1) != 0 ? "/t/f1.html" : "/t/f1.txt");
    rec->file_size = rec->calculated_file_size = control & 0xFFFF;
    const int result = check(window, 2 * half, rec);
    FUZZ_CHECK(result == 1 || result == 2);
    FUZZ_CHECK(rec->calculated_file_size <= rec->file_size + half);
  }
  free(rec);
  free(window);
}

// The input as an archive found on a block of an input-chosen size (512 to
// 4096 bytes), after a block of zeros and followed by zeros up to a block:
// the ZIP data check goes over it block by block while it follows it.
void run_zip_walk(const u8 *data, size_t size, u32 control) {
  const u32 block = 512u << ((control >> 8) & 3);
  const size_t blocks = (size + block - 1) / block;
  std::vector<u8> image((blocks + 2) * block, 0);
  if (size > 0) memcpy(image.data() + block, data, size);
  file_recovery *current = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  file_recovery *rec = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  file_recovery_reset(current);
  file_recovery_reset(rec);
  if (header_check_zip(image.data() + block, static_cast<u32>(image.size() - block), 0, current, rec) != 0) {
    rec->location.start = block;
    rec->blocksize = block;
    for (size_t b = block; b + block <= image.size() && rec->data_check != nullptr; b += block) {
      const int result = rec->data_check(image.data() + b - block, 2 * block, rec);
      FUZZ_CHECK(result == 1 || result == 2);
      if (result == 2) break;
      rec->file_size += block;
    }
  }
  free(rec);
  free(current);
}

void run_file_checks(const u8 *data, size_t size, u32 control) {
  FILE *output = work().output;
  if (ftruncate(fileno(output), 0) != 0 || fseeko(output, 0, SEEK_SET) != 0) abort();
  if (size > 0 && fwrite(data, 1, size, output) != size) abort();
  fflush(output);
  file_recovery *rec = static_cast<file_recovery *>(malloc(sizeof(file_recovery)));
  for (file_check_fn check : file_checks) {
    file_recovery_reset(rec);
    rec->handle = output;
    rec->file_size = size;
    rec->blocksize = 512u << ((control >> 8) & 3);
    rec->calculated_file_size = control % (size + 1);
    check(rec);
    FUZZ_CHECK(rec->file_size <= size);
  }
  free(rec);
}

void run_renames(const u8 *data, size_t size) {
  fuzz_scratch &folder = work().folder;
  for (rename_fn rename : {rename_pdf, rename_zip}) {
    folder.empty_temp();
    const std::string path = folder.temp + "/f0000001.bin";
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0) fwrite(data, 1, size, file);
    fclose(file);
    rename(path.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const u32 control = static_cast<u32>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
  data += 4;
  size -= 4;
  run_header_checks(data, size, control);
  run_data_checks(data, size, control);
  run_zip_walk(data, size, control);
  run_file_checks(data, size, control);
  if ((control & 0xC0000000U) == 0xC0000000U) run_renames(data, size);
  return 0;
}
