// Deferred saving of carved files: closing a carved file into a result node
// (File_error_aux), the result list, and writing a result's disk runs out
// on demand.
#include "carver/deferred.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "carver/candidate_output.h"
#include "carver/carve_helpers.h"
#include "carver/formats/jpg.h"
#include "carver/output.h"
#include "engine/common/progress.h"
#include "engine/common/support.h"
#include "engine/disk/read_at.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"

namespace {

enum : u32 { SAVE_PIECE = 524288 };

// Reads a run piece by piece and writes it out, never more than the
// `remaining` bytes the file still needs; SAVE_OK or the failure. A pass
// that carved over the disk's end saw zeros there (the last block of a file
// at the end of a disk that is not a whole number of blocks), and the saved
// file gets the same zeros; a failed read inside the disk, or a run that
// starts past its end, fails the save.
int save_run(disk_handle *disk, const carved_run *run, u8 *buffer, u32 piece, FILE *out, u64 *remaining) {
  u64 length = run_length(run);
  if (length > *remaining)
    length = *remaining;
  const u64 disk_end = disk->disk_size < disk->real_size || disk->real_size == 0 ? disk->disk_size : disk->real_size;
  // Only the tail of a run that starts on the disk can have been zeros to
  // the pass; a run wholly past the end is no data at all.
  if (length > 0 && run->start >= disk_end) {
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "save_unformated_file: run at %llu lies past the disk's end\n",
                static_cast<unsigned long long>(run->start));
    return SAVE_READ_FAILED;
  }
  for (u64 done = 0; done < length;) {
    if (copy_stop_requested())
      return SAVE_READ_FAILED;
    const u32 count = length - done < piece ? static_cast<u32>(length - done) : piece;
    const u64 at = run->start + done;
    const u32 readable = at >= disk_end ? 0 : (disk_end - at < count ? static_cast<u32>(disk_end - at) : count);
    if (readable > 0) {
      if (disk_read_at(disk, buffer, readable, at) != read_status::ok) {
        copy_failure_note(COPY_FAILED_READ);
        log_message(LVL_ERROR, "save_unformated_file: cannot read %u bytes at %llu\n", readable,
                    static_cast<unsigned long long>(at));
        return SAVE_READ_FAILED;
      }
    }
    memset(buffer + readable, 0, count - readable);
    if (fwrite(buffer, 1, count, out) != count) {
      copy_failure_note_errno(errno, false);
      return SAVE_WRITE_FAILED;
    }
    done += count;
  }
  *remaining -= length;
  return SAVE_OK;
}

}  // namespace

u64 carved_runs_cut(file_recovery *rec, u64 size) {
  list_link *head = &rec->location.list;
  file_run *run = &rec->location;
  u64 total = 0;
  while (true) {
    const u64 length = run_length(run);
    if (length >= size - total) {
      u64 removed = length - (size - total);
      run->end = run->start + (size - total) - 1;
      list_link *link = run->list.next;
      while (link != head) {
        list_link *next = link->next;
        removed += run_length(file_run_of(link));
        list_unlink(link);
        free(file_run_of(link));
        link = next;
      }
      return removed;
    }
    total += length;
    if (run->list.next == head)
      return 0;
    run = file_run_of(run->list.next);
  }
}

bool carved_runs_unread(const file_recovery *rec, const unread_ranges *unread, u64 limit) {
  const list_link *head = &rec->location.list;
  const file_run *run = &rec->location;
  u64 seen = 0;
  while (seen < limit) {
    const u64 length = std::min(run_length(run), limit - seen);
    if (length > 0 && unread_ranges_touch(unread, run->start, run->start + length - 1))
      return true;
    seen += length;
    if (run->list.next == head)
      return false;
    run = file_run_of(run->list.next);
  }
  return false;
}

namespace {

// Whether the sectors a kept file's judgement rests on were all read (see
// File_error_aux). Asked before the runs are cut to the judged size.
bool judged_over_unread(const file_recovery *rec, const carve_params *params, bool check_ended) {
  const unread_ranges *unread = params->unread;
  const u64 blocksize = params->blocksize;
  // A data check that ended the file saw every block it was given; a final
  // check that read on past the file's last byte found the end there. The
  // blocks after that are no part of the file: the pass only kept them open
  // until the next header or the end of the space.
  const u64 judged = check_ended || blocksize == 0 ? ~u64{0} : (rec->file_size / blocksize + 1) * blocksize;
  if (carved_runs_unread(rec, unread, judged))
    return true;
  // A kind whose start is any of its content where the file before ended:
  // zeros read for a sector just before made that file end there.
  const u64 start = rec->location.start;
  if (rec->stats == nullptr || !rec->stats->kind->start_needs_previous || blocksize == 0 ||
      start < params->partition->part_offset + blocksize)
    return false;
  return unread_ranges_touch(unread, start - blocksize, start - 1);
}

}  // namespace

int File_error_aux(file_recovery *rec, carve_params *params, const carve_options *options, search_range *head,
                   space_cursor *cursor, unformat_file *result_list, bool check_ended) {
  if (rec->handle != nullptr) {
    // The output is deleted next, so it is not cut to the judged size
    // first. The main pass's shared output stays for the next candidate and
    // goes with the pass.
    carved_file_judge(rec, params, options, false);
    // The checks read unreadable sectors as zeros.
    const bool unread = rec->file_size > 0 && judged_over_unread(rec, params, check_ended);
    const bool shared = params->candidates != nullptr && rec->handle == params->candidates->view;
    fclose(rec->handle);
    rec->handle = nullptr;
    // A shared output's candidate has no file of its own; only the JPEG
    // check may have written one beside it, its thumbnail.
    if (!shared)
      unlink(rec->name);
    if (!shared || rec->file_check == file_check_jpg)
      remove_thumbnail(rec->name);
    if (rec->file_size > 0) {
      carve_count_kept_file(params);
      char line[64];
      snprintf(line, sizeof(line), "发现文件数量:%u", params->file_count);
      status_add_line(line);
      gFoundCount++;
      if (!saves_everything(params->status) && rec->stats != nullptr)
        rec->stats->recovered++;
      carved_runs_cut(rec, rec->file_size);
      unformat_file *node = new_unformat_file(rec);
      if (unread) {
        node->flags |= UNFORMAT_UNREAD;
        log_message(LVL_ERROR, "%s: a sector of its blocks could not be read; it cannot be saved whole\n", rec->name);
      }
      list_append_tail(result_list, node);
    }
  } else if (rec->file_size > 0 && params->probe != nullptr) {
    params->probe->unlisted.push_back(rec->location.start);
  }
  return carved_file_release(rec, params, head, cursor, rec->file_size);
}

FILE *open_output_retry(const char *path) {
  FILE *file = fopen(path, "w+b");
  if (file == nullptr) {
    sleep(1);
    file = fopen(path, "w+b");
  }
  if (file == nullptr) {
    sleep(2);
    file = fopen(path, "w+b");
  }
  return file;
}

int carved_output_write(FILE *handle, const u8 *bytes, u32 size, u32 *written) {
  return carved_output_write_at(fileno(handle), -1, bytes, size, written);
}

int carved_output_write_at(int fd, s64 at, const u8 *bytes, u32 size, u32 *written) {
  u32 done = 0;
  int error = 0;
  while (done < size && error == 0) {
    const ssize_t n = at < 0 ? write(fd, bytes + done, size - done)
                             : pwrite(fd, bytes + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno != EINTR)
      error = errno;
    else if (n == 0)
      error = EIO;
    else if (n > 0)
      done += static_cast<u32>(n);
  }
  if (written != nullptr)
    *written = done;
  return error;
}

int save_unformated_file(disk_handle *disk, const unformat_file *result, const char *out_dir, const char *name,
                         int flags, std::string *used) {
  if (result == nullptr) {
    console_printf("From save_unformated_file: invalid pointer.\n");
    return SAVE_NO_RECORD;
  }
  if (unformat_file_unread(result)) {
    // Its runs would copy only what the scan could read, or a file cut
    // where the zeros it saw made it end.
    copy_failure_note(COPY_FAILED_READ);
    log_message(LVL_ERROR, "save_unformated_file: %s was not read whole by the scan\n", name != nullptr ? name : "");
    if (used != nullptr)
      used->clear();
    return SAVE_READ_FAILED;
  }
  std::string path;
  FILE *out = safe_create_file(out_dir, name != nullptr ? name : "", &path, flags);
  if (used != nullptr)
    *used = path;
  if (out == nullptr) {
    copy_failure_note_errno(errno, true);
    console_printf("From save_unformated_file: cannot create file.\n");
    return SAVE_CANNOT_CREATE;
  }
  u64 remaining = unformat_file_size(result);
  // Most carved files are small: the buffer is no larger than the file.
  const u32 piece = remaining < SAVE_PIECE ? static_cast<u32>(remaining > 0 ? remaining : 1) : SAVE_PIECE;
  u8 *buffer = static_cast<u8 *>(alloc_or_die(piece));
  int saved = SAVE_OK;
  for (u32 i = 0; i < unformat_file_run_count(result) && saved == SAVE_OK && (i == 0 || remaining > 0); i++)
    saved = save_run(disk, &unformat_file_run(result, i), buffer, piece, out, &remaining);
  free(buffer);
  if (saved != SAVE_OK) {
    log_message(LVL_ERROR, "save_unformated_file: %s failed for %s\n",
                saved == SAVE_READ_FAILED ? "reading" : "writing", path.c_str());
    discard_output(out, path);
    return saved;
  }
  // Whole or failed: runs that hold fewer bytes than the size leave the
  // file short, and it goes.
  const time_t time = unformat_file_time(result);
  const u64 size = unformat_file_size(result);
  const bool whole = time != 0 && time != static_cast<time_t>(-1) ? finish_output(out, path, size, time, time)
                                                                   : finish_output(out, path, size);
  if (!whole) {
    log_message(LVL_ERROR, "save_unformated_file: %s was not written whole\n", path.c_str());
    return remaining > 0 ? SAVE_READ_FAILED : SAVE_WRITE_FAILED;
  }
  return SAVE_OK;
}
