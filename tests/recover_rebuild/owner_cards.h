// Cards for the tests of whose a contested cluster is: real photos and
// documents, cards written by mtools with the times a story gives them
// (touch, then mcopy -m) or through the exFAT FUSE driver on a clock that
// libfaketime sets, what tsk_recover writes of them, and every result
// copied alone so that each row's outcome is known.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dirs/dirs_helpers.h"
#include "exfat_mount.h"
#include "output/copy_failure.h"
#include "output/copy_out.h"
#include "rebuild_run.h"
#include "scratch_dir.h"

using file_map = std::map<std::string, std::vector<u8>>;

// A photo as ImageMagick draws it and cjpeg encodes it; empty when the
// tools failed.
inline std::vector<u8> photo(const ScratchDir &dir, int seed, int width, int height) {
  const std::string path = dir.file("photo" + std::to_string(seed) + ".jpg");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (!run_quiet("(convert -seed " + std::to_string(seed) + " -size " + size +
                 " plasma:fractal ppm:- | cjpeg -quality 92 -outfile " + shell_quote(path) + ")"))
    return {};
  return read_file(path);
}

// `data` padded to `size` bytes with comment segments after its first
// (JFIF) segment, so that it still begins as cjpeg wrote it; empty when it
// does not fit.
inline std::vector<u8> padded(const std::vector<u8> &data, size_t size) {
  if (data.size() < 20 || size < data.size() || size - data.size() == 1 || size - data.size() == 2 ||
      size - data.size() == 3)
    return {};
  std::vector<u8> out(data.begin(), data.begin() + 20);
  size_t missing = size - data.size();
  while (missing > 0) {
    // A segment of 4 to 65,537 bytes; never leave fewer than 4 for the next.
    size_t segment = std::min<size_t>(missing, 65537);
    if (missing - segment != 0 && missing - segment < 4)
      segment -= 4;
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<u8>((segment - 2) >> 8));
    out.push_back(static_cast<u8>(segment - 2));
    out.insert(out.end(), segment - 4, 'x');
    missing -= segment;
  }
  out.insert(out.end(), data.begin() + 20, data.end());
  return out;
}

// A photo of `size` bytes (a small one padded); empty when the tools failed.
inline std::vector<u8> photo_of_size(const ScratchDir &dir, int seed, size_t size) {
  return padded(photo(dir, seed, 240, 160), size);
}

// A PDF of one page whose text is `lines` lines long, written out by qpdf
// from a small document made here; empty when qpdf failed.
inline std::vector<u8> document(const ScratchDir &dir, int lines) {
  std::string text = "BT /F1 9 Tf 20 800 Td 11 TL\n";
  for (int i = 0; i < lines; i++)
    text += "(Line " + std::to_string(i) + " of the quarterly report, figures checked twice.) '\n";
  text += "ET\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[24];
    snprintf(line, sizeof(line), "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::string hand = dir.file("hand.pdf"), out = dir.file("report.pdf");
  if (!write_file(hand, std::vector<u8>(pdf.begin(), pdf.end())) ||
      !run_quiet("qpdf --compress-streams=n " + shell_quote(hand) + " " + shell_quote(out)))
    return {};
  return read_file(out);
}

// What tsk_recover -e writes for the image (its options before it).
inline file_map tsk_written(const ScratchDir &dir, const std::string &image, const std::string &folder_name,
                            const std::string &options = "") {
  const std::string folder = dir.file(folder_name);
  mkdir(folder.c_str(), 0755);
  run_quiet("tsk_recover " + options + " -e " + shell_quote(image) + " " + shell_quote(folder));
  file_map out;
  list_files(folder, "", &out);
  return out;
}

inline bool holds(const file_map &files, const std::vector<u8> &data) {
  for (const auto &f : files)
    if (f.second == data)
      return true;
  return false;
}

// Every result of a scan copied, with the tally of those that failed or
// were not confirmed.
struct copied_run {
  int copied = 0;
  copy_tally tally = {};
  file_map written;
};

inline copied_run copy_everything(rebuild_run *run) {
  copied_run out;
  for (fat_result &r : run->results.items)
    fat_result_select(&r, true);
  out.copied = copy_selected_files(run->disk.get(), &run->partition, &run->reader, &run->results,
                                   run->out.path().c_str(), &out.tally);
  list_files(run->out.path(), "", &out.written);
  return out;
}

// How the copy of one listed file ended: counted recovered, written but
// counted apart, or failed for a reason.
enum class row_end { recovered, apart, overwritten, interleaved, other_failure };

inline const char *row_end_name(row_end end) {
  switch (end) {
    case row_end::recovered:
      return "recovered";
    case row_end::apart:
      return "counted apart";
    case row_end::overwritten:
      return "overwritten";
    case row_end::interleaved:
      return "interleaved";
    case row_end::other_failure:
      break;
  }
  return "failed for another reason";
}

struct row_copy {
  row_end end;
  std::vector<u8> bytes;  // what was written; empty when nothing was
};

// A listed file's path and how its copy ended.
using listed_rows = std::vector<std::pair<std::string, row_copy>>;

// Each listed file ticked alone and copied into a folder of its own, in
// the listing's order.
inline listed_rows copy_each(rebuild_run *run) {
  listed_rows out;
  for (fat_result &r : run->results.items)
    fat_result_select(&r, false);
  size_t n = 0;
  for (fat_result &r : run->results.items) {
    if ((r.mode & FILE_MODE_TYPE) == FILE_MODE_DIR)
      continue;
    const std::string folder = run->out.path() + "/" + std::to_string(++n);
    mkdir(folder.c_str(), 0755);
    fat_result_select(&r, true);
    copy_tally tally = {};
    const int copied =
        copy_selected_files(run->disk.get(), &run->partition, &run->reader, &run->results, folder.c_str(), &tally);
    fat_result_select(&r, false);
    file_map written;
    list_files(folder, "", &written);
    row_copy row = {row_end::other_failure, {}};
    if (written.size() == 1)
      row.bytes = written.begin()->second;
    if (copied == 1)
      row.end = row_end::recovered;
    else if (tally.failed[COPY_WRITTEN_UNCONFIRMED] == 1)
      row.end = row_end::apart;
    else if (tally.failed[COPY_FAILED_OVERWRITTEN] == 1)
      row.end = row_end::overwritten;
    else if (tally.failed[COPY_FAILED_INTERLEAVED] == 1)
      row.end = row_end::interleaved;
    out.emplace_back(fat_result_path(&r), row);
  }
  return out;
}

// The environment that starts a program's clock at `when` ("2024-05-01
// 10:00:00", UTC) and lets it run; with `frozen`, every call answers that
// second.
inline std::string clock_at(const std::string &when, bool frozen = false) {
  return "TZ=UTC LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME=" +
         shell_quote((frozen ? "" : "@") + when);
}

inline bool have_faketime() { return access("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", R_OK) == 0; }

// One step of a card's story: write `bytes` to `path` at `when`, make the
// folder `path` (no bytes, `folder`), or delete `path` (`when` empty).
struct story_step {
  std::string path;
  std::vector<u8> bytes;
  std::string when;
  bool folder = false;
};

inline story_step write_at(const std::string &path, const std::vector<u8> &bytes, const std::string &when) {
  return {path, bytes, when, false};
}
inline story_step make_folder(const std::string &path) { return {path, {}, "2024-05-01 09:00:00", true}; }
inline story_step remove_file(const std::string &path) { return {path, {}, "", false}; }

// Tells the story with mtools on a FAT image: each file's times are those
// of its step (mcopy -m keeps the source's); false when a tool failed.
inline bool tell_with_mtools(const ScratchDir &dir, const std::string &image, const std::vector<story_step> &steps) {
  const std::string q = shell_quote(image);
  const std::string m = "export MTOOLS_SKIP_CHECK=1; ";
  for (const story_step &s : steps) {
    const std::string target = shell_quote("::/" + s.path);
    if (s.folder) {
      if (!run_quiet(m + "mmd -i " + q + " " + target))
        return false;
    } else if (s.when.empty()) {
      if (!run_quiet(m + "mdel -i " + q + " " + target))
        return false;
    } else {
      const std::string source = dir.file("story source");
      if (!write_file(source, s.bytes) ||
          !run_quiet("TZ=UTC touch -d " + shell_quote(s.when) + " " + shell_quote(source)) ||
          !run_quiet(m + "TZ=UTC mcopy -m -i " + q + " " + shell_quote(source) + " " + target))
        return false;
    }
  }
  return true;
}

// Tells the story through the exFAT FUSE driver, mounted anew for each run
// of steps of one time with its clock there (`frozen`: stopped there).
// `*mounted` is false where the driver cannot be mounted here.
inline bool tell_with_exfat_fuse(const ScratchDir &dir, const std::string &image, const std::vector<story_step> &steps,
                                 bool frozen, bool *mounted) {
  *mounted = true;
  const std::string root = dir.file("mnt");
  for (size_t i = 0; i < steps.size();) {
    // Deletions and folders go with the clock of the step before.
    std::string when = "2024-05-01 09:00:00";
    for (size_t k = i + 1; k-- > 0;)
      if (!steps[k].when.empty() && !steps[k].folder) {
        when = steps[k].when;
        break;
      }
    LoopMount mount(image, root, clock_at(when, frozen));
    if (!mount.ok()) {
      *mounted = false;
      return false;
    }
    for (; i < steps.size(); i++) {
      const story_step &s = steps[i];
      if (!s.when.empty() && !s.folder && s.when != when)
        break;
      const std::string path = root + "/" + s.path;
      const bool done = s.folder ? mkdir(path.c_str(), 0755) == 0
                        : s.when.empty() ? unlink(path.c_str()) == 0
                                         : write_file(path, s.bytes);
      if (!done)
        return false;
    }
    if (!mount.release())
      return false;
  }
  return true;
}
