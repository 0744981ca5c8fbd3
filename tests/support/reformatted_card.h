// A memory card formatted by one tool, filled with real photos and
// documents, then formatted again by another tool (or by the same one with
// other options): the new format writes only its own boot sector, FATs and
// root folder, so the old files stay where the first layout put them, whole,
// on that layout's cluster grid, which may not be the new one's.
//
//   ScratchDir dir;
//   const std::vector<std::string> files = card_files(dir);
//   const std::string image = dir.file("card.img");
//   ASSERT_TRUE(make_reformatted_card(dir, image, kMovedOneSector, files));
//   const std::vector<u8> bytes = read_file(image);
//   for (const std::string &f : files)
//     if (!places_of(bytes, read_file(f)).empty()) ...  // the file lies whole on the card
//
// The tools: mformat, mcopy and mdel (mtools) and mkfs.fat (dosfstools),
// ImageMagick's convert for the pictures made here, and Debian's
// forensics-samples-files; card_tools_missing names the first one missing.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "engine/common/types.h"
#include "scratch_dir.h"

// One format: "mformat" with its options (the image is given with -i) or
// "mkfs.fat" with its options (the image last).
struct card_format {
  const char *tool;
  const char *options;
};

struct card_recipe {
  const char *name;
  u64 bytes;           // the card's size
  card_format first;   // the format the files were copied onto
  card_format second;  // the format made over it
  // Pictures copied onto the new format and deleted again: files of the
  // new layout in its free space, beside the old ones.
  int new_files;
};

// Lets test frameworks print a recipe by its name.
inline void PrintTo(const card_recipe &recipe, std::ostream *out) { *out << recipe.name; }

// The same format twice: the grid stays.
inline const card_recipe kSameLayout = {
    "same_layout", u64{256} << 20, {"mkfs.fat", "-F 16 -s 128"}, {"mkfs.fat", "-F 16 -s 128"}, 0};
// 64 KiB clusters from sector 1,409, then from sector 512: every old file
// one sector off the new grid.
inline const card_recipe kMovedOneSector = {"moved_one_sector",
                                            u64{256} << 20,
                                            {"mformat", "-T 524288 -h 255 -s 63 -c 128"},
                                            {"mkfs.fat", "-F 16 -s 128"},
                                            0};
// 64 KiB clusters from sector 520, then from sector 512: eight sectors
// (4 KiB) off the new grid.
inline const card_recipe kMovedPartOfCluster = {"moved_part_of_a_cluster",
                                                u64{256} << 20,
                                                {"mkfs.fat", "-F 16 -s 128 -a -R 456"},
                                                {"mkfs.fat", "-F 16 -s 128"},
                                                0};
// 4 KiB clusters, then 32 KiB ones: one old file in eight starts on the new
// grid, the others between its points.
inline const card_recipe kClusterSizeChanged = {
    "cluster_size_changed", u64{128} << 20, {"mkfs.fat", "-F 16 -s 8"}, {"mkfs.fat", "-F 16 -s 64"}, 0};
// The card of kMovedOneSector used again: pictures copied onto the new
// format and deleted, on the new grid at the start of its free space, the
// old files after them on the old grid.
inline const card_recipe kNewFilesOnNewGrid = {"new_files_on_the_new_grid",
                                               u64{256} << 20,
                                               {"mformat", "-T 524288 -h 255 -s 63 -c 128"},
                                               {"mkfs.fat", "-F 16 -s 128"},
                                               5};

namespace reformatted_card_detail {

inline const char kSamples[] = "/usr/share/forensics-samples/original-files";

inline bool make_picture(const std::string &path, int seed, const std::string &size, const std::string &options) {
  return run_quiet("convert -seed " + std::to_string(seed) + " -size " + size + " plasma:fractal " + options + " " +
                   shell_quote(path));
}

inline std::string format_command(const card_format &format, const std::string &image) {
  const std::string tool = format.tool;
  if (tool == "mformat")
    return "MTOOLS_SKIP_CHECK=1 mformat -i " + shell_quote(image) + " " + format.options + " ::";
  return "mkfs.fat " + std::string(format.options) + " " + shell_quote(image);
}

inline bool copy_onto(const std::string &image, const std::vector<std::string> &files) {
  for (const std::string &file : files)
    if (!run_quiet("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + shell_quote(image) + " " + shell_quote(file) + " ::/"))
      return false;
  return true;
}

}  // namespace reformatted_card_detail

// The first tool or package missing to make a card, or null.
inline const char *card_tools_missing() {
  for (const char *tool : {"mformat", "mcopy", "mdel", "mkfs.fat", "convert"})
    if (!have_tool(tool))
      return tool;
  if (access(reformatted_card_detail::kSamples, R_OK) != 0)
    return "forensics-samples-files";
  return nullptr;
}

// The photos and documents of the card, in the order they are copied, in
// the folder "card-files" of `dir`: Debian's forensic samples of the kinds
// carved to their exact end (camera and edited photos, PNG pictures, PDF,
// DOCX and ODT documents, MP3, Ogg and WAV audio, MP4 and AVI films), and
// pictures made here by ImageMagick (baseline and progressive JPEG, PNG),
// 41 in all. Empty when they could not be made.
inline std::vector<std::string> card_files(const ScratchDir &dir) {
  using namespace reformatted_card_detail;
  const std::string folder = dir.file("card-files");
  if (!run_quiet("mkdir -p " + shell_quote(folder)))
    return {};
  std::vector<std::string> files;
  // The sample folders as they stand; GIMP images, MPEG films and the
  // netpbm and shell files are left out: the carver does not end those where
  // the file ends.
  const std::string list = pipe_output("find " + shell_quote(kSamples) +
                                       " -type f ! -name '*.xcf' ! -name '*.mpeg' ! -name '*.ppm' ! -name '*.sh' "
                                       "2>/dev/null | sort");
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find('\n', at);
    const std::string path = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (path.empty())
      continue;
    // Copied under a numbered name: the samples of two folders share names.
    const std::string leaf = path.substr(path.rfind('/') + 1);
    const std::string copy = folder + "/s" + std::to_string(files.size() + 10) + "-" + leaf;
    if (!run_quiet("cp " + shell_quote(path) + " " + shell_quote(copy)))
      return {};
    files.push_back(copy);
  }
  if (files.size() != 30)
    return {};
  for (int i = 0; i < 11; i++) {
    const std::string size = std::to_string(240 + 56 * i) + "x" + std::to_string(180 + 40 * i);
    std::string name;
    std::string options;
    if (i % 3 == 2) {
      name = "p" + std::to_string(i + 10) + ".png";
    } else {
      name = "p" + std::to_string(i + 10) + ".jpg";
      options = "-quality " + std::to_string(70 + 2 * i) + (i % 3 == 1 ? " -interlace Plane" : "");
    }
    const std::string path = folder + "/" + name;
    if (!make_picture(path, 100 + i, size, options))
      return {};
    files.push_back(path);
  }
  return files;
}

// `count` pictures of their own for a card's new format, in the folder
// "new-files" of `dir`.
inline std::vector<std::string> card_new_files(const ScratchDir &dir, int count) {
  using namespace reformatted_card_detail;
  const std::string folder = dir.file("new-files");
  if (count > 0 && !run_quiet("mkdir -p " + shell_quote(folder)))
    return {};
  std::vector<std::string> files;
  for (int i = 0; i < count; i++) {
    const std::string path = folder + "/n" + std::to_string(i) + ".jpg";
    if (!make_picture(path, 500 + i, std::to_string(300 + 40 * i) + "x" + std::to_string(200 + 30 * i),
                      "-quality 80"))
      return {};
    files.push_back(path);
  }
  return files;
}

// Makes the card `image` by the recipe: the first format, `files` copied
// onto it in their order, the second format over it, then `new_files`
// copied and deleted again. False when a tool failed.
inline bool make_reformatted_card(const std::string &image, const card_recipe &recipe,
                                  const std::vector<std::string> &files,
                                  const std::vector<std::string> &new_files = {}) {
  using namespace reformatted_card_detail;
  if (!run_quiet("rm -f " + shell_quote(image) + " && truncate -s " + std::to_string(recipe.bytes) + " " +
                 shell_quote(image)))
    return false;
  if (!run_quiet(format_command(recipe.first, image)) || !copy_onto(image, files) ||
      !run_quiet(format_command(recipe.second, image)) || !copy_onto(image, new_files))
    return false;
  for (const std::string &file : new_files) {
    const std::string leaf = file.substr(file.rfind('/') + 1);
    if (!run_quiet("MTOOLS_SKIP_CHECK=1 mdel -i " + shell_quote(image) + " " + shell_quote("::/" + leaf)))
      return false;
  }
  return true;
}

// The offsets of `image` where `file` lies whole from the start of a
// 512-byte sector: a file that lies somewhere whole survived the formats.
inline std::vector<u64> places_of(const std::vector<u8> &image, const std::vector<u8> &file) {
  std::vector<u64> places;
  if (file.empty() || file.size() > image.size())
    return places;
  const size_t probe = std::min<size_t>(file.size(), 64);
  for (size_t at = 0; file.size() <= image.size() - at; at += 512) {
    if (std::equal(file.begin(), file.begin() + static_cast<long>(probe), image.begin() + static_cast<long>(at)) &&
        std::equal(file.begin(), file.end(), image.begin() + static_cast<long>(at)))
      places.push_back(at);
  }
  return places;
}
