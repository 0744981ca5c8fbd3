// Helpers of the reconstruction tests that read an image with The Sleuth
// Kit: the regular files fls lists, and long names made of one text.
#pragma once

#include <string>
#include <vector>

#include "scratch_dir.h"

// A regular file as fls lists it.
struct fls_file {
  std::string path;  // from the root, "/a/b"; lost ones below "/$OrphanFiles"
  std::string inode;
  bool deleted;
};

// `options` go to fls before the image, such as "-f fat32" for a volume
// whose kind it cannot tell by itself.
inline std::vector<fls_file> fls_files(const std::string &image, const std::string &options = "") {
  std::vector<fls_file> out;
  std::string lines = pipe_output("fls -r -p " + options + " " + shell_quote(image) + " 2>/dev/null");
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    if (end == std::string::npos)
      end = lines.size();
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 4 || line[2] != 'r' || line[0] == 'd')
      continue;
    const bool deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
    const size_t number = line.find_first_of("0123456789", 4);
    const size_t colon = line.find(':', number);
    if (number == std::string::npos || colon == std::string::npos || colon > tab)
      continue;
    out.push_back({"/" + line.substr(tab + 1), line.substr(number, colon - number), deleted});
  }
  return out;
}

inline std::string repeat(const std::string &s, int times) {
  std::string out;
  for (int i = 0; i < times; i++)
    out += s;
  return out;
}
