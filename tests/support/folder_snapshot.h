// A snapshot of everything below a folder (names, kinds, modes, link
// targets and file bytes), to show that an operation left a folder exactly
// as it was.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "scratch_dir.h"

// Path below `dir` -> "kind mode content". Links are described, never
// followed; an unreadable folder shows as such.
inline std::map<std::string, std::string> folder_snapshot(const std::string &dir, const std::string &below = "") {
  std::map<std::string, std::string> entries;
  DIR *folder = opendir((dir + below).c_str());
  if (folder == nullptr) {
    entries[below] = "unreadable";
    return entries;
  }
  while (const dirent *entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    const std::string relative = below + "/" + name;
    const std::string path = dir + relative;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
      continue;
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISDIR(st.st_mode)) {
      entries[relative] = "dir " + mode;
      for (const auto &inner : folder_snapshot(dir, relative))
        entries.insert(inner);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof(target));
      entries[relative] = "link " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    } else {
      const std::vector<unsigned char> bytes = read_file(path);
      entries[relative] = "file " + mode + " " + std::string(bytes.begin(), bytes.end());
    }
  }
  closedir(folder);
  return entries;
}
