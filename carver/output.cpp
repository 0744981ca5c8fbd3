// Output folders and names of carved files, the rule of 500 files per
// folder, and closing a carved file in the brute-force pass and the FAT
// directory sweep.
#include "carver/output.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "carver/report.h"
#include "carver/results.h"
#include "carver/session.h"
#include "engine/common/support.h"

namespace {

// OUTPUT_PATH_SIZE bounds the folder path that output_dir_create builds. EXTENSION_SIZE bounds the
// cleaned extension, so at most 255 characters of an extension reach a file name and the rest are
// dropped.
enum { OUTPUT_PATH_SIZE = 2048, EXTENSION_SIZE = 256 };

// An extension ends a file name: it must not add a folder level or a
// control character to the path.
void extension_for_path(const char *extension, char *out) {
  size_t i = 0;
  for (; extension[i] != '\0' && i < EXTENSION_SIZE - 1; i++) {
    const unsigned char c = static_cast<unsigned char>(extension[i]);
    // Slashes, backslashes, control characters and DEL become '_'. For example, an extension "a/b"
    // comes out as "a_b", and the file stays in its folder.
    out[i] = (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  }
  out[i] = '\0';
}

// The carved file's date, when the data held one.
void set_carved_file_date(const file_recovery *rec) {
  // Both 0 and (time_t)-1 mean no date was found, and then the file keeps the time it was written.
  if (rec->time == 0 || rec->time == static_cast<time_t>(-1))
    return;
  struct utimbuf times;
  times.actime = rec->time;
  times.modtime = rec->time;
  if (utime(rec->name, &times) != 0)
    log_message(LVL_ERROR, "ERROR: Couldn't set the file's date and time for %s\n", rec->name);
}

}  // namespace

u32 output_dir_create(const char *base, u32 n) {
  char path[OUTPUT_PATH_SIZE];
  // Counts up from n and skips each folder that already exists. Any other mkdir failure, a path
  // too long for the buffer, or reaching UINT_MAX ends the loop with that number as it is. For
  // example, with out.1 existing and n = 1, out.2 is made and 2 is returned.
  for (u32 number = n;; number++) {
    const int length = snprintf(path, sizeof(path), "%s.%u", base, number);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path))
      return number;
    if (mkdir(path, 0700) == 0 || errno != EEXIST || number == UINT_MAX)
      return number;
  }
}

void file_recovery_set_name(file_recovery *rec, const carve_params *params) {
  // 'b' marks files carved in the save-everything states, and 'f' marks all others.
  const char letter = saves_everything(params->status) ? 'b' : 'f';
  // The number is the header's sector counted from the partition start. A header 1048576 bytes
  // into the partition, with 512-byte sectors, gives 2048, which prints as f0002048.
  const u32 sector =
      static_cast<u32>((rec->location.start - params->partition->part_offset) / params->disk->sector_size);
  if (rec->extension != nullptr && rec->extension[0] != '\0') {
    char extension[EXTENSION_SIZE];
    extension_for_path(rec->extension, extension);
    snprintf(rec->name, sizeof(rec->name), "%s.%u/%c%07u.%s", params->output_base, params->dir_number, letter,
             sector, extension);
  } else {
    snprintf(rec->name, sizeof(rec->name), "%s.%u/%c%07u", params->output_base, params->dir_number, letter,
             sector);
  }
}

void carve_count_kept_file(carve_params *params) {
  params->file_count++;
  // The file just counted was already named in the old folder. At 500, 1000 and so on, the next
  // folder is made, so file 501 is the first one named in the new folder.
  if (params->file_count % CARVE_FILES_PER_FOLDER == 0)
    params->dir_number = output_dir_create(params->output_base, params->dir_number + 1);
}

void log_file_runs(const file_recovery *rec, u32 sector_size) {
  if (rec == nullptr)
    return;
  log_message(LVL_INFO, "%s\t", rec->name);
  const list_link *head = &rec->location.list;
  // Each run is logged in sectors, and runs not holding data are put in parentheses. With 512-byte
  // sectors, runs of bytes 0-1023 (data) and 1024-2047 (not data) log " 0-1 (2-3)".
  for (const list_link *link = head->next; link != head; link = link->next) {
    const file_run *run = file_run_of(const_cast<list_link *>(link));
    const unsigned long first = static_cast<unsigned long>(run->start / sector_size);
    const unsigned long last = static_cast<unsigned long>(run->end / sector_size);
    if (run->data)
      log_message(LVL_INFO, " %lu-%lu", first, last);
    else
      log_message(LVL_INFO, " (%lu-%lu)", first, last);
  }
  log_message(LVL_INFO, "\n");
}

void remove_thumbnail(const char *name) {
  std::string thumbnail = name;
  const size_t slash = thumbnail.rfind('/');
  const size_t first = slash == std::string::npos ? 0 : slash + 1;
  // A name ending in '/' has no base name, so nothing is removed.
  if (first >= thumbnail.size())
    return;
  // "out.1/f0002048.jpg" becomes "out.1/t0002048.jpg".
  thumbnail[first] = 't';
  unlink(thumbnail.c_str());
}

void carved_file_clip(file_recovery *rec, const disk_handle *disk) {
  // The size is clipped to disk_size and then to real_size, so the smaller limit wins.
  if (rec->file_size > disk->disk_size)
    rec->file_size = disk->disk_size;
  if (rec->file_size > disk->real_size)
    rec->file_size = disk->real_size;
  // Only a file with a kind is held to min_filesize, and a size already 0 is left as it is. The 0
  // set here is what finish_output takes as a rejection.
  if (rec->stats != nullptr && rec->file_size > 0 && rec->file_size < rec->min_filesize) {
    log_message(LVL_INFO, "File too small ( %llu < %llu), reject it\n",
                static_cast<unsigned long long>(rec->file_size), static_cast<unsigned long long>(rec->min_filesize));
    rec->file_size = 0;
    rec->size_on_disk = 0;
  }
}

void carved_file_clip_and_cut(file_recovery *rec, const disk_handle *disk) {
  carved_file_clip(rec, disk);
  // Without the flush, bytes still in the stdio buffer would be written after the cut and make the
  // file longer again.
  fflush(rec->handle);
  if (ftruncate(fileno(rec->handle), static_cast<off_t>(rec->file_size)) != 0)
    log_message(LVL_CRITICAL, "ftruncate failed.\n");
}

namespace {

// Closes the output of a judged file: deletes it when rejected, else dates
// it, renames it when asked, and counts it.
void finish_output(file_recovery *rec, carve_params *params, bool rename, bool count_recovered) {
  fclose(rec->handle);
  // The handle is cleared so that a later close of the same record finds no output to judge.
  rec->handle = nullptr;
  // file_size 0 is the rejection left by the clip or by the kind's check.
  if (rec->file_size == 0) {
    unlink(rec->name);
    return;
  }
  set_carved_file_date(rec);
  // Only close_carved_file asks for the rename; the brute-force pass keeps the name it carved
  // under.
  if (rename && rec->rename != nullptr)
    rec->rename(rec->name);
  carve_count_kept_file(params);
  if (count_recovered && rec->stats != nullptr)
    rec->stats->recovered++;
}

// The result node of a file kept by the brute-force pass: its runs all sit
// in the list.
void keep_bf_result(const file_recovery *rec, unformat_file *results) {
  // A file left with no runs gets no result node.
  if (list_is_empty(&rec->location.list))
    return;
  list_append_tail(results, new_unformat_file(rec, true));
}

}  // namespace

int carved_file_release(file_recovery *rec, const carve_params *params, search_range *head, space_cursor *cursor,
                        u64 stop_size) {
  int result = 0;
  // A file with no kind leaves the space as it is, and only the reset below applies to it.
  if (rec->stats != nullptr) {
    if (rec->file_size > 0) {
      report_file_object_from_space(head, rec);
      cursor->range = search_space_consume(head, rec, params->disk->sector_size, params->blocksize, stop_size);
      cursor->offset = cursor->range->start;
      result = 1;
    } else if (rec->offset_error > 0) {
      search_range *range = search_space_seek_error(head, rec, params->blocksize);
      if (range != nullptr) {
        cursor->range = range;
        cursor->offset = range->start;
        result = -1;
      }
    }
    file_runs_free(&rec->location.list);
  }
  // A file rejected with an error position keeps its record for the caller; every other file is
  // reset.
  if (!(rec->file_size == 0 && rec->offset_error > 0))
    file_recovery_reset(rec);
  return result;
}

int close_carved_file_bf(file_recovery *rec, carve_params *params, search_range *head, space_cursor *cursor) {
  int result = 0;
  if (rec->handle != nullptr) {
    // The kind's check runs here whatever the check level is, unlike in carved_file_judge.
    if (rec->stats != nullptr && rec->file_check != nullptr)
      rec->file_check(rec);
    carved_file_clip_and_cut(rec, params->disk);
    finish_output(rec, params, false, true);
  }
  if (rec->stats != nullptr) {
    // The runs are cut to file_size before they are logged and reported, so both show only the
    // bytes kept.
    file_runs_truncate(&rec->location.list, rec->file_size);
    if (rec->file_size > 0) {
      log_file_runs(rec, params->disk->sector_size);
      report_file_object(rec);
      search_space_remove_file(rec, head, cursor, params->blocksize);
      if (params->results != nullptr)
        keep_bf_result(rec, params->results);
      if (!list_is_empty(&rec->location.list))
        params->kept_end = file_run_of(rec->location.list.prev)->end;
      result = 1;
    } else {
      search_space_mark_header(rec, head);
      // The mark may have split the cursor's range in front of the cursor.
      if (cursor->range != head && (cursor->offset < cursor->range->start || cursor->offset > cursor->range->end))
        cursor->range = search_range_next(cursor->range);
    }
    file_runs_free(&rec->location.list);
  }
  // On -1 the record is left unreset.
  if (rec->file_size == 0 && rec->offset_error > 0)
    return -1;
  file_recovery_reset(rec);
  return result;
}

void carved_file_judge(file_recovery *rec, const carve_params *params, const carve_options *options, bool cut) {
  // In the save-everything states neither the check nor the clip runs, so each file keeps its
  // carved size.
  if (saves_everything(params->status))
    return;
  // Check level 0 skips the kind's check but still clips.
  if (rec->stats != nullptr && rec->file_check != nullptr && options->check_level > 0)
    rec->file_check(rec);
  if (cut)
    carved_file_clip_and_cut(rec, params->disk);
  else
    carved_file_clip(rec, params->disk);
}

int close_carved_file(file_recovery *rec, carve_params *params, const carve_options *options,
                      search_range *head, space_cursor *cursor) {
  if (rec->handle != nullptr) {
    carved_file_judge(rec, params, options, true);
    finish_output(rec, params, true, !saves_everything(params->status));
  }
  // file_size is rounded up to whole blocks, so the consume also takes the last partial block. For
  // example, 1000 bytes with 512-byte blocks gives 1024, and 0 gives 0.
  const u64 whole_blocks = (rec->file_size + params->blocksize - 1) / params->blocksize * params->blocksize;
  return carved_file_release(rec, params, head, cursor, whole_blocks);
}
