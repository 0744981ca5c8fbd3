// Helpers of the directory-reader tests: partition records, time zones,
// running the image tools, walking a reader's tree and building result
// lists for the copy loop.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "engine/common/support.h"
#include "engine/common/types.h"
#include "engine/partition/scheme.h"
#include "engine/fs/dir.h"
#include "engine/fs/fat_results.h"
#include "gzip_file.h"
#include "scratch_dir.h"
#include "tests/support/disk_doubles.h"
#include "exfat_mount.h"

// The scheme descriptor of a name, as the type tests choose it.
inline const scheme_desc *test_scheme(const char *name) {
  if (strcmp(name, "Intel") == 0)
    return &scheme_i386;
  if (strcmp(name, "Sun") == 0)
    return &scheme_sun;
  if (strcmp(name, "Mac") == 0)
    return &scheme_mac;
  return &scheme_none;
}

inline partition_rec test_partition(u64 size, u32 kind, const char *scheme = nullptr, u32 type = 0) {
  partition_rec p;
  memset(&p, 0, sizeof(p));
  p.part_size = size;
  p.upart_type = kind;
  p.order = 255;
  p.mac_type = 8;
  p.sun_type = 255;
  if (scheme != nullptr) {
    p.scheme = test_scheme(scheme);
    p.mbr_type = p.sun_type = p.mac_type = type;
  }
  return p;
}

// Sets TZ for the test's lifetime.
class TimeZone {
 public:
  explicit TimeZone(const char *tz) {
    const char *old = getenv("TZ");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TimeZone(const TimeZone &) = delete;
  TimeZone &operator=(const TimeZone &) = delete;

 private:
  bool had_;
  std::string old_;
};

inline u16 dos_date(int year, int month, int day) { return static_cast<u16>((year - 1980) << 9 | month << 5 | day); }
inline u16 dos_time(int hour, int minute, int second) { return static_cast<u16>(hour << 11 | minute << 5 | second / 2); }

inline time_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}

// One change to a good boot sector, applied alone.
struct boot_change {
  const char *name;
  u32 offset;
  std::vector<u8> bytes;
};

// Applies each change to the first sector of a mem disk, runs `check`, and
// puts the good sector back.
template <typename Check>
void for_each_boot_change(disk_handle *disk, const std::vector<boot_change> &changes, Check check) {
  const std::vector<u8> good = mem_disk_peek(disk, 0, 512);
  for (const boot_change &c : changes) {
    std::vector<u8> sector = good;
    std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + c.offset);
    mem_disk_poke(disk, 0, sector);
    check(c.name);
  }
  mem_disk_poke(disk, 0, good);
}

// Blocks of pattern_bytes, one per seed, end to end.
inline std::vector<u8> pattern_blocks(std::initializer_list<u64> seeds, size_t block) {
  std::vector<u8> out;
  for (u64 seed : seeds) {
    const std::vector<u8> part = pattern_bytes(seed, block);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

inline void set_mtime(const std::string &path, time_t when) {
  struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// One entry met by a walk, under its full path.
struct walked {
  file_entry entry;
  std::string path;
};

// Every entry below the reader's root, "." and ".." left out, keyed by full
// path; directories are entered whether deleted or not, loops are not
// followed.
inline std::map<std::string, walked> walk_tree(disk_handle *disk, const partition_rec *partition, dir_data *reader) {
  std::map<std::string, walked> out;
  std::vector<u64> stack;
  struct frame {
    static void visit(disk_handle *disk, const partition_rec *partition, dir_data *reader, u64 inode,
                      const std::string &path, std::vector<u64> &stack, std::map<std::string, walked> &out) {
      if (stack.size() > 64)
        return;
      stack.push_back(inode);
      file_entry *first = reader->read_dir(disk, partition, reader, inode);
      for (file_entry *e = first; e != nullptr; e = e->next) {
        if (strcmp(e->name, ".") == 0 || strcmp(e->name, "..") == 0)
          continue;
        const std::string full = path + "/" + e->name;
        out[full] = walked{*e, full};
        out[full].entry.prev = out[full].entry.next = nullptr;
        bool looped = false;
        for (u64 s : stack)
          looped = looped || s == e->inode;
        if (file_entry_is_dir(e) && e->inode >= 2 && !looped)
          visit(disk, partition, reader, e->inode, full, stack, out);
      }
      free_file_list(first);
      stack.pop_back();
    }
  };
  frame::visit(disk, partition, reader, reader->current_inode, "", stack, out);
  return out;
}

// A result list as the scans build it: results whose paths are full paths,
// the chosen ones selected.
class ResultList {
 public:
  fat_result *add(const file_entry &entry, const std::string &path, bool selected = true) {
    fat_result *result = fat_results_add(&list_, &entry, path);
    fat_result_select(result, selected);
    return result;
  }
  fat_result_list *head() { return &list_; }

 private:
  fat_result_list list_;
};

// A test-only opened reader, closed at the end of the scope.
struct ReaderGuard {
  dir_data reader;
  bool open = false;
  ReaderGuard() { memset(&reader, 0, sizeof(reader)); }
  ~ReaderGuard() {
    if (open && reader.close != nullptr)
      reader.close(&reader);
  }
  ReaderGuard(const ReaderGuard &) = delete;
  ReaderGuard &operator=(const ReaderGuard &) = delete;
};

// Files below a folder (relative paths), with their bytes.
inline void list_files(const std::string &root, const std::string &rel, std::map<std::string, std::vector<u8>> *out) {
  std::string listing = root + rel;
  FILE *p = popen(("find " + shell_quote(listing) + " -mindepth 1 -maxdepth 1 -printf '%y %P\\n'").c_str(), "r");
  if (p == nullptr)
    return;
  char line[8192];
  std::vector<std::pair<char, std::string>> items;
  while (fgets(line, sizeof(line), p) != nullptr) {
    std::string s = line;
    if (!s.empty() && s.back() == '\n')
      s.pop_back();
    if (s.size() > 2)
      items.push_back({s[0], s.substr(2)});
  }
  pclose(p);
  for (const auto &item : items) {
    const std::string child = rel + "/" + item.second;
    if (item.first == 'd')
      list_files(root, child, out);
    else
      (*out)[child] = read_file(root + child);
  }
}

