// Real JPEG pictures for the JPEG recogniser tests: camera pictures with
// Exif thumbnails from the forensics sample package, and baseline,
// progressive, restart-marker and Exif variants made at test time with the
// JPEG tools and exiftool.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "scratch_dir.h"

namespace jpg_test {

inline const char *const kSamples = "/usr/share/forensics-samples/original-files";

// Runs a command whose own redirections must survive the quiet run's.
inline bool run_grouped(const std::string &command) { return run_quiet("{ " + command + "; }"); }

inline bool have_samples() { return access((std::string(kSamples) + "/pic1/IMG_1054.JPG").c_str(), R_OK) == 0; }

struct named_picture {
  std::string name;
  std::vector<unsigned char> bytes;
};

// Inserts a comment segment of `total` bytes (marker included) at `at`.
inline std::vector<unsigned char> with_comment(const std::vector<unsigned char> &jpeg, size_t at, size_t total) {
  std::vector<unsigned char> segment(total, 'c');
  segment[0] = 0xFF;
  segment[1] = 0xFE;
  segment[2] = static_cast<unsigned char>((total - 2) >> 8);
  segment[3] = static_cast<unsigned char>(total - 2);
  std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + static_cast<long>(at));
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
  return out;
}

// Offset of the first byte sequence FF D8 FF after offset 2, or 0.
inline size_t inner_picture(const std::vector<unsigned char> &jpeg) {
  for (size_t i = 2; i + 3 <= jpeg.size(); i++)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xD8 && jpeg[i + 2] == 0xFF) return i;
  return 0;
}

// Makes the pictures in `dir`: returns them, or an empty list with a
// failure recorded when a tool did not work.
inline std::vector<named_picture> make_pictures(const ScratchDir &dir) {
  std::vector<named_picture> out;
  const std::string d = dir.path() + "/";
  const std::string source = std::string(kSamples) + "/pic2/d-debian.jpg";
  const std::string camera = std::string(kSamples) + "/pic2/IMG_20200124_231153.jpg";
  const bool made =
      run_grouped("djpeg " + shell_quote(source) + " > " + shell_quote(d + "src.ppm")) &&
      run_grouped("cjpeg -quality 85 " + shell_quote(d + "src.ppm") + " > " + shell_quote(d + "baseline.jpg")) &&
      run_grouped("cjpeg -progressive " + shell_quote(d + "src.ppm") + " > " + shell_quote(d + "progressive.jpg")) &&
      run_grouped("cjpeg -restart 2 " + shell_quote(d + "src.ppm") + " > " + shell_quote(d + "restart.jpg")) &&
      run_grouped("jpegtran -progressive -restart 1 " + shell_quote(d + "baseline.jpg") + " > " +
                  shell_quote(d + "transcoded.jpg")) &&
      run_grouped("djpeg -scale 1/8 " + shell_quote(d + "baseline.jpg") + " | cjpeg > " +
                  shell_quote(d + "thumb.jpg")) &&
      run_grouped("jpegtran -crop 1024x768+0+0 " + shell_quote(camera) + " > " + shell_quote(d + "crop.jpg")) &&
      run_grouped("jpegtran -restart 4 " + shell_quote(d + "crop.jpg") + " > " + shell_quote(d + "crop_restart.jpg")) &&
      run_grouped("exiftool -q '-ThumbnailImage<=" + d +
                  "thumb.jpg' -DateTimeOriginal='2021:03:04 05:06:07' -Make=Tester -o " + shell_quote(d + "exif.jpg") +
                  " " + shell_quote(d + "baseline.jpg"));
  if (!made) {
    ADD_FAILURE() << "the JPEG tools or exiftool failed";
    return out;
  }
  for (const char *name :
       {"baseline.jpg", "progressive.jpg", "restart.jpg", "transcoded.jpg", "exif.jpg", "crop.jpg", "crop_restart.jpg"})
    out.push_back({name, read_file(d + name)});
  out.push_back({"IMG_1054.JPG", read_file(std::string(kSamples) + "/pic1/IMG_1054.JPG")});
  out.push_back({"IMG_20200124_231153.jpg", read_file(camera)});
  for (const named_picture &p : out) {
    if (p.bytes.empty()) {
      ADD_FAILURE() << "cannot read " << p.name;
      out.clear();
      break;
    }
  }
  return out;
}

// The pictures, made once per test program in a folder that lasts until it
// ends; `dir` gets that folder.
inline const std::vector<named_picture> &shared_pictures(const ScratchDir **dir) {
  static ScratchDir folder;
  static const std::vector<named_picture> pictures = make_pictures(folder);
  *dir = &folder;
  return pictures;
}

inline bool have_tools() {
  return have_samples() && have_tool("cjpeg") && have_tool("djpeg") && have_tool("jpegtran") && have_tool("exiftool");
}

}  // namespace jpg_test
