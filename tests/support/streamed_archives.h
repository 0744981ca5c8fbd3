// The archives of data descriptors that make_streamed_archives.py (beside
// this file) makes with the real tools, for the tests of archives whose
// members keep their sizes after their data:
//
//   ScratchDir dir;
//   const std::vector<volume_file> archives = make_streamed_archives(dir.file("archives"));
//   for (const volume_file &a : archives) ...  // a.path is the archive's name
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "volume_images.h"

// Makes the archives in the folder `dir` and gives them in the script's
// order, named by their file names; empty when the script failed.
inline std::vector<volume_file> make_streamed_archives(const std::string &dir) {
  if (!run_quiet("python3 '" VESK_SOURCE_DIR "/tests/support/make_streamed_archives.py' " + shell_quote(dir)))
    return {};
  std::vector<volume_file> archives;
  std::string name;
  for (const unsigned char c : read_file(dir + "/list.txt")) {
    if (c != '\n') {
      name += static_cast<char>(c);
      continue;
    }
    archives.push_back({name, read_file(dir + "/" + name)});
    name.clear();
  }
  return archives;
}
